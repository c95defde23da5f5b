#include "path/explicit_path.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/keepalive.h"
#include "path/compiled_view.h"
#include "path/constraints.h"
#include "path/endpoints.h"
#include "path/endpoints_reachability.h"
#include "path/spf_domain.h"
#include "path/spf_run.h"

namespace qv {

namespace {

constexpr int kExplicitWalkLimit = 255;

// How many hops of an explicit path are taken between two chances to send the due keepalive.
constexpr std::size_t kHopsBetweenKeepalives = 256;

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

// The predecessors the segments of a path add up to. Text maps for process_explicit_path; for a
// compact run, node and link indexes of the view of the endpoint's domain for every node whose
// entries all lie in that view, and text for the others, so that a run can still be made when
// a later hop replaces what did not fit.
class Preds {
 public:
  // Text only.
  Preds() = default;

  // Compact over the view of this domain, which is taken from the first segment run over it (or
  // compiled when needed before one comes).
  Preds(i32 topology_id, const Topology& topology, SpfDomain domain)
      : compact_(true), topology_id_(topology_id), topology_(&topology), domain_(domain) {}

  // Whether every node's entries are compact.
  bool all_compact() const { return compact_ && text_.empty(); }

  // The node's only predecessor from now on: `link`, a link of `from`'s list in the store.
  void set(const std::string& node, const std::string& from, const IgpLink& link) {
    if (compact_) {
      const CompiledView& v = adopt(nullptr);
      const i32 n = v.find(node);
      const i32 p = v.find(from);
      const i32 k = p < 0 ? -1 : link_of(v, static_cast<u32>(p), &link);
      if (n >= 0 && k >= 0) {
        lists_[static_cast<u32>(n)] = {PredEntry{static_cast<u32>(p), static_cast<u32>(k)}};
        if (!text_.empty()) text_.erase(node);
        return;
      }
      if (n >= 0) lists_.erase(static_cast<u32>(n));
    }
    text_[node] = {{from, link}};
  }

  // The segment's predecessors walked back from `start` until `stop` (update_cum_prev's walk).
  void merge(const std::string& stop, const std::string& start, const SpfRun& run) {
    if (!compact_) {
      merge_run(stop, start, text_, run);
      return;
    }
    const CompiledView& v = adopt(&run);
    walk(stop, start, run);
    const CompiledView& sv = *run.view;
    if (same_numbering(sv, v) && text_.empty()) {
      for (const Walked& w : walked_) lists_[w.node].push_back(w.pred);
      return;
    }
    for (const Walked& w : walked_) {
      const std::string_view id = sv.names[w.node];
      const IgpLink* link = sv.links[w.pred.link];
      // Another domain's run names nodes and links by id and by record in this view.
      i32 n = static_cast<i32>(w.node);
      i32 p = static_cast<i32>(w.pred.node);
      i32 k = static_cast<i32>(w.pred.link);
      if (!same_numbering(sv, v)) {
        n = v.find(id);
        p = v.find(sv.names[w.pred.node]);
        k = p < 0 ? -1 : link_of(v, static_cast<u32>(p), link);
      }
      auto in_text = text_.empty() ? text_.end() : text_.find(std::string(id));
      if (n >= 0 && k >= 0 && in_text == text_.end()) {
        lists_[static_cast<u32>(n)].push_back({static_cast<u32>(p), static_cast<u32>(k)});
        continue;
      }
      if (in_text == text_.end()) in_text = text_.emplace(std::string(id), take_as_text(n)).first;
      in_text->second.emplace_back(std::string(sv.names[w.pred.node]), *link);
    }
  }

  // The ids that have predecessors, in id order (the view's order is the ids' order).
  template <class Fn>
  void for_each_node(Fn&& fn) const {
    auto t = text_.begin();
    if (compact_) {
      for (const auto& [n, list] : lists_) {
        const std::string_view id = view_->names[n];
        for (; t != text_.end() && std::string_view(t->first) < id; ++t)
          fn(std::string_view(t->first));
        fn(id);
      }
    }
    for (; t != text_.end(); ++t) fn(std::string_view(t->first));
  }

  // Every node's entries as text.
  PrevMap take_text() {
    for (const auto& [n, list] : lists_) text_.emplace(std::string(view_->names[n]), as_text(list));
    lists_.clear();
    return std::move(text_);
  }

  // The view of the endpoint's domain; compact only.
  std::shared_ptr<const CompiledView> view() {
    adopt(nullptr);
    return view_;
  }

