/*
 * Walks every resource of a calculated path once per call. Each IGP chunk is a breadth-first
 * traversal from its head-ends over the chunk's next-hop map, and each egress chunk or egress-peer
 * endpoint resolves to configured egress peers plus the peers sharing their bandwidth group. One
 * visited set of addresses spans the whole walk, so a link or peer reached through several chunks
 * gets its action only once. Hop lookups go through the active ResourceIndexScope when there is
 * one, otherwise through the link table. The caller's WalkTexts pick the wording, and
 * stop_on_failure decides whether the first failure returns at once.
 */
#include "bandwidth/resource_walk.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "bandwidth/debug_line.h"
#include "bandwidth/resource_index.h"

namespace qv {

// Aggregate-initialised, so the order of these lines must follow the field order of WalkTexts.
const WalkTexts kReservingTexts{
    "Reserving bandwidth in topology {}, protocol ISIS",
    "Reserving bandwidth in topology {}, protocol OSPF",
    "Reserving bandwidth on current hop {}",
    "Current hop {} not found in links_db, skipping",
    "Reserving bandwidth on link {}",
    "Reserving bandwidth on egress peer {}",
    "While reserving bandwidth for policy {}, unable to find chunk remote IP",
};

// The release wording, in the same field order as the reservation wording.
const WalkTexts kKickingTexts{
    "Kicking bandwidth reservations in topology {}, protocol ISIS",
    "Kicking bandwidth reservations in topology {}, protocol OSPF",
    "Kicking bandwidth from current hop {}",
    "Current hop {} not found in links_db",
    "Kicking bandwidth from link {}",
    "Kicking bandwidth from egress peer {}",
    "While kicking policy {}, unable to find chunk remote IP",
};

namespace {

// A set that stays a short vector while it is small: a path touches a few dozen hops and
// resources, and hashing them would cost more than comparing.
template <class T, class Hash = std::hash<T>>
class SmallSet {
 public:
  // True when the value was not yet in the set.
  bool insert(const T& v) {
    // Once the set has spilled, the hash set holds every value and the array is no longer
    // consulted.
    if (!hashed_.empty()) return hashed_.insert(v).second;
    // Only the filled slots [0, size_) are searched.
    if (std::find(small_.begin(), small_.begin() + size_, v) != small_.begin() + size_) {
      return false;
    }
    if (size_ < kSmall) {
      small_[size_++] = v;
    } else {
      // Spill: the array is full here, so all 32 values move into the hash set together with the
      // new one.
      hashed_.insert(small_.begin(), small_.end());
      hashed_.insert(v);
    }
    return true;
  }

 private:
  static constexpr std::size_t kSmall = 32;
  std::array<T, kSmall> small_{};  // in place: a walk makes several sets per path
  std::size_t size_ = 0;
  std::unordered_set<T, Hash> hashed_;
};

// A node id with its last eight bytes at hand: the ids of one network mostly share their length
// and their start, so comparing the ends first spares most full comparisons.
struct NodeText {
  std::string_view text;
  // Holds the last min(size, 8) bytes in its low-addressed bytes; the rest stays zero, so "r1"
  // fills two bytes and leaves six zero.
  std::uint64_t tail = 0;

