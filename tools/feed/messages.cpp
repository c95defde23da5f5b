/*
 * Turns a Network of nodes and links, plus FeedOptions, into feed messages. AddRoute messages
 * carry nodes, links, loopback prefixes, IS-IS mappings and EPE peers; an AddTemplate message
 * carries the mesh template; AddPolicy messages carry random policies. Addresses, system ids and
 * SIDs are pure functions of node, link or peer indices, so every record that names the same
 * object agrees on it. Draw makes the policy choices from a generator seeded with o.seed, so one
 * seed always yields the same policies. all_messages puts topology first, then the template, then
 * policies.
 */
#include "feed/messages.h"

#include <algorithm>
#include <cstdio>
#include <queue>
#include <random>

#include "json/codec.h"
#include "mesh/mesh_template.h"

namespace qv::feed {

namespace {

// Every node and link is in this one AS; EPE peer p is placed in AS kAs + 1 + p.
constexpr i32 kAs = 65000;
constexpr i32 kIsisLevel2Protocol = 2;
constexpr i32 kOspfProtocol = 3;
constexpr i32 kBgpProtocol = 7;
constexpr const char* kArea0 = "0.0.0.0";
constexpr const char* kConfigTime = "2026-12-14 10:00:00.000";
// Labels outside every SRGB the converter writes.
constexpr i32 kPeerSidBase = 90000;
// Link l gets adjacency SIDs kAdjSidBase + 2l from its a end and + 2l + 1 from its b end.
constexpr i32 kAdjSidBase = 100000;
constexpr i32 kMsd = 16;

// Writes the 32 bits as four dotted bytes, most significant first; the 16-byte buffer holds the
// longest form and its terminator.
std::string ipv4(u32 a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (a >> 24) & 255u, (a >> 16) & 255u, (a >> 8) & 255u,
                a & 255u);
  return buf;
}

i32 protocol_id(const FeedOptions& o) { return o.ospf ? kOspfProtocol : kIsisLevel2Protocol; }
std::string prefix_of(i32 node) { return loopback(node) + "/32"; }
i32 node_count(const Network& net) { return static_cast<i32>(net.nodes.size()); }

// ["add", topology id, database, key, payload]
template <class Payload>
FeedMessage route(std::string_view topology, std::string_view database, std::string_view key,
                  const Payload& payload) {
  // The topology id is inserted as raw JSON, not quoted: numeric ids pass as digits, and the EPE
  // tables pass "\"epe\"" with its own quotes.
  std::string v = "[\"add\",";
  v += topology;
  v += ',';
  json::append_string(v, database);
  v += ',';
  json::append_string(v, key);
  v += ',';
  json::write(v, payload);
  v += ']';
  return FeedMessage{"AddRoute", std::move(v)};
}

// [null, null, null, name, payload]
template <class Payload>
FeedMessage config(std::string topic, std::string_view name, const Payload& payload) {
  // Config messages leave the first three items null and carry only the name and the payload.
  std::string v = "[null,null,null,";
  json::append_string(v, name);
  v += ',';
  json::write(v, payload);
  v += ']';
  return FeedMessage{std::move(topic), std::move(v)};
}

const char* nodes_database(const FeedOptions& o) {
  return o.ospf ? "ospf_area_0_nodes" : "isis_l2_nodes";
}
const char* links_database(const FeedOptions& o) { return o.ospf ? "ospf_links" : "isis_links"; }
const char* prefixes_database(const FeedOptions& o) {
  return o.ospf ? "ospf_prefixes" : "isis_prefixes";
}

i32 peer_count(const Network& net, const FeedOptions& o) {
  // Clamped so that there are never more peers than nodes, and never a negative count.
  return std::clamp(o.egress_peers, 0, node_count(net));
}

ConfiguredEgressPeer peer_record(const Network& net, const FeedOptions& o, i32 p) {
  ConfiguredEgressPeer peer;
  peer.remote_ip = egress_peer_address(p);
  peer.node_ipv4_address = loopback(egress_node(net, o, p));
  peer.bandwidth = kDefaultBandwidth;
  peer.unreserved_bandwidth = std::vector<i64>(8, kDefaultBandwidth);
  peer.bandwidth_group = 0;
  return peer;
}

BgpLsLink ls_link_record(const Network& net, const FeedOptions& o, i32 p) {
  BgpLsLink l;
  l.route_key = "egress-" + std::to_string(p);
  l.protocol_id = kBgpProtocol;
  l.autonomous_system = kAs;
  l.bgp_router_id = loopback(egress_node(net, o, p));
  l.remote_autonomous_system = kAs + 1 + p;
  l.remote_bgp_router_id = egress_peer_address(p);
  // Peer p takes the even address of its pair here and the odd one in egress_peer_address, so the
  // two ends of each peer link differ by one.
  l.ipv4_interface_address = ipv4(0xC6120000u + 2u * static_cast<u32>(p));
  l.ipv4_neighbor_address = egress_peer_address(p);
  PeerSid sid;
  sid.peer_type = "peer_node";
  sid.peer_flags.value = true;
  sid.peer_flags.local = true;
  sid.peer_sid = peer_node_sid(p);
  l.bgp_ls_attributes = BgpLsLinkBgpLsAttributes{std::vector<PeerSid>{sid}};
  return l;
}

// Every candidate path is valid with preference 100; only option, metric and priorities vary.
CandidatePath candidate(std::string option, std::string metric, i32 setup, i32 hold) {
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_preference = 100;
  cp.setup_priority = setup;
  cp.hold_priority = hold;
  cp.metric = std::move(metric);
  cp.path_option = std::move(option);
  return cp;
}

Policy policy(const FeedOptions& o, i32 headend, std::string endpoint, i64 color,
              CandidatePath cp) {
  Policy p;
  p.valid_config = true;
  p.invalid_config_reason = "N/A";
  p.last_config_update_time = kConfigTime;
  p.headend = loopback(headend);
  p.topology_id = o.topology_id;
  p.endpoint = std::move(endpoint);
  p.color = color;
  p.install_protocol = "srte";
  p.srte_distinguisher = 1;
  // The policy copies its candidate's priorities, so both levels agree.
  p.setup_priority = cp.setup_priority;
  p.hold_priority = cp.hold_priority;
  p.candidate_paths = std::vector<CandidatePath>{std::move(cp)};
  return p;
}

// Random draws over one network.
class Draw {
 public:
  // adjacent_ lists, for each node, pairs of link index and from_b, where from_b is true when the
  // node is that link's b end. Every link end must be a valid node index.
  Draw(const Network& net, u32 seed) : net_(net), rng_(seed), adjacent_(net.nodes.size()) {
    for (std::size_t l = 0; l < net.links.size(); ++l) {
      adjacent_[static_cast<std::size_t>(net.links[l].a)].push_back({l, false});
      adjacent_[static_cast<std::size_t>(net.links[l].b)].push_back({l, true});
    }
  }

