#pragma once

// A small MPLS forwarding model that judges published segment lists in tests. It forwards a
// list's labels hop by hop over the topology stores and reports, for every equal-cost branch,
// where it ends, what it costs and which loose hops it passed. It shares no code with the
// engine's path computation on purpose: it is the second opinion.
//
// What it models:
// - IGP forwarding on igp_metric, every equal-cost next hop a branch of its own (parallel links
//   included), towards the nearest router that advertises the label's prefix (anycast: every
//   advertiser is a possible end, the nearest ones at equal cost all taken);
// - a prefix label is read by the router whose stack top it is, in that router's SRGB; the
//   headend's first label is read by its first hop, so it may be in the SRGB of any of the
//   headend's equal-cost first hops towards the prefix it decodes to (or of a router the check
//   names);
// - an adjacency label is read by the router owning the link (a local adjacency SID); a LAN
//   adjacency SID on a link into a pseudonode leads on to the named neighbour beyond the LAN;
// - an adjacency label that is no local SID of the reader is decoded in the reader's SRGB (for the
//   headend's first label, in a first hop's) as a global adjacency SID: the IGP carries it to the
//   router owning the link, which sends it over the link (a global LAN adjacency SID on to its
//   neighbour); an index that is also a prefix SID's decodes to nothing;
// - pseudonodes only pass packets on (they read no label and end no segment), also when they
//   link to each other: a hop crosses a chain of them, each pseudonode once;
// - a strict hop is passed by stepping over its link (the check names its near router and the far
//   end's address), a loose hop by reaching one of its routers;
// - the branch cost is summed in the policy's metric ("te": te_default_metric, else igp_metric).
// What it does not model: multi-topology ids, overload bits, MSD, the headend's choice among first
// hops whose SRGBs differ (any one that decodes the label is accepted, and the packet then takes
// every IGP branch).
//
// find_list answers, by the same rules, whether any label list forwards from the headend through
// the waypoints in order to the endpoint with every branch at the given cost: a breadth-first
// search over label sequences whose states are the sets of branches (router, cost so far,
// waypoints passed). A state is pruned when a branch can no longer end at the cost: the cheapest
// walk over any links through its remaining waypoints to the endpoint already costs more. The
// labels tried at a state are the prefix labels of every prefix and the global adjacency labels
// of every link in the SRGBs of the routers that read them, and the adjacency labels of the links
// at the branches' routers. A strict hop is held to its link as forward() holds it; the pruning
// bound only knows it as a waypoint of its far router. A path needing more labels than the limit,
// or more states, is given up.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/ints.h"
#include "policy/sid_list.h"
#include "topology/stores.h"

