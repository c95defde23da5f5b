#include "calc/segment_join_reference.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <span>
#include <utility>

#include "calc/forwarding_check.h"
#include "calc/record_limit.h"
#include "calc/segment_lists.h"
#include "calc/sid_path.h"
#include "calc/sid_walk.h"
#include "path/spf_run.h"

namespace qv::segment_join_reference {

namespace {

// Where a leg's walks fail on all its equal-cost branches at once, this many single branches are
// tried; a branch is at most this long.
constexpr std::size_t kBranchesTried = 16;
constexpr std::size_t kChainLimit = 255;

// One leg walked: its lists from its start to its end, its structures and next hops.
struct WalkedLeg {
  std::vector<SidList> lists;
  SlStructure sl;
  SidStructure sid;
  NexthopMap nexthops;
};

// A leg's structures walked as a whole path is, checked to forward from its start to its end.
std::optional<WalkedLeg> walk_whole_leg(const Leg& leg, const HeadendStruct& headend,
                                        i32 topology_id, const EndpointDict& endpoint,
                                        const TopologyDatabase& topologies,
                                        SpfCacheTable& spf_cache, const CandidatePath& metric_only,
                                        bool reads_first, LogSink& log) {
  const ResolvedPath path = leg_path(leg.from, leg.to, leg.cost, leg.run, leg.strict);
  if (!path.found) return std::nullopt;
  const HeadendStruct from{leg.from, headend.protocol, headend.level};
  EndpointDict to = endpoint;
  to.endpoint = leg.to;
  StructureWalk walk(from, topology_id, to, topologies, spf_cache, path, reads_first);
  ForwardingCheck check(from, topology_id, to, topologies, spf_cache, &metric_only, reads_first);
  FirstLabelSrgb first_label;
  if (!reads_first) {
    first_label = [&check](const std::string& node) { return check.first_hop_srgb(node); };
  }
  auto forwards = [&](const Walked& w) { return check.forwards_all(w.sid, leg.cost); };
  HeldLines quiet(log, false);
  std::optional<Walked> walked = walk_forwarding(walk, false, first_label, forwards, quiet);
  if (!walked) walked = walk_forwarding(walk, true, first_label, forwards, quiet);
  if (!walked) return std::nullopt;
  WalkedLeg out;
  ListBudget budget(kPolicyRecordLimit);
  out.lists = generate_unique_segment_lists(leg.from, leg.to, walked->sid, budget);
  if (budget.exceeded() || out.lists.empty()) return std::nullopt;
  out.sl = std::move(walked->sl);
  out.sid = std::move(*walked->sid);
  out.nexthops = path.nexthops();
  return out;
}

// The single shortest branches of a leg's run, one predecessor chosen at every node, the first
// choices first; at most `cap` of them.
std::vector<Leg> single_branches(const Leg& leg, std::size_t cap) {
  std::vector<Leg> out;
  if (!leg.run) return out;
  const SpfRun& run = *leg.run;
  const i32 to = run.view->find(leg.to);
  const i32 from = run.view->find(leg.from);
  if (to < 0 || from < 0) return out;
  // Depth-first back from the end: the chain so far, and at each node the next predecessor to try.
  struct Frame {
    u32 node;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{static_cast<u32>(to)}};
  std::vector<std::uint8_t> on_chain(run.view->node_count(), 0);
  on_chain[static_cast<u32>(to)] = 1;
  while (!stack.empty() && out.size() < cap) {
    Frame& top = stack.back();
    if (top.node == static_cast<u32>(from)) {
      Leg branch{leg.from, leg.to, leg.cost, nullptr, {}};
      for (std::size_t i = stack.size() - 1; i > 0; --i) {
        const u32 node = stack[i - 1].node;
        const PredEntry& e = run.preds_of(node)[stack[i - 1].next - 1];
        branch.strict[std::string(run.name(node))] = {
            {std::string(run.name(e.node)), run.link(e.link)}};
      }
      out.push_back(std::move(branch));
      on_chain[top.node] = 0;
      stack.pop_back();
      continue;
    }
    const std::span<const PredEntry> preds = run.preds_of(top.node);
    if (top.next == preds.size() || stack.size() > kChainLimit) {
      on_chain[top.node] = 0;
      stack.pop_back();
      continue;
    }
    const u32 p = preds[top.next++].node;
    if (on_chain[p]) continue;
    on_chain[p] = 1;
    stack.push_back({p});
  }
  return out;
}

// The leg whole; where none of its walks gives lists that forward, one shortest branch of it.
std::optional<WalkedLeg> walk_leg(const Leg& leg, const HeadendStruct& headend, i32 topology_id,
                                  const EndpointDict& endpoint, const TopologyDatabase& topologies,
                                  SpfCacheTable& spf_cache, const CandidatePath& metric_only,
                                  bool reads_first, LogSink& log) {
  if (auto whole = walk_whole_leg(leg, headend, topology_id, endpoint, topologies, spf_cache,
                                  metric_only, reads_first, log)) {
    return whole;
  }
  for (const Leg& branch : single_branches(leg, kBranchesTried)) {
    if (auto one = walk_whole_leg(branch, headend, topology_id, endpoint, topologies, spf_cache,
                                  metric_only, reads_first, log)) {
      return one;
    }
  }
  return std::nullopt;
}

template <class T>
void append_new(std::vector<T>& into, const std::vector<T>& items) {
  for (const T& item : items) {
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
  }
}

void join_structures(JoinedPath& joined, const WalkedLeg& leg) {
  for (const auto& [node, steps] : leg.sl) append_new(joined.sl_structure[node], steps);
  for (const auto& [node, targets] : leg.sid) {
    auto& into = joined.sid_structure[node];
    for (const auto& [next, sids] : targets) append_new(into[next], sids);
  }
  for (const auto& [node, hops] : leg.nexthops) {
    auto& into = joined.nexthops[node];
    for (const auto& [key, next] : hops) into[key] = next;
  }
}

}  // namespace

std::optional<JoinedPath> resolve_per_segment(const HeadendStruct& headend, i32 topology_id,
                                              const EndpointDict& endpoint,
                                              const TopologyDatabase& topologies,
                                              SpfCacheTable& spf_cache,
                                              const CandidatePath& candidate_path,
                                              const std::vector<std::vector<Leg>>& stretches,
                                              bool headend_reads_first, LogSink& log) {
  const std::vector<std::vector<Leg>>* legs = &stretches;
  // A leg is checked on its own: its cost in the path's metric, no loose hops of the path.
  CandidatePath metric_only;
  metric_only.metric = candidate_path.metric;
  JoinedPath joined;
  // The lists that bring a packet from the headend to each node the path stands at.
  std::map<std::string, std::vector<SidList>> at{{headend.node_id, {SidList{}}}};
  for (std::size_t s = 0; s < legs->size(); ++s) {
    std::map<std::string, std::vector<SidList>> next;
    for (const Leg& leg : (*legs)[s]) {
      auto reached = at.find(leg.from);
      if (reached == at.end()) continue;
      std::vector<SidList>& into = next[leg.to];
      if (leg.from == leg.to) {
        into.insert(into.end(), reached->second.begin(), reached->second.end());
        continue;
      }
      // A packet that is still at the headend has its first label read by the first hop; one
      // that came to a hop is read by the router there, which popped the label before.
      std::vector<SidList> fresh, moved;
      for (const SidList& list : reached->second) (list.empty() ? fresh : moved).push_back(list);
      for (const auto& [lists, reads_first] :
           {std::pair{&fresh, headend_reads_first}, std::pair{&moved, true}}) {
        if (lists->empty()) continue;
        std::optional<WalkedLeg> walked = walk_leg(leg, headend, topology_id, endpoint, topologies,
                                                   spf_cache, metric_only, reads_first, log);
        // Where an anycast hop forks the path, the other branch may still resolve.
        if (!walked) continue;
        join_structures(joined, *walked);
        std::vector<SidList> merged = merge_segment_lists(*lists, walked->lists);
        into.insert(into.end(), std::make_move_iterator(merged.begin()),
                    std::make_move_iterator(merged.end()));
      }
    }
    for (auto& [node, lists] : next) lists = eliminate_duplicate_sid_lists(std::move(lists));
    at = std::move(next);
  }
  auto end = at.find(endpoint.endpoint);
  if (end == at.end() || end->second.empty()) return std::nullopt;
  joined.sid_lists = std::move(end->second);
  return joined;
}

}  // namespace qv::segment_join_reference