  // Needs at least one node, since the range would otherwise be empty.
  i32 node() { return uniform(0, static_cast<i32>(net_.nodes.size()) - 1); }
  i32 uniform(i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(rng_); }
  i64 uniform64(i64 lo, i64 hi) { return std::uniform_int_distribution<i64>(lo, hi)(rng_); }

  // Distinct nodes.
  std::vector<i32> nodes(std::size_t count) {
    std::vector<i32> out;
    while (out.size() < count) {
      i32 n = node();
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    return out;
  }

  // A walk of up to `hops` links from `start` that never revisits a node: the far-end addresses
  // of its links and the node it ends at.
  std::pair<std::vector<std::string>, i32> walk(i32 start, i32 hops) {
    std::vector<std::string> addresses;
    std::vector<i32> seen{start};
    i32 at = start;
    for (i32 h = 0; h < hops; ++h) {
      std::vector<std::pair<std::size_t, bool>> next;
      for (const auto& [l, from_b] : adjacent_[static_cast<std::size_t>(at)]) {
        if (std::find(seen.begin(), seen.end(), far(l, from_b)) == seen.end()) {
          next.push_back({l, from_b});
        }
      }
      if (next.empty()) break;
      auto [l, from_b] =
          next[static_cast<std::size_t>(uniform(0, static_cast<i32>(next.size()) - 1))];
      // When this node is the b end, the far node is the a end, whose address is link_address(l,
      // false), which is why the flag is negated.
      addresses.push_back(link_address(l, !from_b));
      at = far(l, from_b);
      seen.push_back(at);
    }
    return {addresses, at};
  }

  // The nodes of one shortest path by metric from `from` to `to`, both ends included; empty when
  // `to` cannot be reached.
  std::vector<i32> shortest_path(i32 from, i32 to, i64* bottleneck = nullptr) const {
    const std::size_t n = net_.nodes.size();
    std::vector<i64> dist(n, -1);
    std::vector<i32> prev(n, -1);
    std::vector<std::size_t> prev_link(n, 0);
    using Item = std::pair<i64, i32>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    dist[static_cast<std::size_t>(from)] = 0;
    queue.push({0, from});
    while (!queue.empty()) {
      auto [d, u] = queue.top();
      queue.pop();
      if (d != dist[static_cast<std::size_t>(u)]) continue;
      for (const auto& [l, from_b] : adjacent_[static_cast<std::size_t>(u)]) {
        const i32 v = far(l, from_b);
        const i64 dv = d + net_.links[l].metric;
        i64& best = dist[static_cast<std::size_t>(v)];
        if (best < 0 || dv < best) {
          best = dv;
          prev[static_cast<std::size_t>(v)] = u;
          prev_link[static_cast<std::size_t>(v)] = l;
          queue.push({dv, v});
        }
      }
    }
    std::vector<i32> path;
    if (dist[static_cast<std::size_t>(to)] < 0) return path;
    if (bottleneck != nullptr) *bottleneck = kDefaultBandwidth;
    for (i32 at = to; at != -1; at = prev[static_cast<std::size_t>(at)]) {
      path.push_back(at);
      if (bottleneck != nullptr && at != from) {
        *bottleneck =
            std::min(*bottleneck, net_.links[prev_link[static_cast<std::size_t>(at)]].bandwidth);
      }
    }
    std::reverse(path.begin(), path.end());
    return path;
  }

 private:
  i32 far(std::size_t l, bool from_b) const { return from_b ? net_.links[l].a : net_.links[l].b; }
  const Network& net_;
  std::mt19937 rng_;
  std::vector<std::vector<std::pair<std::size_t, bool>>> adjacent_;
};

// Hop indexes count from 1 in list order.
std::vector<ExplicitPathIndex> hops(const std::vector<std::string>& addresses, const char* type) {
  std::vector<ExplicitPathIndex> out;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    out.push_back(ExplicitPathIndex{static_cast<i32>(i + 1), type, addresses[i]});
  }
  return out;
}

}  // namespace