namespace qv::test {

// The link of a strict hop: its near router and the address of its far end.
struct StrictLink {
  std::string from;
  std::string address;
};

struct ForwardingCheck {
  std::string headend;
  std::string endpoint;
  std::string metric = "igp";  // what the branch cost is summed in: "igp" or "te"
  // Each loose hop is the set of routers its address resolves to (a strict hop's: its far
  // router); branches pass them in order.
  std::vector<std::vector<std::string>> loose_hops;
  std::optional<i64> cost;  // when given, every branch must cost exactly this
  // Neighbours of the headend whose SRGB its first label may also be in, though the IGP does not
  // forward through them: the path's own first hops, when their SRGBs differ and one label cannot
  // serve them all.
  std::vector<std::string> first_hops;
  // By position in loose_hops, the strict hops: passed only over their link.
  std::map<std::size_t, StrictLink> strict = {};
};

struct Forwarded {
  std::string failure;     // empty when every branch passed every check
  std::vector<i64> costs;  // one per branch that reached the end of the stack, in walk order
  bool ok() const { return failure.empty(); }
};

// Bounds that keep a search for a list short: labels per list, and branch sets met.
struct SearchLimits {
  std::size_t labels = 8;
  std::size_t states = 20000;
};

struct ListSearch {
  enum Outcome { kFound, kNone, kGaveUp };
  Outcome outcome = kNone;  // kGaveUp: a limit was reached before the search could say
  SidList list;             // when found: one with the fewest labels
  std::size_t states = 0;   // distinct branch sets met
};

// The routers on the shortest paths from one router to the nearest of some others, and those
// nearest ones.
struct Stretch {
  std::vector<std::string> routers, ends;
};

class LabelForwarding {
 public:
  // The routers and pseudonodes of `nodes` and the links and prefixes of `protocol` ("isis" or
  // "ospf") between them.
  LabelForwarding(const Topology& t, const std::string& protocol, const NodeTable& nodes) {
    for (const auto& [id, n] : nodes) {
      index_[id] = static_cast<int>(nodes_.size());
      Router& r = nodes_.emplace_back();
      r.id = id;
      r.pseudonode = n.pseudonode;
      if (n.bgp_ls_attributes && n.bgp_ls_attributes->srgb_base &&
          n.bgp_ls_attributes->srgb_range) {
        r.base = *n.bgp_ls_attributes->srgb_base;
        r.range = *n.bgp_ls_attributes->srgb_range;
      }
    }
    reverse_.resize(nodes_.size());
    const bool isis = protocol == "isis";
    for (const auto& [from, links] : isis ? t.isis_links : t.ospf_links) {
      for (const IgpLink& l : links) {
        const int a = find(l.igp_router_id), b = find(l.remote_igp_router_id);
        if (a < 0 || b < 0 || !l.bgp_ls_attributes || !l.bgp_ls_attributes->igp_metric) continue;
        const auto& attrs = *l.bgp_ls_attributes;
        Arc arc{b,
                *attrs.igp_metric,
                attrs.te_default_metric,
                {},
                {},
                l.ipv4_neighbor_address.value_or("")};
        std::vector<Arc>& arcs = nodes_[static_cast<std::size_t>(a)].arcs;
        for (const AdjSid& s : attrs.adj_sids.value_or(std::vector<AdjSid>{})) {
          if (s.adj_flags.value && s.adj_flags.local) arc.adj.push_back(s.adj_sid);
          if (!s.adj_flags.value && !s.adj_flags.local) {
            globals_[s.adj_sid].push_back({a, arcs.size(), ""});
          }
        }
        for (const LanAdjSid& s : attrs.lan_adj_sids.value_or(std::vector<LanAdjSid>{})) {
          if (s.adj_flags.value && s.adj_flags.local) {
            arc.lan_adj.emplace_back(s.lan_adj_sid, s.neighbor_router_id);
          }
          if (!s.adj_flags.value && !s.adj_flags.local) {
            globals_[s.lan_adj_sid].push_back({a, arcs.size(), s.neighbor_router_id});
          }
        }
        reverse_[static_cast<std::size_t>(b)].emplace_back(a, arcs.size());
        arcs.push_back(arc);
      }
    }
    // Prefix SID index to the routers advertising it; an index two prefixes share decodes to none.
    std::set<i32> shared;
    for (const auto& [key, adverts] : isis ? t.isis_prefixes : t.ospf_prefixes) {
      std::optional<i32> sid;
      std::vector<int> owners;
      for (const IgpPrefix& p : adverts) {
        const int n = find(p.igp_router_id);
        if (n < 0 || !p.bgp_ls_attributes || !p.bgp_ls_attributes->prefix_sid) continue;
        sid = p.bgp_ls_attributes->prefix_sid->prefix_sid;
        owners.push_back(n);
      }
      if (!sid) continue;
      if (prefixes_.count(*sid)) shared.insert(*sid);
      std::sort(owners.begin(), owners.end());
      prefixes_[*sid] = owners;
    }
    for (i32 sid : shared) prefixes_.erase(sid);
    // An index of two links, or of a link and a prefix, decodes to nothing.
    for (auto it = globals_.begin(); it != globals_.end();) {
      it = it->second.size() == 1 && !prefixes_.count(it->first) && !shared.count(it->first)
               ? std::next(it)
               : globals_.erase(it);
    }
  }