  NodeText() = default;
  explicit NodeText(std::string_view t) : text(t) {
    const std::size_t n = std::min<std::size_t>(t.size(), sizeof tail);
    std::memcpy(&tail, t.data() + t.size() - n, n);
  }
  // Equal tails don't prove equal ids, so the text comparison still decides; the tail only rejects
  // most mismatches cheaply.
  bool operator==(const NodeText& o) const { return tail == o.tail && text == o.text; }
};

struct NodeTextHash {
  // Hashes the full text, which agrees with operator== because equal texts always have equal
  // tails.
  std::size_t operator()(const NodeText& t) const { return std::hash<std::string_view>()(t.text); }
};

// For OSPF any 'd' in the id marks a pseudonode. For IS-IS an id whose last two characters aren't
// "00" is one, so an id ending in "01" is skipped, one ending in "00" is walked, and an id shorter
// than two characters never counts.
bool is_walk_pseudonode(std::string_view node, bool isis) {
  if (!isis) return node.find('d') != std::string_view::npos;
  return node.size() >= 2 && node.substr(node.size() - 2) != "00";
}

// The parent of the multi-topology links of `hop_links` under `key`; the last one found counts.
const IgpLink* parent_link(const std::vector<IgpLink>& hop_links, std::string_view key, i32 mt_id,
                           LogSink& log, bool debug) {
  // For each link under `key` in the MT-ID that has a local link id, the inner loop takes the
  // first link with another route key and the same local link id. A later outer match overwrites
  // an earlier parent.
  const IgpLink* parent = nullptr;
  for (const auto& l : hop_links) {
    if (l.route_key != key || l.multi_topology_id != mt_id || !l.bgp_ls_attributes ||
        !l.bgp_ls_attributes->lsattr_local_link_id) {
      continue;
    }
    for (const auto& candidate : hop_links) {
      // The outer link's local link id is set here, so the optional comparison only matches a
      // candidate carrying the same id.
      if (candidate.route_key == l.route_key || !candidate.bgp_ls_attributes ||
          candidate.bgp_ls_attributes->lsattr_local_link_id !=
              l.bgp_ls_attributes->lsattr_local_link_id) {
        continue;
      }
      debug_line(log, debug, "Found parent link {}", candidate.route_key);
      parent = &candidate;
      break;
    }
  }
  return parent;
}

// One Walk lives for a single walk_resources call, so its visited set dedupes only within that
// call.
class Walk {
 public:
  Walk(const std::string& policy_name, TopologyDatabase& topologies, EpeTopology& epe,
       const WalkTexts& texts, bool stop_on_failure, ResourceActions& actions, LogSink& log,
       bool debug)
      : name_(policy_name),
        topologies_(topologies),
        epe_(epe),
        texts_(texts),
        stop_(stop_on_failure),
        actions_(actions),
        log_(log),
        debug_(debug) {}

  // Chunks are walked in their order, then the endpoint. Without stop_ the answer is always true.
  // With stop_ the first failing chunk returns false before the endpoint is reached.
  bool run(const std::optional<std::vector<PathChunk>>& chunks,
           const std::optional<EndpointDict>& endpoint) {
    if (chunks) {
      for (const auto& chunk : *chunks) {
        bool ok = chunk.epe_topology ? egress_chunk(chunk) : igp_chunk(chunk);
        if (!ok && stop_) return false;
      }
    }
    return endpoint_step(endpoint) || !stop_;
  }

 private:
  template <class... Values>
  void line(const char* text, const Values&... values) {
    debug_line(log_, debug_, text, values...);
  }

  // Keyed on the resource's address. This relies on links and peers staying where they are for the
  // whole walk, and links and peers share one set because their addresses never collide.
  bool first_visit(const void* resource) { return visited_.insert(resource); }

  // Only the first head-end is used. An empty head-end list counts as success with nothing
  // reserved.
  bool egress_chunk(const PathChunk& chunk) {
    if (chunk.headend_list.empty()) return true;
    const std::string& router = chunk.headend_list.front();
    auto peers = epe_.configured_egress_nodes.find(router);
    if (peers == epe_.configured_egress_nodes.end()) {
      line("Current hop {} not found in configured_egress_nodes", router);
      return false;
    }
    if (!chunk.epe_endpoint) {
      line("Got path chunk with protocol BGP but no EPE endpoint");
      return false;
    }
    const EpeEndpoint& e = *chunk.epe_endpoint;
    const std::string* address = nullptr;
    // BGP-LS endpoints ask the link for the neighbour address of their own family, and any other
    // type uses the LU link's prefix. A missing link leaves `address` null, which fails the chunk.
    if (e.endpoint_type == "bgp_ls_ipv4" || e.endpoint_type == "bgp_ls_ipv6") {
      if (e.bgp_ls_link) {
        address =
            e.bgp_ls_link->get_neighbor_ip(e.endpoint_type == "bgp_ls_ipv4" ? "ipv4" : "ipv6");
      }
    } else if (e.bgp_lu_link) {
      address = &e.bgp_lu_link->prefix;
    }
    if (!address) {
      line(texts_.no_chunk_remote_ip, name_);
      return false;
    }
    return egress_peer_step(router, peers->second, *address, PeerReach::kGroupFromChunk);
  }