// A name belongs to the first listed kind that it starts with, followed by '-' and at least one
// more character; otherwise it is "mesh". For a kind "x", "x-1" gives "x", while "x" alone or
// "xy-1" gives "mesh".
std::string policy_kind_of(std::string_view name) {
  for (std::string_view kind : kPolicyKinds) {
    if (name.size() > kind.size() && name.substr(0, kind.size()) == kind &&
        name[kind.size()] == '-') {
      return std::string(kind);
    }
  }
  return "mesh";
}

// Node n's loopback is n added to one fixed base address, so loopbacks never repeat among nodes.
std::string loopback(i32 node) { return ipv4(0x0A000001u + static_cast<u32>(node)); }

// The node number fills the two middle groups as decimal digits: node 12345 gives
// "0000.0001.2345.00".
std::string system_id(i32 node) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0000.%04d.%04d.00", (node / 10000) % 10000, node % 10000);
  return buf;
}

std::string node_id(const FeedOptions& o, i32 node) {
  return o.ospf ? loopback(node) : system_id(node);
}

// Link l takes base + 2l at its a end and base + 2l + 1 at its b end, so the two ends of a link
// are adjacent addresses.
std::string link_address(std::size_t link, bool b_end) {
  return ipv4(0xAC100000u + 2u * static_cast<u32>(link) + (b_end ? 1u : 0u));
}