  Forwarded forward(const SidList& list, const ForwardingCheck& check) const {
    Walk w{list, check, {}, 0};
    Branch start;
    start.at = find(check.headend);
    if (start.at < 0 || find(check.endpoint) < 0) {
      w.out.failure = "headend or endpoint unknown";
      return w.out;
    }
    start.trail.push_back(start.at);
    pass_loose_hops(start, w);
    run(start, w);
    if (!w.out.ok()) w.out.costs.clear();
    return w.out;
  }

  // Whether a list forwards from the check's headend through its loose hops (here: waypoints,
  // each a set of routers) to its endpoint, every branch at its cost.
  ListSearch find_list(const ForwardingCheck& check, const SearchLimits& limits = {}) const {
    ListSearch out;
    const int head = find(check.headend), end = find(check.endpoint);
    if (head < 0 || end < 0) return out;
    const std::vector<std::vector<i64>> bound = remaining_costs(check, end);
    SidList none;
    Walk w{none, check, {}, 0};
    Branch start;
    start.at = head;
    pass_loose_hops(start, w);
    struct Open {
      State state;
      SidList list;
    };
    std::vector<Open> level{{{key(start)}, {}}};
    std::set<State> seen{level.front().state};
    for (std::size_t depth = 0; depth < limits.labels && !level.empty(); ++depth) {
      std::vector<Open> next;
      for (const Open& open : level) {
        const bool first = open.list.empty();
        for (const SidSubObject& label : candidates(open.state, first)) {
          std::optional<State> state = advance(open.state, first, label, check);
          if (!state || !may_arrive(*state, bound, check)) continue;
          SidList list = open.list;
          list.push_back(label);
          if (arrived(*state, end, check)) {
            out.outcome = ListSearch::kFound;
            out.list = std::move(list);
            out.states = seen.size();
            return out;
          }
          if (!seen.insert(*state).second) continue;
          if (seen.size() > limits.states) {
            out.outcome = ListSearch::kGaveUp;
            out.states = seen.size();
            return out;
          }
          next.push_back({std::move(*state), std::move(list)});
        }
      }
      level = std::move(next);
    }
    out.outcome = level.empty() ? ListSearch::kNone : ListSearch::kGaveUp;
    out.states = seen.size();
    return out;
  }

  // The cheapest walk over any links from the check's headend through its loose hops to its
  // endpoint, in its metric; none when there is no such walk.
  std::optional<i64> cheapest_walk(const ForwardingCheck& check) const {
    const int head = find(check.headend), end = find(check.endpoint);
    if (head < 0 || end < 0) return std::nullopt;
    const i64 cost = remaining_costs(check, end).front()[static_cast<std::size_t>(head)];
    if (cost == kUnreachable) return std::nullopt;
    return cost;
  }

  // The routers on the shortest paths, in `metric`, from `from` to the nearest of `to`.
  Stretch stretch(const std::string& from, const std::vector<std::string>& to,
                  const std::string& metric) const {
    Stretch out;
    const int f = find(from);
    std::vector<i64> init(nodes_.size(), kUnreachable);
    for (const std::string& id : to) {
      if (const int n = find(id); n >= 0) init[static_cast<std::size_t>(n)] = 0;
    }
    if (f < 0) return out;
    const std::vector<i64> towards = metric_distances(init, metric, true);
    const i64 total = towards[static_cast<std::size_t>(f)];
    if (total == kUnreachable) return out;
    std::vector<i64> start(nodes_.size(), kUnreachable);
    start[static_cast<std::size_t>(f)] = 0;
    const std::vector<i64> away = metric_distances(start, metric, false);
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      if (nodes_[n].pseudonode || away[n] == kUnreachable || towards[n] == kUnreachable) continue;
      if (away[n] + towards[n] != total) continue;
      out.routers.push_back(nodes_[n].id);
      if (towards[n] == 0) out.ends.push_back(nodes_[n].id);
    }
    return out;
  }