  // Node v's entries in preds[first_pred[v]..first_pred[v + 1]]; compact only.
  void flatten(SpfRun& run) const {
    const u32 n = view_->node_count();
    run.first_pred.assign(n + 1, 0);
    std::size_t total = 0;
    for (const auto& [v, list] : lists_) total += list.size();
    run.preds.reserve(total);
    u32 next = 0;
    for (const auto& [v, list] : lists_) {
      while (next <= v) run.first_pred[next++] = static_cast<u32>(run.preds.size());
      run.preds.insert(run.preds.end(), list.begin(), list.end());
    }
    while (next <= n) run.first_pred[next++] = static_cast<u32>(run.preds.size());
  }

 private:
  struct Walked {
    u32 node;  // of the segment's view
    PredEntry pred;
  };

  const CompiledView& adopt(const SpfRun* run) {
    if (!view_) {
      const CompiledView* rv = run ? run->view.get() : nullptr;
      if (rv && rv->topology == topology_ && rv->domain == domain_) {
        view_ = run->view;
      } else {
        view_ = compiled_view(topology_id_, *topology_, domain_);
      }
    }
    return *view_;
  }

  // Views compiled from the same store and domain number nodes and links alike.
  static bool same_numbering(const CompiledView& a, const CompiledView& b) {
    return &a == &b || (a.topology == b.topology && a.domain == b.domain);
  }

  // The index of `link` among node p's links, -1 when the view does not list it there.
  static i32 link_of(const CompiledView& v, u32 p, const IgpLink* link) {
    for (u32 k = v.first_link[p]; k < v.first_link[p + 1]; ++k) {
      if (v.links[k] == link) return static_cast<i32>(k);
    }
    return -1;
  }

  // merge_segment's walk on indexes, recording what it appends in walked_.
  void walk(const std::string& stop, const std::string& start, const SpfRun& run) {
    walked_.clear();
    const i32 s = run.view->find(start);
    if (start == stop || s < 0) return;
    const i32 stop_index = run.view->find(stop);
    queue_.assign(1, static_cast<u32>(s));
    int walked = 0;
    for (std::size_t head = 0; head < queue_.size(); ++head) {
      const u32 n = queue_[head];
      if (static_cast<i32>(n) == stop_index) return;
      const std::span<const PredEntry> preds = run.preds_of(n);
      if (preds.empty()) return;
      for (const PredEntry& e : preds) {
        walked_.push_back({n, e});
        queue_.push_back(e.node);
      }
      if (++walked == kExplicitWalkLimit) return;
    }
  }

  std::vector<std::pair<std::string, IgpLink>> as_text(const std::vector<PredEntry>& list) const {
    std::vector<std::pair<std::string, IgpLink>> entries;
    entries.reserve(list.size());
    for (const PredEntry& e : list) {
      entries.emplace_back(std::string(view_->names[e.node]), *view_->links[e.link]);
    }
    return entries;
  }

  // Node n's compact entries as text, removed from the compact ones; none when n < 0.
  std::vector<std::pair<std::string, IgpLink>> take_as_text(i32 n) {
    if (n < 0) return {};
    auto it = lists_.find(static_cast<u32>(n));
    if (it == lists_.end()) return {};
    std::vector<std::pair<std::string, IgpLink>> entries = as_text(it->second);
    lists_.erase(it);
    return entries;
  }

  bool compact_ = false;
  i32 topology_id_ = 0;
  const Topology* topology_ = nullptr;
  SpfDomain domain_ = SpfDomain::kL1;
  std::shared_ptr<const CompiledView> view_;
  std::map<u32, std::vector<PredEntry>> lists_;
  PrevMap text_;  // the nodes whose entries are not compact
  std::vector<u32> queue_;
  std::vector<Walked> walked_;
};

class ExplicitPath {
 public:
  ExplicitPath(const HeadendStruct& headend, const EndpointDict& endpoint, i32 topology_id,
               const TopologyDatabase& topologies, const Topology& topology,
               const CandidatePath* cp, Preds cum, ExplicitLegs* legs = nullptr)
      : headend_(headend),
        endpoint_(endpoint),
        topology_id_(topology_id),
        topologies_(topologies),
        topology_(topology),
        cp_(cp),
        current_{headend.node_id},
        cum_(std::move(cum)),
        legs_(legs) {
    hops_ = cp && cp->explicit_path_indexes ? &*cp->explicit_path_indexes : nullptr;
    rsvp_ = hops_ && cp->rsvp_te.value_or(false);
    single_path_ = cp && cp->multipath_limit && *cp->multipath_limit == 1;
  }