// For example, link 5 seen from its b end gets 100000 + 10 + 1 = 100011.
i32 adjacency_sid(std::size_t link, bool from_b) {
  return kAdjSidBase + 2 * static_cast<i32>(link) + (from_b ? 1 : 0);
}

// Spreads peers evenly over node indices: 10 nodes and 4 peers give nodes 0, 2, 5 and 7. The max
// with 1 avoids dividing by zero when there are no peers.
i32 egress_node(const Network& net, const FeedOptions& o, i32 peer) {
  i32 count = std::max(peer_count(net, o), 1);
  return static_cast<i32>(static_cast<i64>(peer) * node_count(net) / count);
}

std::string egress_peer_address(i32 peer) {
  return ipv4(0xC6120000u + 2u * static_cast<u32>(peer) + 1u);
}

i32 peer_node_sid(i32 peer) { return kPeerSidBase + peer; }

// Builds one node's record with a fixed MSD, the network's label as its name, and its own SRGB
// settings.
Node node_record(const Network& net, const FeedOptions& o, i32 node) {
  Node n;
  n.route_key = "node-" + std::to_string(node);
  n.protocol_id = protocol_id(o);
  n.autonomous_system = kAs;
  n.igp_router_id = node_id(o, node);
  if (o.ospf) n.ospf_area_id = kArea0;
  NodeBgpLsAttributes a;
  a.msd_type = 1;
  a.msd = kMsd;
  a.node_name = net.nodes[static_cast<std::size_t>(node)].label;
  a.ipv4_local_router_id = loopback(node);
  a.srgb_base = o.srgb_base;
  // Prefix SID indexes run from 1 to the node count, so the range is raised to at least count + 1
  // to hold all of them.
  a.srgb_range = std::max(o.srgb_range, node_count(net) + 1);
  a.sr_capability_flags = SrCapabilityFlags{true, false, false};
  a.sr_algorithm = std::vector<i32>{0};
  n.bgp_ls_attributes = std::move(a);
  return n;
}

IgpPrefix prefix_record(const FeedOptions& o, i32 node) {
  IgpPrefix p;
  p.route_key = "prefix-" + std::to_string(node);
  p.protocol_id = protocol_id(o);
  p.autonomous_system = kAs;
  p.igp_router_id = node_id(o, node);
  p.prefix = prefix_of(node);
  if (o.ospf) {
    p.ospf_route_type = 1;
    p.ospf_area_id = kArea0;
  }
  PrefixSid sid;
  // Index 0 counts as no SID, so the index is the node's number counted from 1.
  sid.prefix_sid = node + 1;
  // OSPF and IS-IS records set different prefix flag fields.
  if (o.ospf) {
    sid.prefix_flags.mapping_server = false;
  } else {
    sid.prefix_flags.node = true;
    sid.prefix_flags.readvertisement = false;
  }
  IgpPrefixBgpLsAttributes a;
  a.igp_prefix_metric = 0;
  a.prefix_sid = sid;
  a.prefix_attribute_flags = PrefixAttributeFlags{true, {}, {}, {}};
  p.bgp_ls_attributes = std::move(a);
  return p;
}