 private:
  static constexpr i64 kUnreachable = std::numeric_limits<i64>::max();
  static constexpr std::size_t kMaxHops = 255;        // per branch, against loops
  static constexpr std::size_t kMaxSteps = 1u << 20;  // per list, against exploding branches

  struct Arc {
    int to;
    i64 igp;
    std::optional<i64> te;
    std::vector<i32> adj;                              // local adjacency SIDs
    std::vector<std::pair<i32, std::string>> lan_adj;  // LAN adjacency SID, neighbour id
    std::string address;                               // of the far end, as strict hops name it
  };
  // A link that a global adjacency SID names: its router, the arc, for a LAN the neighbour.
  struct GlobalAdjacency {
    int router;
    std::size_t arc;
    std::string neighbor;
  };
  struct Router {
    std::string id;
    bool pseudonode = false;
    std::optional<i64> base, range;
    std::vector<Arc> arcs;
  };
  struct Branch {
    int at = -1;
    std::size_t pos = 0;    // the label on top of the stack
    i64 cost = 0;           // in the check's metric
    std::size_t loose = 0;  // loose hops passed so far
    std::vector<int> trail;
  };
  struct Walk {
    const SidList& list;
    const ForwardingCheck& check;
    Forwarded out;
    std::size_t steps;
    bool resumed = false;                    // the branches stand where earlier labels left them
    std::vector<Branch>* reached = nullptr;  // takes the branches at the stack's end, unjudged
  };
  // A branch as the search keys it: where it stands, its cost, the loose hops it passed.
  using Key = std::tuple<int, i64, std::size_t>;
  using State = std::vector<Key>;  // sorted, without repeats
  static Key key(const Branch& b) { return {b.at, b.cost, b.loose}; }

  int find(const std::string& id) const {
    auto it = index_.find(id);
    return it == index_.end() ? -1 : it->second;
  }
  const Router& node(int n) const { return nodes_[static_cast<std::size_t>(n)]; }

  std::string trail(const Branch& b) const {
    std::string s;
    for (int n : b.trail) s += (s.empty() ? "" : ">") + node(n).id;
    return s;
  }
  void fail(Walk& w, const Branch& b, const std::string& why) const {
    if (w.out.failure.empty()) {
      w.out.failure = "label " + std::to_string(b.pos) + ", branch " + trail(b) + ": " + why;
    }
  }

  void pass_loose_hops(Branch& b, const Walk& w) const {
    const auto& hops = w.check.loose_hops;
    while (b.loose < hops.size() && !w.check.strict.count(b.loose) &&
           std::count(hops[b.loose].begin(), hops[b.loose].end(), node(b.at).id) != 0) {
      ++b.loose;
    }
  }

  bool step(Branch& b, const Arc& arc, Walk& w) const {
    const std::optional<i64> cost = w.check.metric == "te" ? arc.te : std::optional(arc.igp);
    if (!cost) {
      fail(w, b, "link to " + node(arc.to).id + " has no " + w.check.metric + " metric");
      return false;
    }
    auto strict = w.check.strict.find(b.loose);
    if (strict != w.check.strict.end() && node(b.at).id == strict->second.from &&
        arc.address == strict->second.address) {
      ++b.loose;
    }
    b.cost += *cost;
    b.at = arc.to;
    b.trail.push_back(arc.to);
    pass_loose_hops(b, w);
    return true;
  }

  static std::optional<i64> arc_cost(const Arc& arc, const std::string& metric) {
    const std::optional<i64> cost = metric == "te" ? arc.te : std::optional(arc.igp);
    if (cost && *cost < 0) return std::nullopt;
    return cost;
  }