  // Anything but a complete egress-peer endpoint (type, node and peer all present) is a no-op
  // success.
  bool endpoint_step(const std::optional<EndpointDict>& endpoint) {
    if (!endpoint || endpoint->link_type != "egress_peer" || !endpoint->egress_node ||
        !endpoint->egress_peer) {
      return true;
    }
    auto peers = epe_.configured_egress_nodes.find(*endpoint->egress_node);
    if (peers == epe_.configured_egress_nodes.end()) {
      line("Current hop {} not found in configured_egress_nodes", *endpoint->egress_node);
      return false;
    }
    // `peers->first` is the map's own key, so `router` stays valid for the group loop's
    // comparison.
    return egress_peer_step(peers->first, peers->second, *endpoint->egress_peer,
                            PeerReach::kGroupFromEndpoint);
  }

  // First every peer of `router` with the looked-for address gets its action, and the group is
  // read from the last first-visited match that has one. A peer already visited is skipped before
  // its group is read, so it doesn't start a group walk again. Then every peer of that group on
  // any router gets its action.
  bool egress_peer_step(const std::string& router, std::vector<ConfiguredEgressPeer>& peers,
                        const std::string& address, PeerReach group_reach) {
    i32 group = 0;
    for (auto& peer : peers) {
      if (peer.remote_ip != address) continue;
      line(texts_.egress_peer, peer.remote_ip);
      if (!first_visit(&peer)) continue;
      if (peer.bandwidth_group) {
        group = *peer.bandwidth_group;
        line("Found bandwidth group {}", group);
      }
      // Without stop_ a failed action doesn't end the loop; the remaining peers and the group walk
      // still run.
      if (!actions_.on_peer(peer, address, PeerReach::kByAddress) && stop_) return false;
    }
    // Zero covers both no group found and a group numbered 0; neither starts the group walk.
    if (group == 0) return true;
    line("Looking for other egress peers with bandwidth_group {}", group);
    for (auto& [other_router, other_peers] : epe_.configured_egress_nodes) {
      for (auto& peer : other_peers) {
        // A peer without a group holds an empty optional, which never equals `group`.
        if (peer.bandwidth_group != group) continue;
        // Skips the peers that the first loop matched, which also keeps their "Found" line out of
        // the log.
        if (other_router == router && peer.remote_ip == address) continue;
        line("Found egress peer {} with matching bandwidth_group", peer.remote_ip);
        if (!first_visit(&peer)) continue;
        if (!actions_.on_peer(peer, address, group_reach) && stop_) return false;
      }
    }
    return true;
  }