  // Whether the path is found; its predecessors are then in preds() and its cost in total().
  bool compute() {
    if (hops_) {
      std::size_t taken = 0;
      for (const ExplicitPathIndex& hop : *hops_) {
        // A path of thousands of hops takes a while: the engine's keepalive goes on meanwhile.
        if (++taken % kHopsBetweenKeepalives == 0) send_due_keepalive();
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
        if (!ok) return false;
      }
    }
    return last_segment();
  }

  // process_explicit_path's maps of a found path.
  SpfResult text_result() {
    auto distances = std::make_shared<DistanceMap>(domain_distances());
    (*distances)[endpoint_.endpoint] = static_cast<i32>(total_);
    return {std::move(distances), std::make_shared<PrevMap>(cum_.take_text())};
  }

  // The same over the view of the endpoint's domain, when the predecessors are still compact.
  std::shared_ptr<const SpfRun> compact_result() {
    if (!cum_.all_compact()) return nullptr;
    auto run = std::make_shared<SpfRun>();
    run->view = cum_.view();
    const CompiledView& v = *run->view;
    cum_.flatten(*run);
    run->headend = headend_.node_id;
    run->head = v.find(headend_.node_id);
    run->dist.assign(v.node_count(), kUnreachable);
    if (run->head >= 0) run->dist[static_cast<u32>(run->head)] = 0;
    const i32 total = static_cast<i32>(total_);
    if (const i32 e = v.find(endpoint_.endpoint); e >= 0) {
      run->dist[static_cast<u32>(e)] = total;
    } else {
      run->outside.emplace(endpoint_.endpoint, total);
    }
    run->printed_diagnostic = printed_;
    return run;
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
    cum_.set(next, from, link);
    if (legs_) {
      legs_->add_strict(from, link, cost);
      legs_->end_stretch();
    }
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
        cum_.set(next, pseudonode, member);
        cum_.set(pseudonode, c, link);
        if (legs_) {
          legs_->add_strict_lan(c, link, pseudonode, member, *cost);
          legs_->end_stretch();
        }
        current_ = {next};
        return true;
      }
    }
    return false;
  }

  // Node ids of the loose hops after the first loose hop to `address` that have other addresses,
  // each once. Made for every address in one sweep from the last loose hop back: a path of
  // thousands of hops is not read again for each of them.
  const std::vector<std::string>& later_loose_nodes(const std::string& address) {
    if (!later_) later_.emplace(sweep_later_loose_nodes());
    static const std::vector<std::string> kNone;
    auto it = later_->find(address);
    return it == later_->end() ? kNone : it->second;
  }

  std::unordered_map<std::string, std::vector<std::string>> sweep_later_loose_nodes() {
    std::vector<const std::string*> loose;
    for (const ExplicitPathIndex& hop : *hops_) {
      if (hop.index_type && *hop.index_type == "loose" && hop.ip_address) {
        loose.push_back(&*hop.ip_address);
      }
    }
    std::unordered_map<std::string_view, std::size_t> first;
    std::unordered_map<std::string_view, std::vector<std::string_view>> nodes_of;
    for (std::size_t i = 0; i < loose.size(); ++i) {
      if (!first.emplace(*loose[i], i).second) continue;
      std::vector<std::string_view>& nodes = nodes_of[*loose[i]];
      for (const EndpointDict& e : resolve(*loose[i])) {
        if (e.link_type == "node" &&
            std::find(nodes.begin(), nodes.end(), e.endpoint) == nodes.end()) {
          nodes.push_back(e.endpoint);
        }
      }
    }
    // Per node, how many of the addresses after the sweep's position resolve to it.
    std::unordered_map<std::string_view, u32> count;
    std::vector<std::string_view> counted;  // every node counted so far, in the order met
    std::unordered_map<std::string_view, bool> after;
    std::unordered_map<std::string, std::vector<std::string>> out;
    for (std::size_t i = loose.size(); i-- > 0;) {
      const std::string_view a = *loose[i];
      const std::vector<std::string_view>& own = nodes_of[a];
      if (first[a] == i) {
        const bool a_after = after.count(a) != 0;
        std::vector<std::string>& nodes = out[std::string(a)];
        for (std::string_view id : counted) {
          u32 c = count[id];
          if (a_after && std::find(own.begin(), own.end(), id) != own.end()) --c;
          if (c > 0) nodes.emplace_back(id);
        }
      }
      if (!after.emplace(a, true).second) continue;
      for (std::string_view id : own) {
        if (count[id]++ == 0) counted.push_back(id);
      }
    }
    return out;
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
    const std::unordered_set<std::string> listed(nodes.begin(), nodes.end());
    cum_.for_each_node([&](std::string_view id) {
      std::string s(id);
      if (listed.count(s) == 0) add_node(s);
    });
    return nodes;
  }