  // Distances in `metric` from every node to the nearest start (`towards`), or from the nearest
  // start to every node; `d` holds each node's distance at the start (kUnreachable: not a start).
  // Links of negative cost are left out, as the IGP leaves them out.
  std::vector<i64> metric_distances(std::vector<i64> d, const std::string& metric,
                                    bool towards) const {
    using Item = std::pair<i64, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    for (std::size_t n = 0; n < d.size(); ++n) {
      if (d[n] != kUnreachable) queue.emplace(d[n], static_cast<int>(n));
    }
    auto relax = [&](int to, const Arc& arc, i64 dist) {
      const std::optional<i64> cost = arc_cost(arc, metric);
      i64& there = d[static_cast<std::size_t>(to)];
      if (!cost || dist + *cost >= there) return;
      there = dist + *cost;
      queue.emplace(there, to);
    };
    while (!queue.empty()) {
      auto [dist, v] = queue.top();
      queue.pop();
      if (dist != d[static_cast<std::size_t>(v)]) continue;
      if (towards) {
        for (auto [from, arc] : reverse_[static_cast<std::size_t>(v)]) {
          relax(from, node(from).arcs[arc], dist);
        }
      } else {
        for (const Arc& arc : node(v).arcs) relax(arc.to, arc, dist);
      }
    }
    return d;
  }

  // IGP distances of every node to the nearest of `targets`.
  const std::vector<i64>& distances_to(const std::vector<int>& targets) const {
    auto [it, fresh] = distances_.try_emplace(targets);
    if (!fresh) return it->second;
    std::vector<i64> start(nodes_.size(), kUnreachable);
    for (int t : targets) start[static_cast<std::size_t>(t)] = 0;
    it->second = metric_distances(std::move(start), "igp", true);
    return it->second;
  }

  // The advertisers of the prefix whose label `label` is in `reader`'s SRGB, or none.
  const std::vector<int>* decode(int reader, i32 label) const {
    const Router& r = node(reader);
    if (!r.base || !r.range) return nullptr;
    const i64 index = label - *r.base;
    if (index < 0 || index >= *r.range) return nullptr;
    auto it = prefixes_.find(static_cast<i32>(index));
    return it == prefixes_.end() ? nullptr : &it->second;
  }

  // One forwarding hop of a router: to a neighbour router, straight or across a chain of
  // pseudonodes.
  struct Hop {
    std::vector<const Arc*> arcs;
    i64 igp = 0;
    int to = -1;
  };

  // Every hop of `from`; a chain visits a pseudonode once.
  void hops(int from, Hop& so_far, std::vector<int>& chain, std::vector<Hop>& out) const {
    for (const Arc& a : node(from).arcs) {
      if (std::count(chain.begin(), chain.end(), a.to) != 0) continue;
      Hop next = so_far;
      next.arcs.push_back(&a);
      next.igp += a.igp;
      next.to = a.to;
      if (!node(a.to).pseudonode) {
        out.push_back(next);
        continue;
      }
      chain.push_back(a.to);
      hops(a.to, next, chain, out);
      chain.pop_back();
    }
  }
  std::vector<Hop> hops(int from) const {
    std::vector<Hop> out;
    Hop none;
    std::vector<int> chain{from};
    hops(from, none, chain, out);
    return out;
  }

  // The link whose global adjacency SID `label` is in `reader`'s SRGB, or none.
  const GlobalAdjacency* decode_global(int reader, i32 label) const {
    const Router& r = node(reader);
    if (!r.base || !r.range) return nullptr;
    const i64 index = label - *r.base;
    if (index < 0 || index >= *r.range) return nullptr;
    auto it = globals_.find(static_cast<i32>(index));
    return it == globals_.end() ? nullptr : &it->second.front();
  }

