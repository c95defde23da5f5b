#include "calc/segment_join.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "calc/calc_context.h"
#include "calc/forwarding_check.h"
#include "calc/segment_lists.h"
#include "calc/sid_path.h"
#include "calc/sid_walk.h"
#include "path/explicit_path.h"

namespace qv {

namespace {

// One leg walked: its lists from its start to its end, its structures and next hops.
struct WalkedLeg {
  std::vector<SidList> lists;
  SlStructure sl;
  SidStructure sid;
  NexthopMap nexthops;
};

std::optional<WalkedLeg> walk_leg(const ExplicitLeg& leg, const HeadendStruct& headend,
                                  i32 topology_id, const EndpointDict& endpoint,
                                  const TopologyDatabase& topologies, SpfCacheTable& spf_cache,
                                  const CandidatePath& metric_only, bool reads_first,
                                  LogSink& log) {
  const ResolvedPath path = leg_path(leg);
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
                                              bool headend_reads_first, LogSink& log) {
  const auto legs = explicit_path_legs(headend, endpoint, topology_id, topologies, candidate_path);
  if (!legs) return std::nullopt;
  // A leg is checked on its own: its cost in the path's metric, no loose hops of the path.
  CandidatePath metric_only;
  metric_only.metric = candidate_path.metric;
  JoinedPath joined;
  // The lists that bring a packet from the headend to each node the path stands at.
  std::map<std::string, std::vector<SidList>> at{{headend.node_id, {SidList{}}}};
  for (std::size_t s = 0; s < legs->size(); ++s) {
    std::map<std::string, std::vector<SidList>> next;
    for (const ExplicitLeg& leg : (*legs)[s]) {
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
        if (!walked) return std::nullopt;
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

}  // namespace qv