  // A topology missing from the database is a silent success with nothing reserved.
  bool igp_chunk(const PathChunk& chunk) {
    auto topology = topologies_.find(chunk.topology_id);
    if (topology == topologies_.end()) return true;
    bool isis = chunk.protocol == "isis";
    LinkTable& links = isis ? topology->second.isis_links : topology->second.ospf_links;
    line(isis ? texts_.isis_topology : texts_.ospf_topology, chunk.topology_id);
    ResourceIndexScope* index = ResourceIndexScope::active();

    // A node enters the queue unchecked from the head-end list and from skipped hops, and once
    // from the hops whose links are walked; it is handled the first time it is taken.
    // The queue points into the chunk, which outlives the walk.
    std::vector<std::string_view> queue;
    queue.reserve(chunk.headend_list.size() + chunk.nexthops.size());
    for (const auto& node : chunk.headend_list) queue.push_back(node);
    SmallSet<NodeText, NodeTextHash> queued;
    SmallSet<NodeText, NodeTextHash> handled;
    // Indexing by `head` lets the queue grow while it is read. The views stay valid because they
    // point into the chunk, not into the queue.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::string_view hop = queue[head];
      line(texts_.current_hop, hop);
      // The same node can be queued more than once (see above); only its first take is processed.
      if (!handled.insert(NodeText(hop))) continue;
      auto next = chunk.nexthops.find(hop);
      // A hop without next-hops in the chunk is logged and passed over, not treated as a failure.
      if (!next) {
        line("Current hop {} not found in path chunk nexthops", hop);
        continue;
      }
      HopIndex::Hop hop_links;
      if (index) {
        hop_links = index->hops.find(links, hop);
      } else if (auto found = links.find(std::string(hop)); found != links.end()) {
        hop_links.links = &found->second;
      }
      bool skipped = false;
      if (!hop_links.links) {
        line(isis ? texts_.isis_hop_not_in_links : "Current hop {} not found in links_db", hop);
        skipped = true;
      } else if (is_walk_pseudonode(hop, isis)) {
        line("Current hop {} is a pseudonode, skipping", hop);
        skipped = true;
      }
      // Skipped hops pass their successors on unchecked, without going through `queued`, so the
      // walk still reaches what lies beyond a pseudonode or an unknown hop.
      if (skipped) {
        for (const auto [key, node] : *next) queue.push_back(node);
        continue;
      }
      for (const auto [key, node] : *next) {
        // With stop_ a failed link ends the whole walk, not just this chunk.
        if (!walk_link_entry(chunk, isis, hop_links, key, index) && stop_) return false;
        // A node reached through several walked links is queued only once.
        if (queued.insert(NodeText(node))) queue.push_back(node);
      }
    }
    return true;
  }

  // The links of one next-hop entry of a hop.
  bool walk_link_entry(const PathChunk& chunk, bool isis, const HopIndex::Hop& hop,
                       std::string_view key, const ResourceIndexScope* index) {
    auto visit = [&](IgpLink& l) {
      line(texts_.link, l.route_key);
      // True for a link already visited (no action) and for a successful action. A failed action
      // gives false only under stop_.
      return !first_visit(&l) || actions_.on_link(l) || !stop_;
    };
    // For an IS-IS multi-topology chunk the action goes to the links of the parent's route key
    // instead of `key`, and the scope's hop index is bypassed. No parent means success with
    // nothing reserved.
    if (isis && chunk.mt_id) {
      line("Looking for parent of Multi-Topology link, MT-ID {}", *chunk.mt_id);
      const IgpLink* parent = parent_link(*hop.links, key, *chunk.mt_id, log_, debug_);
      if (!parent) return true;
      return each_link_with_key(*hop.links, parent->route_key, visit);
    }
    if (index) return index->hops.each_link(hop, key, visit);
    return each_link_with_key(*hop.links, key, visit);
  }

  template <class Visit>
  static bool each_link_with_key(std::vector<IgpLink>& links, std::string_view key, Visit& visit) {
    for (auto& l : links) {
      if (l.route_key == key && !visit(l)) return false;
    }
    return true;
  }

  // References the caller's string; the Walk never outlives the call that makes it.
  const std::string& name_;
  TopologyDatabase& topologies_;
  EpeTopology& epe_;
  const WalkTexts& texts_;
  bool stop_;
  ResourceActions& actions_;
  LogSink& log_;
  bool debug_;
  SmallSet<const void*> visited_;
};

}  // namespace

// The result follows Walk::run: with stop_on_failure false it is always true.
bool walk_resources(const std::string& policy_name,
                    const std::optional<std::vector<PathChunk>>& path_chunks,
                    const std::optional<EndpointDict>& endpoint, TopologyDatabase& topologies,
                    EpeTopology& epe_topology, const WalkTexts& texts, bool stop_on_failure,
                    ResourceActions& actions, LogSink& log, bool debug) {
  Walk walk(policy_name, topologies, epe_topology, texts, stop_on_failure, actions, log, debug);
  return walk.run(path_chunks, endpoint);
}

}  // namespace qv