  // The headend's first label as a global adjacency SID, decoded as decode_first decodes prefix
  // labels: by a first hop on a shortest path towards the link's router, or one the check names.
  const GlobalAdjacency* decode_global_first(int headend, i32 label,
                                             const ForwardingCheck& c) const {
    const GlobalAdjacency* found = nullptr;
    for (const Hop& h : hops(headend)) {
      const GlobalAdjacency* g = decode_global(h.to, label);
      if (g == nullptr) continue;
      const bool named = std::count(c.first_hops.begin(), c.first_hops.end(), node(h.to).id) != 0;
      if (!named && !on_shortest_path(headend, h, distances_to({g->router}))) continue;
      if (found != nullptr && found != g) return nullptr;
      found = g;
    }
    return found;
  }

  bool on_shortest_path(int from, const Hop& h, const std::vector<i64>& d) const {
    const i64 there = d[static_cast<std::size_t>(h.to)];
    return there != kUnreachable && h.igp + there == d[static_cast<std::size_t>(from)];
  }

  // The headend's first label: decoded by one of its first hops that lies on a shortest path
  // towards the decoded prefix, or by one the check names. Null when none does, or when two
  // decode it differently.
  const std::vector<int>* decode_first(int headend, i32 label, const ForwardingCheck& c) const {
    const std::vector<int>* found = nullptr;
    for (const Hop& h : hops(headend)) {
      const std::vector<int>* targets = decode(h.to, label);
      if (targets == nullptr) continue;
      const bool named = std::count(c.first_hops.begin(), c.first_hops.end(), node(h.to).id) != 0;
      if (!named && !on_shortest_path(headend, h, distances_to(*targets))) continue;
      if (found != nullptr && *found != *targets) return nullptr;
      found = targets;
    }
    return found;
  }

  void run(Branch b, Walk& w) const {
    if (!w.out.ok()) return;
    if (++w.steps > kMaxSteps) return fail(w, b, "too many branches");
    if (b.pos == w.list.size()) {
      if (w.reached == nullptr) return finish(b, w);
      w.reached->push_back(b);
      return;
    }
    const SidSubObject& sid = w.list[b.pos];
    if (const AdjSidSubObject* adj = sid.as_adj()) return adjacency(b, adj->sid_value, w);
    const i32 label = sid.as_prefix()->sid_value;
    const bool first = !w.resumed && b.pos == 0 && b.trail.size() == 1;
    const std::vector<int>* targets =
        first ? decode_first(b.at, label, w.check) : decode(b.at, label);
    if (targets == nullptr) {
      return fail(w, b,
                  "prefix label " + std::to_string(label) + " means nothing to " + node(b.at).id +
                      (first ? "'s first hops" : ""));
    }
    const std::vector<i64>& d = distances_to(*targets);
    if (d[static_cast<std::size_t>(b.at)] == kUnreachable) {
      return fail(w, b, "no route for label " + std::to_string(label));
    }
    follow(b, *targets, d, w);
  }

  // Every equal-cost next hop towards the prefix, until a router that advertises it pops it; or
  // towards the router of a global adjacency SID, which sends it over its link.
  void follow(const Branch& b, const std::vector<int>& targets, const std::vector<i64>& d, Walk& w,
              const GlobalAdjacency* then = nullptr) const {
    if (!w.out.ok()) return;
    if (std::count(targets.begin(), targets.end(), b.at) != 0) {
      if (then != nullptr) return over_global(b, *then, w);
      Branch next = b;
      ++next.pos;
      return run(next, w);
    }
    if (b.trail.size() > kMaxHops) return fail(w, b, "loops");
    bool moved = false;
    for (const Hop& h : hops(b.at)) {
      if (!on_shortest_path(b.at, h, d)) continue;
      Branch next = b;
      for (const Arc* a : h.arcs) {
        if (!step(next, *a, w)) return;
      }
      moved = true;
      follow(next, targets, d, w, then);
    }
    if (!moved) fail(w, b, "no next hop");
  }