// Describes one direction of a link: from_b selects the b end as the local router. The interface
// address is the local end's and the neighbour address the far end's; route keys end in -a or -b.
IgpLink link_record(const Network& net, const FeedOptions& o, std::size_t link, bool from_b) {
  const NetworkLink& nl = net.links[link];
  const i32 from = from_b ? nl.b : nl.a;
  const i32 to = from_b ? nl.a : nl.b;
  IgpLink l;
  l.route_key = "link-" + std::to_string(link) + (from_b ? "-b" : "-a");
  l.protocol_id = protocol_id(o);
  l.autonomous_system = kAs;
  l.igp_router_id = node_id(o, from);
  l.remote_autonomous_system = kAs;
  l.remote_igp_router_id = node_id(o, to);
  l.ipv4_interface_address = link_address(link, from_b);
  l.ipv4_neighbor_address = link_address(link, !from_b);
  if (o.ospf) {
    l.ospf_area_id = kArea0;
    l.remote_ospf_area_id = kArea0;
  }
  IgpLinkBgpLsAttributes a;
  a.ipv4_local_router_id = loopback(from);
  a.ipv4_remote_router_id = loopback(to);
  // Links marked excluded carry kExcludedAffinity, which the affinity policies exclude; all others
  // carry no admin group.
  a.admin_group = nl.excluded_affinity ? kExcludedAffinity : "0x0";
  a.max_link_bandwidth = nl.bandwidth;
  a.max_reservable_bandwidth = nl.bandwidth;
  a.unreserved_bandwidth = std::vector<i64>(8, nl.bandwidth);
  a.te_default_metric = nl.metric;
  a.igp_metric = nl.metric;
  AdjSid adj;
  if (o.ospf) {
    adj.adj_flags.group = false;
  } else {
    adj.adj_flags.af = false;
    adj.adj_flags.set = false;
  }
  adj.adj_flags.value = true;
  adj.adj_flags.local = true;
  adj.adj_sid = adjacency_sid(link, from_b);
  a.adj_sids = std::vector<AdjSid>{adj};
  l.bgp_ls_attributes = std::move(a);
  return l;
}

// A link whose two ends are the same node adds both of its directions.
std::vector<IgpLink> link_records(const Network& net, const FeedOptions& o, i32 node) {
  std::vector<IgpLink> out;
  for (std::size_t l = 0; l < net.links.size(); ++l) {
    if (net.links[l].a == node) out.push_back(link_record(net, o, l, false));
    if (net.links[l].b == node) out.push_back(link_record(net, o, l, true));
  }
  return out;
}

// Like link_records, but links whose indexes are in removed are left out. The result is one
// AddRoute message keyed by the node's id that carries every remaining link.
FeedMessage node_links_message(const Network& net, const FeedOptions& o, i32 node,
                               const std::vector<std::size_t>& removed) {
  std::vector<IgpLink> links;
  for (std::size_t l = 0; l < net.links.size(); ++l) {
    if (std::find(removed.begin(), removed.end(), l) != removed.end()) continue;
    if (net.links[l].a == node) links.push_back(link_record(net, o, l, false));
    if (net.links[l].b == node) links.push_back(link_record(net, o, l, true));
  }
  return route(std::to_string(o.topology_id), links_database(o), node_id(o, node), links);
}

// The order is fixed: first every node record, then for each node its links, its loopback prefix
// and, for IS-IS, its mapping, and last the EPE peers.
std::vector<FeedMessage> topology_messages(const Network& net, const FeedOptions& o) {
  std::vector<FeedMessage> out;
  const std::string topology = std::to_string(o.topology_id);
  for (i32 n = 0; n < node_count(net); ++n) {
    out.push_back(route(topology, nodes_database(o), node_id(o, n), node_record(net, o, n)));
  }
  // Links and loopbacks of every node in one pass over the links.
  std::vector<std::vector<IgpLink>> links(net.nodes.size());
  for (std::size_t l = 0; l < net.links.size(); ++l) {
    links[static_cast<std::size_t>(net.links[l].a)].push_back(link_record(net, o, l, false));
    links[static_cast<std::size_t>(net.links[l].b)].push_back(link_record(net, o, l, true));
  }
  for (i32 n = 0; n < node_count(net); ++n) {
    out.push_back(
        route(topology, links_database(o), node_id(o, n), links[static_cast<std::size_t>(n)]));
    // Keyed by the bare address: endpoints and hops name a loopback by its address.
    out.push_back(route(topology, prefixes_database(o), loopback(n),
                        std::vector<IgpPrefix>{prefix_record(o, n)}));
    if (!o.ospf)
      out.push_back(route(topology, "isis_rid_sysid_mappings", loopback(n), system_id(n)));
  }
  // Several peers may map to the same egress node; each peer still gets its own pair of messages
  // under that router's key.
  for (i32 p = 0; p < peer_count(net, o); ++p) {
    const std::string router = loopback(egress_node(net, o, p));
    out.push_back(route("\"epe\"", "configured_egress_nodes", router,
                        std::vector<ConfiguredEgressPeer>{peer_record(net, o, p)}));
    out.push_back(
        route("\"epe\"", "ls_links", router, std::vector<BgpLsLink>{ls_link_record(net, o, p)}));
  }
  return out;
}

