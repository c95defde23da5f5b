#include "calc/forwarding_check.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "calc/segment_lists.h"
#include "path/link_lookups.h"
#include "path/node_attributes.h"
#include "path/spf.h"
#include "path/spf_domain.h"

namespace qv {

namespace {

const std::vector<std::string> kCheckNoExclusions;

// A LAN pseudonode as the shortest-path runs see it.
bool lan_node(const CompiledView& view, u32 node, bool isis) {
  const std::uint8_t flags = view.node_flags[node];
  return (flags & CompiledView::kPseudonode) || (!isis && (flags & CompiledView::kHasD));
}

// Marks the nodes on the run's equal-cost branches towards `targets` and lists them in
// `on_branches`.
void mark_branches(const SpfRun& run, const std::vector<u32>& targets,
                   std::vector<std::uint8_t>& marked, std::vector<u32>& on_branches) {
  for (u32 o : targets) {
    if (!marked[o]) {
      marked[o] = 1;
      on_branches.push_back(o);
    }
  }
  for (std::size_t i = 0; i < on_branches.size(); ++i) {
    for (const PredEntry& e : run.preds_of(on_branches[i])) {
      if (!marked[e.node]) {
        marked[e.node] = 1;
        on_branches.push_back(e.node);
      }
    }
  }
}

// Hands `router` each router the branches listed in `on_branches` reach first from `head`, beyond
// any LANs, until it answers false. Marks what it meets in `seen` and lists it in `seen_nodes`.
template <class Router>
void for_each_first_router(const SpfRun& run, u32 head, bool isis,
                           const std::vector<u32>& on_branches, std::vector<std::uint8_t>& seen,
                           std::vector<u32>& seen_nodes, Router&& router) {
  std::vector<u32> from{head};
  for (std::size_t i = 0; i < from.size(); ++i) {
    for (u32 v : on_branches) {
      if (seen[v] || v == head) continue;
      for (const PredEntry& e : run.preds_of(v)) {
        if (e.node != from[i]) continue;
        seen[v] = 1;
        seen_nodes.push_back(v);
        if (lan_node(*run.view, v, isis)) {
          from.push_back(v);
        } else if (!router(v)) {
          return;
        }
        break;
      }
    }
  }
}

}  // namespace

std::vector<std::unique_ptr<ForwardingCheck::PrefixScratch>>& ForwardingCheck::scratch_pool() {
  static std::vector<std::unique_ptr<PrefixScratch>> pool;
  return pool;
}

ForwardingCheck::~ForwardingCheck() { scratch_pool().push_back(std::move(scratch_)); }

ForwardingCheck::ForwardingCheck(const HeadendStruct& headend, i32 topology_id,
                                 const EndpointDict& endpoint, const TopologyDatabase& topologies,
                                 SpfCacheTable& spf_cache, const CandidatePath* candidate_path,
                                 bool headend_reads_first)
    : headend_(headend),
      topology_id_(topology_id),
      endpoint_(endpoint),
      topologies_(topologies),
      spf_cache_(spf_cache),
      cp_(candidate_path),
      headend_reads_first_(headend_reads_first) {
  auto& pool = scratch_pool();
  if (pool.empty()) {
    scratch_ = std::make_unique<PrefixScratch>();
  } else {
    scratch_ = std::move(pool.back());
    pool.pop_back();
  }
  auto topology = topologies.find(topology_id);
  if (topology == topologies.end()) return;
  const std::optional<SpfDomain> domain = choose_spf_domain(endpoint, headend.level);
  if (!domain) return;
  // The headend's run fixes the view; every later run must share it.
  auto cached = spf_cache.find(topology_id);
  if (cached != spf_cache.end()) {
    auto entry = cached->second.find(headend.node_id);
    if (entry != cached->second.end() && entry->second.protocol == domain_protocol(*domain) &&
        entry->second.level == domain_word(*domain)) {
      base_ = entry_run(entry->second, topologies, topology_id, headend.node_id);
    }
  }
  if (!base_) {
    base_ = shortest_path_run(headend, endpoint, topology_id, topologies, nullptr,
                              kCheckNoExclusions, kCheckNoExclusions, nullptr, nullptr, nullptr);
  }
  if (!base_) return;
  const i32 head = base_->index_of(headend.node_id);
  const i32 end = base_->index_of(endpoint.endpoint);
  if (head < 0 || end < 0) return;
  head_ = static_cast<u32>(head);
  end_ = static_cast<u32>(end);
  runs_.emplace(head_, base_);

  if (cp_ && cp_->path_option && *cp_->path_option != "dynamic" && cp_->explicit_path_indexes) {
    const Topology& t = topology->second;
    const PrefixTable& prefixes = headend.protocol == "isis" ? t.isis_prefixes : t.ospf_prefixes;
    for (const ExplicitPathIndex& hop : *cp_->explicit_path_indexes) {
      if (!hop.index_type || *hop.index_type != "loose" || !hop.ip_address) continue;
      std::vector<u32> nodes;
      // Looked up as the explicit path looks its hops up.
      if (auto p = prefixes.find(*hop.ip_address); p != prefixes.end()) {
        for (const IgpPrefix& advert : p->second) {
          const i32 i = base_->index_of(advert.igp_router_id);
          if (i >= 0) nodes.push_back(static_cast<u32>(i));
        }
      }
      // A hop this domain cannot see is not checked.
      if (!nodes.empty()) loose_.push_back(std::move(nodes));
    }
  }
  usable_ = true;
}

const SpfRun* ForwardingCheck::run_from(u32 node) {
  auto known = runs_.find(node);
  if (known != runs_.end()) return known->second.get();
  const std::string name(base_->name(node));
  std::shared_ptr<const SpfRun> run;
  auto cached = spf_cache_.find(topology_id_);
  if (cached != spf_cache_.end()) {
    auto entry = cached->second.find(name);
    if (entry != cached->second.end()) {
      run = entry_run(entry->second, topologies_, topology_id_, name);
      if (run && run->view != base_->view) run = nullptr;
    }
  }
  if (!run) {
    const HeadendStruct from{name, headend_.protocol, headend_.level};
    run = shortest_path_run(from, endpoint_, topology_id_, topologies_, nullptr, kCheckNoExclusions,
                            kCheckNoExclusions, nullptr, nullptr, nullptr);
    if (run && run->view != base_->view) run = nullptr;
  }
  const SpfRun* out = run.get();
  runs_.emplace(node, std::move(run));
  return out;
}

std::optional<i64> ForwardingCheck::cost_of(u32 from, const IgpLink& link) const {
  // A LAN's links away from its pseudonode cost nothing, as in the shortest-path runs.
  if (lan_node(*base_->view, from, headend_.protocol == "isis")) return 0;
  const std::string metric = cp_ && cp_->metric ? *cp_->metric : "igp";
  if (metric == "hop-count") return 1;
  if (!link.bgp_ls_attributes) return std::nullopt;
  const auto& a = *link.bgp_ls_attributes;
  if (metric == "te") {
    // A multi-topology link takes its TE metric from a companion link: not judged here.
    if (endpoint_.mt_id || !a.te_default_metric) return std::nullopt;
    return *a.te_default_metric;
  }
  if (!a.igp_metric) return std::nullopt;
  return *a.igp_metric;
}

u32 ForwardingCheck::advance(u32 loose, u32 node) const {
  while (loose < loose_.size() &&
         std::find(loose_[loose].begin(), loose_[loose].end(), node) != loose_[loose].end()) {
    ++loose;
  }
  return loose;
}

ForwardingCheck::Step ForwardingCheck::carry_prefix(const At& at, const PrefixSidSubObject& sid,
                                                    bool first, std::set<At>& out) {
  const Topology& t = topologies_.at(topology_id_);
  const PrefixTable& prefixes = headend_.protocol == "isis" ? t.isis_prefixes : t.ospf_prefixes;
  auto p = prefixes.find(sid.prefix);
  if (p == prefixes.end()) return Step::kUnknown;
  std::optional<i64> index;
  std::vector<u32> owners;
  for (const IgpPrefix& advert : p->second) {
    if (!advert.bgp_ls_attributes || !advert.bgp_ls_attributes->prefix_sid) continue;
    if (!index) index = advert.bgp_ls_attributes->prefix_sid->prefix_sid;
    const i32 i = base_->index_of(advert.igp_router_id);
    if (i >= 0) owners.push_back(static_cast<u32>(i));
  }
  if (!index || owners.empty()) return Step::kUnknown;
  const SpfRun* run = run_from(at.node);
  if (!run) return Step::kUnknown;

  i32 nearest = kUnreachable;
  for (u32 o : owners) nearest = std::min(nearest, run->dist[o]);
  if (nearest == kUnreachable) return Step::kFails;
  std::vector<u32> targets;
  for (u32 o : owners) {
    if (run->dist[o] == nearest) targets.push_back(o);
  }

  // The nodes on the equal-cost branches towards the targets.
  const u32 n = base_->view->node_count();
  if (scratch_->marked.size() < n) {
    scratch_->marked.resize(n, 0);
    scratch_->visiting.resize(n, 0);
    scratch_->seen.resize(n, 0);
    scratch_->known.resize(n, 0);
    scratch_->states.resize(n);
  }
  std::vector<u32> on_branches;
  std::vector<u32> seen_nodes;
  std::vector<u32> known_nodes;
  // Clears the scratch on every way out.
  struct Clear {
    ForwardingCheck& c;
    std::vector<u32>& on_branches;
    std::vector<u32>& seen_nodes;
    std::vector<u32>& known_nodes;
    ~Clear() {
      for (u32 v : on_branches) c.scratch_->marked[v] = 0;
      for (u32 v : seen_nodes) c.scratch_->seen[v] = 0;
      for (u32 v : known_nodes) {
        c.scratch_->known[v] = 0;
        c.scratch_->states[v].clear();
      }
    }
  } clear{*this, on_branches, seen_nodes, known_nodes};
  std::vector<std::uint8_t>& marked = scratch_->marked;
  mark_branches(*run, targets, marked, on_branches);

  // The router that decodes the label: the node itself, or for the headend's first label any of
  // its first hops (beyond a LAN, the routers past it).
  auto decodes = [&](const std::string& reader) {
    const auto [base, range] = get_node_srgb(reader, headend_.protocol, topology_id_, topologies_);
    return base && range && *index >= 0 && *index < *range &&
           i64{*base} + *index == i64{sid.sid_value};
  };
  if (first && !headend_reads_first_ && at.node == head_) {
    bool any = false;
    for_each_first_router(*run, at.node, headend_.protocol == "isis", on_branches, scratch_->seen,
                          seen_nodes, [&](u32 v) {
                            any = decodes(std::string(base_->name(v)));
                            return !any;
                          });
    if (!any) return Step::kFails;
  } else if (!decodes(std::string(base_->name(at.node)))) {
    return Step::kFails;
  }

  // Costs and loose hops over every branch, from the reading node on.
  using Reached = std::vector<std::pair<i64, u32>>;
  bool unknown = false;
  std::function<const Reached&(u32)> reach = [&](u32 v) -> const Reached& {
    if (scratch_->known[v]) return scratch_->states[v];
    Reached mine;
    if (v == at.node) {
      mine.emplace_back(0, at.loose);
    } else if (scratch_->visiting[v]) {
      unknown = true;  // a cycle of zero-cost links
    } else {
      scratch_->visiting[v] = 1;
      for (const PredEntry& e : run->preds_of(v)) {
        if (!marked[e.node] || unknown) continue;
        const std::optional<i64> c = cost_of(e.node, run->link(e.link));
        if (!c) {
          unknown = true;
          break;
        }
        for (const auto& [cost, loose] : reach(e.node)) {
          mine.emplace_back(cost + *c, advance(loose, v));
        }
      }
      scratch_->visiting[v] = 0;
      std::sort(mine.begin(), mine.end());
      mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    }
    if (!scratch_->known[v]) {
      scratch_->known[v] = 1;
      known_nodes.push_back(v);
    }
    return scratch_->states[v] = std::move(mine);
  };
  for (u32 o : targets) {
    const Reached& got = reach(o);
    if (unknown) return Step::kUnknown;
    for (const auto& [cost, loose] : got) out.insert(At{o, at.cost + cost, loose});
  }
  return Step::kOk;
}

ForwardingCheck::Step ForwardingCheck::carry_adj(const At& at, const AdjSidSubObject& sid,
                                                 i32 toward, std::set<At>& out) {
  const Topology& t = topologies_.at(topology_id_);
  const bool isis = headend_.protocol == "isis";
  // A global adjacency label is an index in the node's SRGB.
  std::optional<std::optional<i32>> srgb_base;
  auto base = [&]() -> std::optional<i32> {
    if (!srgb_base) {
      srgb_base = get_node_srgb(std::string(base_->name(at.node)), headend_.protocol, topology_id_,
                                topologies_)
                      .first;
    }
    return *srgb_base;
  };
  // The node's links towards the step's next node first: a router may have many links, and the
  // label is nearly always one of those.
  const CompiledView& view = *base_->view;
  if (toward >= 0) {
    for (u32 k = view.first_link[at.node]; k < view.first_link[at.node + 1]; ++k) {
      if (view.target[k] != toward) continue;
      const Step step = carry_over(at, sid, *view.links[k], isis, base, out);
      if (step != Step::kUnknown) return step;
    }
  }
  const LinkTable& links = isis ? t.isis_links : t.ospf_links;
  auto own = links.find(std::string(base_->name(at.node)));
  if (own == links.end()) return Step::kUnknown;
  for (const IgpLink& link : own->second) {
    const Step step = carry_over(at, sid, link, isis, base, out);
    if (step != Step::kUnknown) return step;
  }
  return Step::kUnknown;
}

ForwardingCheck::Step ForwardingCheck::carry_over(const At& at, const AdjSidSubObject& sid,
                                                  const IgpLink& link, bool isis,
                                                  const std::function<std::optional<i32>()>& base,
                                                  std::set<At>& out) {
  if (!link.bgp_ls_attributes) return Step::kUnknown;
  const i32 far = base_->index_of(link.remote_igp_router_id);
  if (far >= 0 && lan_node(*base_->view, static_cast<u32>(far), isis)) {
    // A LAN adjacency: into the LAN and on to the neighbour it names.
    const auto& lan_sids = link.bgp_ls_attributes->lan_adj_sids;
    if (!lan_sids) return Step::kUnknown;
    for (const LanAdjSid& l : *lan_sids) {
      if (l.lan_adj_sid != sid.sid_value) continue;
      auto got = isis ? get_isis_lan_adj_sid(link, sid.af, l.neighbor_router_id, false)
                      : get_ospf_lan_adj_sid(link, l.neighbor_router_id, false);
      if (!got || !(*got == sid)) continue;
      const i32 to = base_->index_of(l.neighbor_router_id);
      const std::optional<i64> c = cost_of(at.node, link);
      if (to < 0 || !c) return Step::kUnknown;
      const u32 t = static_cast<u32>(to);
      out.insert(At{t, at.cost + *c, advance(advance(at.loose, static_cast<u32>(far)), t)});
      return Step::kOk;
    }
    return Step::kUnknown;
  }
  // Only a link that carries the label's value, as a local or a global SID, can match.
  if (!link.bgp_ls_attributes->adj_sids) return Step::kUnknown;
  bool local_value = false, global_value = false;
  for (const AdjSid& a : *link.bgp_ls_attributes->adj_sids) {
    local_value = local_value || a.adj_sid == sid.sid_value;
    global_value = global_value || a.adj_sid < sid.sid_value;
  }
  std::optional<i32> b;
  if (!local_value && global_value) {
    b = base();
    global_value = false;
    for (const AdjSid& a : *link.bgp_ls_attributes->adj_sids) {
      global_value = global_value || (b && i64{a.adj_sid} + *b == i64{sid.sid_value});
    }
  }
  if (!local_value && !global_value) return Step::kUnknown;
  auto local = isis ? get_isis_adj_sid(link, sid.af, false) : get_ospf_adj_sid(link, false);
  bool match = local && *local == sid;
  if (!match && !b) b = base();
  if (!match && b) {
    auto global = isis ? get_isis_adj_sid(link, sid.af, true) : get_ospf_adj_sid(link, true);
    match = global && global->local_ip == sid.local_ip && global->remote_ip == sid.remote_ip &&
            i64{global->sid_value} + *b == i64{sid.sid_value};
  }
  if (!match) return Step::kUnknown;
  const std::optional<i64> c = cost_of(at.node, link);
  if (far < 0 || !c) return Step::kUnknown;
  const u32 f = static_cast<u32>(far);
  out.insert(At{f, at.cost + *c, advance(at.loose, f)});
  return Step::kOk;
}

ForwardingCheck::Step ForwardingCheck::carry(const At& at, const SidSubObject& sid, bool first,
                                             i32 toward, std::set<At>& out) {
  if (const PrefixSidSubObject* p = sid.as_prefix()) return carry_prefix(at, *p, first, out);
  if (const AdjSidSubObject* a = sid.as_adj()) return carry_adj(at, *a, toward, out);
  return Step::kUnknown;
}

const std::pair<ForwardingCheck::Step, std::set<ForwardingCheck::At>>& ForwardingCheck::moved(
    u32 node, u32 loose, const SidSubObject& sid, bool first, i32 toward) {
  // The same label from the same place goes the same way; only the cost so far differs.
  const PrefixSidSubObject* p = sid.as_prefix();
  const AdjSidSubObject* a = sid.as_adj();
  std::vector<Moved>& slot = memo_[MemoKey{node, loose, first,
                                           p   ? p->sid_value
                                           : a ? a->sid_value
                                               : 0}];
  for (const Moved& m : slot) {
    if (m.sid == &sid || *m.sid == sid) return m.result;
  }
  std::set<At> out;
  const Step step = carry(At{node, 0, loose}, sid, first, toward, out);
  slot.push_back(Moved{&sid, {step, std::move(out)}});
  return slot.back().result;
}

bool ForwardingCheck::arrived(const std::set<At>& packets, i32 metric) const {
  for (const At& at : packets) {
    if (at.node != end_ || at.cost != metric || at.loose != loose_.size()) return false;
  }
  return true;
}

bool ForwardingCheck::forwards(const SidList& list, i32 metric) {
  if (!usable_) return true;
  std::set<At> packets{At{head_, 0, advance(0, head_)}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::set<At> next;
    for (const At& at : packets) {
      const auto& [step, out] = moved(at.node, at.loose, list[i], i == 0, -1);
      if (step == Step::kFails) return false;
      if (step == Step::kUnknown) return true;
      for (const At& m : out) next.insert(At{m.node, m.cost + at.cost, m.loose});
    }
    packets = std::move(next);
  }
  return !packets.empty() && arrived(packets, metric);
}

std::vector<SidList> ForwardingCheck::forwarding_lists(std::vector<SidList> lists, i32 metric) {
  if (!usable_) return lists;
  memo_.clear();  // it points into the lists checked before
  std::vector<SidList> out;
  for (SidList& list : lists) {
    if (forwards(list, metric)) out.push_back(std::move(list));
  }
  memo_.clear();
  return out;
}

std::optional<std::pair<i32, i32>> ForwardingCheck::first_hop_srgb(const std::string& node) {
  if (!usable_) return std::nullopt;
  const i32 target = base_->index_of(node);
  if (target < 0 || base_->dist[static_cast<u32>(target)] == kUnreachable) return std::nullopt;
  const u32 n = base_->view->node_count();
  std::vector<std::uint8_t> marked(n, 0), seen(n, 0);
  std::vector<u32> on_branches, seen_nodes;
  mark_branches(*base_, {static_cast<u32>(target)}, marked, on_branches);
  std::optional<std::pair<i32, i32>> shared;
  bool agree = true;
  for_each_first_router(
      *base_, head_, headend_.protocol == "isis", on_branches, seen, seen_nodes, [&](u32 v) {
        const auto [base, range] = get_node_srgb(std::string(base_->name(v)), headend_.protocol,
                                                 topology_id_, topologies_);
        agree = base && range && (!shared || *shared == std::pair{*base, *range});
        if (agree) shared = std::pair{*base, *range};
        return agree;
      });
  if (!agree) return std::nullopt;
  return shared;
}

bool ForwardingCheck::forwards_all(const std::optional<SidStructure>& sid_structure, i32 metric) {
  if (!usable_ || !sid_structure) return true;
  memo_.clear();  // it points into the structure checked before
  const SidStructure& sids = *sid_structure;
  const std::string& head = headend_.node_id;
  const std::string& end = endpoint_.endpoint;
  if (head == end || !sids.count(head)) return true;

  // The structure's nodes by number (the endpoint is the last), each step as (to, SIDs).
  struct Stop {
    const std::string* name;
    std::vector<std::pair<u32, const std::vector<SidSubObject>*>> steps;
  };
  std::vector<Stop> nodes;
  nodes.reserve(sids.size() + 1);
  std::unordered_map<std::string_view, u32> number;
  number.reserve(sids.size() + 1);
  for (const auto& [name, targets] : sids) {
    number.emplace(name, static_cast<u32>(nodes.size()));
    nodes.push_back({&name, {}});
  }
  const u32 last = static_cast<u32>(nodes.size());
  nodes.push_back({&end, {}});
  {
    u32 i = 0;
    for (const auto& [name, targets] : sids) {
      for (const auto& [k, alternatives] : targets) {
        // A next node without steps of its own ends no list.
        if (k == end) {
          nodes[i].steps.emplace_back(last, &alternatives);
        } else if (auto n = number.find(k); n != number.end()) {
          nodes[i].steps.emplace_back(n->second, &alternatives);
        }
      }
      ++i;
    }
  }
  const u32 start = number.at(head);

  // An order where every step goes forward; the lists of a structure with a cycle are checked
  // one by one.
  std::vector<u32> order;
  std::vector<std::uint8_t> mark(nodes.size(), 0);  // 1 on the route, 2 done
  std::vector<std::pair<u32, std::size_t>> stack{{start, 0}};
  mark[start] = 1;
  while (!stack.empty()) {
    auto& [n, next] = stack.back();
    if (next == nodes[n].steps.size()) {
      mark[n] = 2;
      order.push_back(n);
      stack.pop_back();
      continue;
    }
    const u32 k = nodes[n].steps[next++].first;
    if (k == last || mark[k] == 2) continue;
    if (mark[k] == 1) {
      for (const SidList& list : generate_segment_lists(head, end, sid_structure)) {
        if (!forwards(list, metric)) return false;
      }
      return true;
    }
    mark[k] = 1;
    stack.emplace_back(k, 0);
  }
  std::reverse(order.begin(), order.end());

  // Where the packets of every route stand at each of its nodes.
  std::vector<std::set<At>> at(nodes.size());
  at[start].insert(At{head_, 0, advance(0, head_)});
  for (const u32 n : order) {
    if (at[n].empty()) continue;
    for (const auto& [k, alternatives] : nodes[n].steps) {
      const i32 toward = base_->index_of(*nodes[k].name);
      for (const SidSubObject& sid : *alternatives) {
        for (const At& a : at[n]) {
          const auto& [step, out] = moved(a.node, a.loose, sid, n == start, toward);
          if (step == Step::kFails) return false;
          if (step == Step::kUnknown) continue;
          for (const At& m : out) at[k].insert(At{m.node, m.cost + a.cost, m.loose});
        }
      }
    }
  }
  return arrived(at[last], metric);
}

}  // namespace qv