  void adjacency(Branch b, i32 label, Walk& w) const {
    const Router& owner = node(b.at);
    std::vector<std::pair<const Arc*, const Arc*>> matches;  // the link, and the LAN's exit
    for (const Arc& a : owner.arcs) {
      if (std::count(a.adj.begin(), a.adj.end(), label) != 0) matches.emplace_back(&a, nullptr);
      for (const auto& [sid, neighbor] : a.lan_adj) {
        if (sid != label) continue;
        for (const Arc& out : node(a.to).arcs) {
          if (!node(out.to).pseudonode && same_router(node(out.to).id, neighbor)) {
            matches.emplace_back(&a, &out);
          }
        }
      }
    }
    const std::string what = "adjacency label " + std::to_string(label) + " of " + owner.id;
    if (matches.empty()) {
      const bool first = !w.resumed && b.pos == 0 && b.trail.size() == 1;
      const GlobalAdjacency* g =
          first ? decode_global_first(b.at, label, w.check) : decode_global(b.at, label);
      if (g == nullptr) return fail(w, b, what + " unknown");
      const std::vector<int> router{g->router};
      const std::vector<i64>& d = distances_to(router);
      if (d[static_cast<std::size_t>(b.at)] == kUnreachable) {
        return fail(w, b, "no route for label " + std::to_string(label));
      }
      return follow(b, router, d, w, g);
    }
    if (matches.size() != 1) return fail(w, b, what + " ambiguous");
    if (!step(b, *matches[0].first, w)) return;
    if (matches[0].second != nullptr && !step(b, *matches[0].second, w)) return;
    if (node(b.at).pseudonode) return fail(w, b, what + " ends at a pseudonode");
    ++b.pos;
    run(b, w);
  }

  // At the router of a global adjacency SID: over its link, and out of a LAN to the neighbour.
  void over_global(Branch b, const GlobalAdjacency& g, Walk& w) const {
    const Arc& arc = node(g.router).arcs[g.arc];
    const std::string what = "global adjacency label of " + node(g.router).id;
    if (!step(b, arc, w)) return;
    if (!g.neighbor.empty()) {
      const Arc* exit = nullptr;
      for (const Arc& out : node(arc.to).arcs) {
        if (!node(out.to).pseudonode && same_router(node(out.to).id, g.neighbor)) exit = &out;
      }
      if (exit == nullptr) return fail(w, b, what + ": no neighbour " + g.neighbor);
      if (!step(b, *exit, w)) return;
    }
    if (node(b.at).pseudonode) return fail(w, b, what + " ends at a pseudonode");
    ++b.pos;
    run(b, w);
  }

  // A LAN adjacency names its neighbour by system id (IS-IS, without the pseudonode byte) or by
  // router id (OSPF).
  static bool same_router(const std::string& id, const std::string& neighbor) {
    constexpr std::size_t kSystemId = 14;
    if (id.size() >= kSystemId && neighbor.size() >= kSystemId) {
      return id.compare(0, kSystemId, neighbor, 0, kSystemId) == 0;
    }
    return id == neighbor;
  }

  void finish(const Branch& b, Walk& w) const {
    const ForwardingCheck& c = w.check;
    if (node(b.at).id != c.endpoint) return fail(w, b, "ends off the endpoint " + c.endpoint);
    if (b.loose < c.loose_hops.size()) {
      return fail(w, b, "misses loose hop " + std::to_string(b.loose + 1));
    }
    if (c.cost && b.cost != *c.cost) {
      return fail(w, b, "costs " + std::to_string(b.cost) + ", not " + std::to_string(*c.cost));
    }
    w.out.costs.push_back(b.cost);
  }