// The access list admits mesh_nodes loopbacks spread evenly over node indices, with sequence
// numbers from 1. For example, 10 nodes and 3 admitted give nodes 0, 3 and 6.
FeedMessage template_message(const Network& net, const FeedOptions& o) {
  MeshTemplate t;
  t.valid_config = true;
  t.invalid_config_reason = "N/A";
  t.last_config_update_time = kConfigTime;
  t.srte_distinguisher = 1;
  t.setup_priority = 7;
  t.hold_priority = 7;
  std::vector<AccessList> acl;
  const i32 admitted = std::clamp(o.mesh_nodes, 0, node_count(net));
  for (i32 i = 0; i < admitted; ++i) {
    i32 n = static_cast<i32>(static_cast<i64>(i) * node_count(net) / std::max(admitted, 1));
    acl.push_back(AccessList{i + 1, "permit", prefix_of(n)});
  }
  t.ipv4_access_list = std::move(acl);
  t.ipv6_access_list = std::vector<AccessList>{};
  t.topology_id = o.topology_id;
  t.color = kColor;
  t.install_protocol = "srte";
  t.candidate_paths = std::vector<CandidatePath>{candidate("dynamic", "igp", 7, 7)};
  return config("AddTemplate", kMeshTemplateName, t);
}

// Networks of fewer than three nodes yield no policies. Each round i adds a fixed set of policies
// whose names end in i, so names, when given, stays parallel to the result. The loose policy is
// added only when a long enough path is found, and the epe-only policy only when there are peers.
std::vector<Policy> random_policies(const Network& net, const FeedOptions& o,
                                    std::vector<std::string>* names) {
  std::vector<Policy> out;
  if (net.nodes.size() < 3) return out;
  Draw draw(net, o.seed);
  auto add = [&](std::string name, Policy p) {
    if (names != nullptr) names->push_back(std::move(name));
    out.push_back(std::move(p));
  };
  auto bandwidth = [&] {
    // Draws from one tenth of policy_bandwidth, at least 1, up to policy_bandwidth, so
    // policy_bandwidth must be at least 1 for the range to be valid.
    return draw.uniform64(std::max<i64>(o.policy_bandwidth / 10, 1), o.policy_bandwidth);
  };
  for (i32 i = 0; i < o.policies; ++i) {
    const std::string n = std::to_string(i);
    auto pair = draw.nodes(2);
    add("srte-igp-" + n,
        policy(o, pair[0], loopback(pair[1]), kColor, candidate("dynamic", "igp", 7, 7)));
    pair = draw.nodes(2);
    add("srte-te-" + n,
        policy(o, pair[0], loopback(pair[1]), kColor, candidate("dynamic", "te", 7, 7)));

    CandidatePath affinity = candidate("dynamic", "igp", 7, 7);
    affinity.exclude_affinity_value = kExcludedAffinity;
    pair = draw.nodes(2);
    add("srte-affinity-" + n, policy(o, pair[0], loopback(pair[1]), kColor, affinity));

    // A pair over the same shortest path, each asking 60% of its narrowest link: the second,
    // calculated later, sets up at a priority above the first one's hold priority and preempts it.
    pair = draw.nodes(2);
    i64 narrowest = kDefaultBandwidth;
    // When the pair has no path, narrowest keeps kDefaultBandwidth.
    draw.shortest_path(pair[0], pair[1], &narrowest);
    for (i32 side = 0; side < 2; ++side) {
      // Set-up 3 hold 7, then set-up 4 hold 2: the second preempts the first, which cannot take
      // the link back.
      CandidatePath bw = candidate("dynamic", "igp", side == 0 ? 3 : 4, side == 0 ? 7 : 2);
      // The tenth is taken before multiplying: 1000 gives 600, and 15 gives 6.
      bw.bandwidth = narrowest / 10 * 6;
      // The two sides share headend and endpoint but differ in color, kColor and kColor + 1.
      add("srte-bandwidth-" + n + (side == 0 ? "a" : "b"),
          policy(o, pair[0], loopback(pair[1]), kColor + side, bw));
    }

    pair = draw.nodes(2);
    for (i32 side = 0; side < 2; ++side) {
      CandidatePath d = candidate("dynamic", "igp", 7, 7);
      d.assoc_source = "feed";
      // Both sides share disjointness group i + 1 and differ in color.
      d.disjoint = Disjoint{i + 1, true, false, false, {}, {}};
      add("srte-disjoint-" + n + (side == 0 ? "a" : "b"),
          policy(o, pair[0], loopback(pair[1]), kColor + side, d));
    }

    // The loose hop lies on a shortest path, so that the path never doubles back on itself.
    std::vector<i32> path;
    // Up to 20 pairs are tried for a shortest path of at least three nodes, so that the path has
    // an inner node to serve as the loose hop.
    for (int attempt = 0; attempt < 20 && path.size() < 3; ++attempt) {
      pair = draw.nodes(2);
      path = draw.shortest_path(pair[0], pair[1]);
    }
    if (path.size() >= 3) {
      CandidatePath loose = candidate("explicit", "igp", 7, 7);
      // The loose hop is the middle node of the path, path[size / 2], which is never either end
      // when there are three or more nodes.
      loose.explicit_path_indexes = hops({loopback(path[path.size() / 2])}, "loose");
      add("srte-loose-" + n, policy(o, path.front(), loopback(path.back()), kColor, loose));
    }

    i32 h = draw.node();
    // A walk of up to three links: its far-end addresses become strict hops, and the policy ends
    // where the walk stopped.
    auto [strict_hops, strict_end] = draw.walk(h, 3);
    CandidatePath strict = candidate("explicit", "igp", 7, 7);
    strict.explicit_path_indexes = hops(strict_hops, "strict");
    add("srte-strict-" + n, policy(o, h, loopback(strict_end), kColor, strict));

    CandidatePath rsvp = candidate("dynamic", "te", 7, 7);
    rsvp.bandwidth = bandwidth();
    pair = draw.nodes(2);
    Policy rd = policy(o, pair[0], loopback(pair[1]), kColor, rsvp);
    rd.rsvp_te = true;
    add("rsvp-dynamic-" + n, std::move(rd));

    h = draw.node();
    auto [rsvp_hops, rsvp_end] = draw.walk(h, 3);
    CandidatePath rsvp_explicit = candidate("explicit", "te", 7, 7);
    rsvp_explicit.explicit_path_indexes = hops(rsvp_hops, "strict");
    Policy re = policy(o, h, loopback(rsvp_end), kColor, rsvp_explicit);
    re.rsvp_te = true;
    add("rsvp-explicit-" + n, std::move(re));

    if (peer_count(net, o) > 0) {
      i32 peer = draw.uniform(0, peer_count(net, o) - 1);
      CandidatePath epe = candidate("dynamic", "igp", 7, 7);
      epe.bandwidth = bandwidth();
      // The endpoint is the peer's address rather than a loopback, and the headend is any node.
      Policy ep = policy(o, draw.node(), egress_peer_address(peer), kColor, epe);
      ep.epe_only = true;
      add("epe-only-" + n, std::move(ep));
    }
  }
  return out;
}

std::vector<FeedMessage> policy_messages(const Network& net, const FeedOptions& o) {
  std::vector<std::string> names;
  std::vector<Policy> policies = random_policies(net, o, &names);
  std::vector<FeedMessage> out;
  for (std::size_t i = 0; i < policies.size(); ++i) {
    // names[i] was pushed together with policies[i], so each message carries its own policy's
    // name.
    out.push_back(config("AddPolicy", names[i], policies[i]));
  }
  return out;
}

std::vector<FeedMessage> all_messages(const Network& net, const FeedOptions& o) {
  std::vector<FeedMessage> out = topology_messages(net, o);
  // The template is sent only when some nodes are to be admitted to the mesh.
  if (o.mesh_nodes > 0) out.push_back(template_message(net, o));
  std::vector<FeedMessage> policies = policy_messages(net, o);
  out.insert(out.end(), policies.begin(), policies.end());
  return out;
}

}  // namespace qv::feed
