#include "path/explicit_path.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "path/constraints.h"
#include "path/endpoints.h"
#include "path/endpoints_reachability.h"
#include "path/spf_domain.h"
#include "path/spf_run.h"

namespace qv {

namespace {

constexpr int kExplicitWalkLimit = 255;

// Walks back from `start` over a segment's predecessors, appending them to `cum`. `for_each_pred`
// calls its callback with every (predecessor id, link) of a node in order and answers whether the
// node has a predecessor list at all.
template <class ForEachPred>
void merge_segment(const std::string& stop, const std::string& start, PrevMap& cum,
                   ForEachPred&& for_each_pred) {
  std::deque<std::string> queue{start};
  int walked = 0;
  while (!queue.empty()) {
    const std::string n = std::move(queue.front());
    queue.pop_front();
    // The walk ends here; nodes still queued are not walked.
    if (n == stop) return;
    std::vector<std::pair<std::string, IgpLink>>* entry = nullptr;
    const bool listed = for_each_pred(n, [&](std::string_view p, const IgpLink& link) {
      if (!entry) entry = &cum[n];
      entry->emplace_back(std::string(p), link);
      queue.emplace_back(p);
    });
    if (!listed) return;
    if (++walked == kExplicitWalkLimit) return;
  }
}

template <class Fn>
bool for_each_map_pred(const PrevMap& segment, const std::string& n, Fn&& fn) {
  auto it = segment.find(n);
  if (it == segment.end()) return false;
  for (const auto& [p, link] : it->second) fn(p, link);
  return true;
}

// The same walk over a compact run, which lists a node only when it has predecessors.
void merge_run(const std::string& stop, const std::string& start, PrevMap& cum, const SpfRun& run) {
  merge_segment(stop, start, cum, [&run](const std::string& n, auto&& fn) {
    const i32 v = run.view->find(n);
    if (v < 0) return false;
    auto preds = run.preds_of(static_cast<u32>(v));
    if (preds.empty()) return false;
    for (const PredEntry& e : preds) fn(run.view->names[e.node], *run.view->links[e.link]);
    return true;
  });
}

bool lists_id(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

class ExplicitPath {
 public:
  ExplicitPath(const HeadendStruct& headend, const EndpointDict& endpoint, i32 topology_id,
               const TopologyDatabase& topologies, const Topology& topology,
               const CandidatePath* cp)
      : headend_(headend),
        endpoint_(endpoint),
        topology_id_(topology_id),
        topologies_(topologies),
        topology_(topology),
        cp_(cp),
        current_{headend.node_id} {
    hops_ = cp && cp->explicit_path_indexes ? &*cp->explicit_path_indexes : nullptr;
    rsvp_ = hops_ && cp->rsvp_te.value_or(false);
    single_path_ = cp && cp->multipath_limit && *cp->multipath_limit == 1;
  }

  SpfResult compute() {
    if (hops_) {
      for (const ExplicitPathIndex& hop : *hops_) {
        if (!hop.index_type || !hop.ip_address) continue;
        const std::string& type = *hop.index_type;
        bool ok = false;
        if (type == "exclude") {
          ok = exclude_hop(*hop.ip_address);
        } else if (type == "strict") {
          ok = strict_hop(*hop.ip_address);
        } else if (type == "loose") {
          ok = loose_hop(*hop.ip_address);
        } else {
          std::printf("Unknown explicit path index type %s\n", type.c_str());
          std::fflush(stdout);
        }
        if (!ok) return {};
      }
    }
    return last_segment();
  }

 private:
  // Hops resolve from the path's headend and never to egress peers.
  const std::vector<EndpointDict>& resolve(const std::string& address) {
    auto it = resolved_.find(address);
    if (it != resolved_.end()) return it->second;
    static const EpeTopology kNoEgressPeers;
    return resolved_
        .emplace(address, get_endpoint_list_by_ip(headend_, topology_id_, address, topologies_,
                                                  kNoEgressPeers, *cp_))
        .first->second;
  }

  bool exclude_hop(const std::string& address) {
    excluded_addresses_.push_back(address);
    for (const EndpointDict& e : resolve(address)) {
      if (e.link_type == "node") excluded_nodes_.push_back(e.endpoint);
    }
    return true;
  }

  // The cost of a strict hop over the link; none when the metric is missing or negative, as
  // shortest-path runs never take such a link either.
  std::optional<i32> link_cost(const IgpLink& link, const IgpLink* companion) const {
    const std::string* metric = cp_->metric ? &*cp_->metric : nullptr;
    if (metric && *metric == "hop-count") return 1;
    std::optional<i32> cost;
    if (metric && *metric == "te") {
      const IgpLink& source = companion ? *companion : link;
      if (source.bgp_ls_attributes) cost = source.bgp_ls_attributes->te_default_metric;
    } else if (link.bgp_ls_attributes) {
      cost = link.bgp_ls_attributes->igp_metric;
    }
    if (cost && *cost < 0) return std::nullopt;
    return cost;
  }

  // A level-1 adjacency between two level-1-2 routers.
  bool level1_adjacency(const std::string& from, const IgpLink& link) const {
    const auto& l1_l2 = topology_.isis_l1_l2_nodes;
    return link.route_key.size() >= 6 && link.route_key.compare(4, 2, "L1") == 0 &&
           l1_l2.count(from) && l1_l2.count(link.remote_igp_router_id);
  }

  // The other link of the node's list with the same local link id.
  static const IgpLink* companion_of(const std::vector<IgpLink>& links, const IgpLink& link) {
    for (const IgpLink& other : links) {
      if (other.route_key != link.route_key && other.bgp_ls_attributes &&
          other.bgp_ls_attributes->lsattr_local_link_id ==
              link.bgp_ls_attributes->lsattr_local_link_id) {
        return &other;
      }
    }
    return nullptr;
  }

  void take_direct(const std::string& from, const IgpLink& link, i32 cost) {
    add(cost);
    const std::string& next = link.remote_igp_router_id;
    cum_[next] = {{from, link}};
    current_ = {next};
  }

  bool strict_hop(const std::string& address) {
    if (!excluded_addresses_.empty() || !excluded_nodes_.empty() || current_.size() != 1) {
      return false;
    }
    const std::string c = current_.front();
    const bool isis = endpoint_.protocol == "isis";
    const LinkTable& table = isis ? topology_.isis_links : topology_.ospf_links;
    auto list = table.find(c);
    if (list == table.end() || list->second.empty()) return false;
    const std::vector<IgpLink>& links = list->second;
    const bool ipv6 = address.find(':') != std::string::npos;

    for (const IgpLink& link : links) {
      if (isis) {
        if (level1_adjacency(c, link)) continue;
        const IgpLink* companion = nullptr;
        if (endpoint_.mt_id) {
          if (link.multi_topology_id != endpoint_.mt_id || !link.bgp_ls_attributes ||
              !link.bgp_ls_attributes->lsattr_local_link_id) {
            continue;
          }
          companion = companion_of(links, link);
        }
        std::optional<IgpLinkBgpLsAttributes> override_attrs;
        if (companion) override_attrs = companion->bgp_ls_attributes;
        if (!apply_link_constraints(*cp_, link, companion ? &override_attrs : nullptr)) continue;
        auto cost = link_cost(link, companion);
        if (!cost) continue;
        const auto& neighbor = ipv6 ? link.ipv6_neighbor_address : link.ipv4_neighbor_address;
        if (neighbor == address) {
          take_direct(c, link, *cost);
          return true;
        }
        continue;
      }
      if (!apply_link_constraints(*cp_, link)) continue;
      auto cost = link_cost(link, nullptr);
      if (!cost) continue;
      if (link.ipv4_neighbor_address == address) {
        take_direct(c, link, *cost);
        return true;
      }
      if (!link.remote_ospf_dr_address) continue;
      // A neighbour on a LAN is reached through the LAN's pseudonode, whose links cost nothing.
      const std::string pseudonode = link.remote_igp_router_id + "d" + *link.remote_ospf_dr_address;
      auto lan = topology_.ospf_links.find(pseudonode);
      if (lan == topology_.ospf_links.end()) continue;
      for (const IgpLink& member : lan->second) {
        if (member.ipv4_neighbor_address != address) continue;
        add(*cost);
        const std::string& next = member.remote_igp_router_id;
        cum_[next] = {{pseudonode, member}};
        cum_[pseudonode] = {{c, link}};
        current_ = {next};
        return true;
      }
    }
    return false;
  }

  // Node ids of the loose hops after the first loose hop to `address` that have other addresses.
  std::vector<std::string> later_loose_nodes(const std::string& address) {
    std::vector<std::string> nodes;
    bool after = false;
    for (const ExplicitPathIndex& hop : *hops_) {
      if (!hop.index_type || *hop.index_type != "loose" || !hop.ip_address) continue;
      if (!after) {
        after = *hop.ip_address == address;
        continue;
      }
      if (*hop.ip_address == address) continue;
      for (const EndpointDict& e : resolve(*hop.ip_address)) {
        if (e.link_type == "node") nodes.push_back(e.endpoint);
      }
    }
    return nodes;
  }

  // The nodes a run towards `target` avoids. In single-path mode the path must not come back to
  // the headend, the endpoint, the later loose hops or a node it already passed, but a run never
  // avoids the node it is looking for.
  std::vector<std::string> avoided_nodes(const std::string& target,
                                         const std::vector<std::string>& later) const {
    std::vector<std::string> nodes = excluded_nodes_;
    if (!single_path_) return nodes;
    auto add_node = [&](const std::string& id) {
      if (id != target) nodes.push_back(id);
    };
    add_node(headend_.node_id);
    add_node(endpoint_.endpoint);
    for (const std::string& id : later) add_node(id);
    for (const auto& [id, preds] : cum_) {
      if (!lists_id(nodes, id)) add_node(id);
    }
    return nodes;
  }

  std::shared_ptr<const SpfRun> run(const std::string& from, const EndpointDict& to,
                                    const std::vector<std::string>& avoided) const {
    const HeadendStruct source{from, headend_.protocol, headend_.level};
    return shortest_path_run(source, to, topology_id_, topologies_, cp_, excluded_addresses_,
                             avoided, nullptr, nullptr, nullptr);
  }

  bool loose_hop(const std::string& address) {
    const std::vector<EndpointDict>& candidates = resolve(address);
    if (candidates.empty() || candidates.front().link_type != "node") return false;
    if (rsvp_ && candidates.size() > 1) return false;
    const std::vector<std::string> later =
        single_path_ ? later_loose_nodes(address) : std::vector<std::string>{};

    std::vector<std::string> next;
    std::optional<i32> hop_cost;
    for (const std::string& c : current_) {
      // The nearest candidates from c, equal ones in list order.
      std::optional<i32> best;
      std::vector<std::pair<const EndpointDict*, std::shared_ptr<const SpfRun>>> kept;
      for (const EndpointDict& e : candidates) {
        auto r = run(c, e, avoided_nodes(e.endpoint, later));
        if (!r) continue;
        const std::optional<i32> d = r->distance_of(e.endpoint);
        if (!d) continue;
        if (!best || *d < *best) {
          best = d;
          kept.clear();
        } else if (*d > *best) {
          continue;
        }
        kept.emplace_back(&e, std::move(r));
      }
      for (const auto& [e, r] : kept) {
        if (!lists_id(next, e->endpoint)) next.push_back(e->endpoint);
        merge_run(c, e->endpoint, cum_, *r);
      }
      // The first current node with a nearest candidate decides the cost of the hop.
      if (best && !hop_cost) {
        if (*best == kUnreachable) return false;
        hop_cost = best;
        add(*best);
      }
    }
    if (next.empty()) return false;
    if (rsvp_ && next.size() > 1) return false;
    current_ = std::move(next);
    excluded_addresses_.clear();
    excluded_nodes_.clear();
    return true;
  }

  SpfResult last_segment() {
    if (current_.empty()) return {};
    if (rsvp_ && current_.size() > 1) return {};
    if (!lists_id(current_, endpoint_.endpoint)) {
      bool reached = false;
      for (const std::string& c : current_) {
        auto r = run(c, endpoint_, avoided_nodes(endpoint_.endpoint, {}));
        if (!r) continue;
        const std::optional<i32> d = r->distance_of(endpoint_.endpoint);
        if (!d) continue;
        if (!reached) {
          if (*d == kUnreachable) return {};
          add(*d);
          reached = true;
        }
        merge_run(c, endpoint_.endpoint, cum_, *r);
      }
      if (!reached) return {};
    }
    auto distances = std::make_shared<DistanceMap>(domain_distances());
    (*distances)[endpoint_.endpoint] = static_cast<i32>(total_);
    return {std::move(distances), std::make_shared<PrevMap>(std::move(cum_))};
  }

  // Every node of the endpoint's flooding domain unreached, the headend at 0; empty when the
  // endpoint has no level.
  DistanceMap domain_distances() const {
    DistanceMap distances;
    const std::optional<SpfDomain> domain = choose_spf_domain(endpoint_, headend_.level);
    if (!domain) return distances;
    for (const auto& [id, node] : domain_nodes(topology_, *domain)) {
      distances.emplace_hint(distances.end(), id, kUnreachable);
    }
    distances[headend_.node_id] = 0;
    return distances;
  }

  // Costs add up in 64 bits; the total stops at kUnreachable, which keeps the endpoint unreached.
  void add(i32 cost) {
    total_ = std::clamp<i64>(total_ + cost, std::numeric_limits<i32>::min(), kUnreachable);
  }

  const HeadendStruct& headend_;
  const EndpointDict& endpoint_;
  const i32 topology_id_;
  const TopologyDatabase& topologies_;
  const Topology& topology_;
  const CandidatePath* cp_;
  const std::vector<ExplicitPathIndex>* hops_ = nullptr;
  bool rsvp_ = false;
  bool single_path_ = false;

  std::vector<std::string> current_;
  std::vector<std::string> excluded_addresses_;
  std::vector<std::string> excluded_nodes_;
  PrevMap cum_;
  i64 total_ = 0;
  std::map<std::string, std::vector<EndpointDict>> resolved_;
};

}  // namespace

SpfResult process_explicit_path(const HeadendStruct& headend, const EndpointDict& endpoint,
                                i32 topology_id, const TopologyDatabase& topologies,
                                const CandidatePath* candidate_path) {
  auto topology = topologies.find(topology_id);
  if (topology == topologies.end()) return {};
  // Every hop resolves from the same headend: share the reachability runs of their resolutions.
  std::optional<ReachabilityMemo> memo;
  if (!ReachabilityMemo::active()) memo.emplace();
  return ExplicitPath(headend, endpoint, topology_id, topologies, topology->second, candidate_path)
      .compute();
}

PrevMap update_cum_prev(const std::string& stop, const std::string& start, PrevMap& cum,
                        const PrevMap& segment) {
  merge_segment(stop, start, cum, [&segment](const std::string& n, auto&& fn) {
    return for_each_map_pred(segment, n, fn);
  });
  return cum;
}

}  // namespace qv