  std::shared_ptr<const SpfRun> run(const std::string& from, const EndpointDict& to,
                                    const std::vector<std::string>& avoided) {
    const HeadendStruct source{from, headend_.protocol, headend_.level};
    auto r = shortest_path_run(source, to, topology_id_, topologies_, cp_, excluded_addresses_,
                               avoided, nullptr, nullptr, nullptr);
    if (r && r->printed_diagnostic) printed_ = true;
    return r;
  }

  bool loose_hop(const std::string& address) {
    const std::vector<EndpointDict>& candidates = resolve(address);
    if (candidates.empty() || candidates.front().link_type != "node") return false;
    if (rsvp_ && candidates.size() > 1) return false;
    static const std::vector<std::string> kNoLaterNodes;
    const std::vector<std::string>& later =
        single_path_ ? later_loose_nodes(address) : kNoLaterNodes;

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
        cum_.merge(c, e->endpoint, *r);
        if (legs_ && *best != kUnreachable) legs_->add_run(c, e->endpoint, *best, r);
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
    if (legs_) legs_->end_stretch();
    current_ = std::move(next);
    excluded_addresses_.clear();
    excluded_nodes_.clear();
    return true;
  }

  bool last_segment() {
    if (current_.empty()) return false;
    if (rsvp_ && current_.size() > 1) return false;
    if (!lists_id(current_, endpoint_.endpoint)) {
      bool reached = false;
      for (const std::string& c : current_) {
        auto r = run(c, endpoint_, avoided_nodes(endpoint_.endpoint, {}));
        if (!r) continue;
        const std::optional<i32> d = r->distance_of(endpoint_.endpoint);
        if (!d) continue;
        if (!reached) {
          if (*d == kUnreachable) return false;
          add(*d);
          reached = true;
        }
        cum_.merge(c, endpoint_.endpoint, *r);
        if (legs_ && *d != kUnreachable) legs_->add_run(c, endpoint_.endpoint, *d, r);
      }
      if (!reached) return false;
      if (legs_) legs_->end_stretch();
    }
    return true;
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
  Preds cum_;
  i64 total_ = 0;
  bool printed_ = false;  // a segment's search wrote a line
  std::map<std::string, std::vector<EndpointDict>> resolved_;
  std::optional<std::unordered_map<std::string, std::vector<std::string>>> later_;
  ExplicitLegs* legs_;
};

}  // namespace

SpfResult process_explicit_path(const HeadendStruct& headend, const EndpointDict& endpoint,
                                i32 topology_id, const TopologyDatabase& topologies,
                                const CandidatePath* candidate_path, ExplicitLegs* legs) {
  auto topology = topologies.find(topology_id);
  if (topology == topologies.end()) return {};
  // Every hop resolves from the same headend: share the reachability runs of their resolutions.
  std::optional<ReachabilityMemo> memo;
  if (!ReachabilityMemo::active()) memo.emplace();
  ExplicitPath path(headend, endpoint, topology_id, topologies, topology->second, candidate_path,
                    Preds(), legs);
  if (!path.compute()) return {};
  return path.text_result();
}

std::shared_ptr<const SpfRun> explicit_path_run(const HeadendStruct& headend,
                                                const EndpointDict& endpoint, i32 topology_id,
                                                const TopologyDatabase& topologies,
                                                const CandidatePath* candidate_path,
                                                SpfResult* text, ExplicitLegs* legs) {
  if (text) *text = {};
  auto topology = topologies.find(topology_id);
  if (topology == topologies.end()) return nullptr;
  std::optional<ReachabilityMemo> memo;
  if (!ReachabilityMemo::active()) memo.emplace();
  // Without a level the text distances hold only the headend and the endpoint: no view has them.
  const std::optional<SpfDomain> domain = choose_spf_domain(endpoint, headend.level);
  ExplicitPath path(headend, endpoint, topology_id, topologies, topology->second, candidate_path,
                    domain ? Preds(topology_id, topology->second, *domain) : Preds(), legs);
  if (!path.compute()) return nullptr;
  if (auto run = path.compact_result()) return run;
  if (text) *text = path.text_result();
  return nullptr;
}

PrevMap update_cum_prev(const std::string& stop, const std::string& start, PrevMap& cum,
                        const PrevMap& segment) {
  merge_segment(stop, start, cum, [&segment](const std::string& n, auto&& fn) {
    return for_each_map_pred(segment, n, fn);
  });
  return cum;
}

}  // namespace qv