  // Per waypoints passed, the cheapest cost from each node through the remaining waypoints to
  // `end`, over any links: no list can do better.
  std::vector<std::vector<i64>> remaining_costs(const ForwardingCheck& c, int end) const {
    std::vector<std::vector<i64>> bound(c.loose_hops.size() + 1);
    std::vector<i64> start(nodes_.size(), kUnreachable);
    start[static_cast<std::size_t>(end)] = 0;
    bound.back() = metric_distances(std::move(start), c.metric, true);
    for (std::size_t k = c.loose_hops.size(); k-- > 0;) {
      start.assign(nodes_.size(), kUnreachable);
      for (const std::string& id : c.loose_hops[k]) {
        if (const int n = find(id); n >= 0) {
          start[static_cast<std::size_t>(n)] = bound[k + 1][static_cast<std::size_t>(n)];
        }
      }
      bound[k] = metric_distances(std::move(start), c.metric, true);
    }
    return bound;
  }

  bool may_arrive(const State& s, const std::vector<std::vector<i64>>& bound,
                  const ForwardingCheck& c) const {
    for (const auto& [at, cost, passed] : s) {
      const i64 rest = bound[passed][static_cast<std::size_t>(at)];
      if (rest == kUnreachable || (c.cost && cost + rest > *c.cost)) return false;
    }
    return true;
  }

  // The check finish() makes, on every branch of a state.
  static bool arrived(const State& s, int end, const ForwardingCheck& c) {
    for (const auto& [at, cost, passed] : s) {
      if (at != end || passed < c.loose_hops.size() || (c.cost && cost != *c.cost)) return false;
    }
    return true;
  }

  // The labels worth trying at a state, prefix labels first, each in ascending order.
  SidList candidates(const State& s, bool first) const {
    std::set<int> readers;
    std::set<i32> prefix, adjacency;
    for (const auto& [at, cost, passed] : s) {
      if (first) {
        for (const Hop& h : hops(at)) readers.insert(h.to);
      } else {
        readers.insert(at);
      }
      for (const Arc& a : node(at).arcs) {
        adjacency.insert(a.adj.begin(), a.adj.end());
        for (const auto& [sid, neighbor] : a.lan_adj) adjacency.insert(sid);
      }
    }
    for (int r : readers) {
      const Router& reader = node(r);
      if (!reader.base || !reader.range) continue;
      for (const auto& [index, owners] : prefixes_) {
        if (index < *reader.range) prefix.insert(static_cast<i32>(*reader.base + index));
      }
      for (const auto& [index, links] : globals_) {
        if (index < *reader.range) adjacency.insert(static_cast<i32>(*reader.base + index));
      }
    }
    SidList out;
    for (i32 label : prefix) out.push_back({PrefixSidSubObject{"ipv4", label, ""}});
    for (i32 label : adjacency) out.push_back({AdjSidSubObject{"ipv4", label, "", ""}});
    return out;
  }

  // The state one more label leads to; none when a branch fails on it.
  std::optional<State> advance(const State& s, bool first, const SidSubObject& label,
                               const ForwardingCheck& check) const {
    const SidList list{label};
    std::vector<Branch> reached;
    Walk w{list, check, {}, 0, !first, &reached};
    for (const auto& [at, cost, passed] : s) {
      Branch b;
      b.at = at;
      b.cost = cost;
      b.loose = passed;
      b.trail.push_back(at);
      run(b, w);
      if (!w.out.ok()) return std::nullopt;
    }
    State next;
    for (const Branch& b : reached) next.push_back(key(b));
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    return next;
  }

  std::vector<Router> nodes_;
  std::map<std::string, int> index_;
  std::map<i32, std::vector<int>> prefixes_;
  std::map<i32, std::vector<GlobalAdjacency>> globals_;  // by index: the link it names
  mutable std::map<std::vector<int>, std::vector<i64>> distances_;
  std::vector<std::vector<std::pair<int, std::size_t>>> reverse_;  // to a node: (from, its arc)
};

}  // namespace qv::test
