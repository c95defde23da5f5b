#include "path/endpoints_reachability.h"

#include <utility>

#include "path/spf.h"
#include "path/spf_run.h"

namespace qv {

namespace {

ReachabilityMemo* g_active_memo = nullptr;

}  // namespace

ReachabilityMemo::ReachabilityMemo() : previous_(g_active_memo) { g_active_memo = this; }

ReachabilityMemo::~ReachabilityMemo() { g_active_memo = previous_; }

ReachabilityMemo* ReachabilityMemo::active() { return g_active_memo; }

bool ReachabilityMemo::check_if_shortest_path_possible(const std::string& a, const std::string& b,
                                                       const std::string& protocol,
                                                       const std::string& level,
                                                       const std::string& af,
                                                       std::optional<i32> mt_id, i32 topology_id,
                                                       const TopologyDatabase& topologies) {
  if (a == b) return true;
  auto topology = topologies.find(topology_id);
  if (topology == topologies.end()) return false;
  HeadendStruct headend{a, protocol, level};
  const EndpointDict endpoint = reachability_target(b, protocol, level, af, mt_id, topology_id);
  const std::optional<SpfDomain> domain = choose_spf_domain(endpoint, level);
  if (!domain) return false;

  // An unconstrained run depends on nothing else: not on the target, the family or the words
  // beyond the domain they choose.
  Key key{topology_id, &topology->second, *domain, a, mt_id};
  auto found = results_.find(key);
  if (found == results_.end()) {
    static const std::vector<std::string> kNone;
    auto run = shortest_path_run(headend, endpoint, topology_id, topologies, nullptr, kNone, kNone,
                                 nullptr, nullptr, nullptr);
    ++runs_;
    Reached reached;
    if (run) {
      reached.view = run->view;
      reached.reached.resize(run->dist.size());
      for (std::size_t i = 0; i < run->dist.size(); ++i) {
        reached.reached[i] = run->dist[i] != kUnreachable;
      }
    }
    found = results_.emplace(std::move(key), std::move(reached)).first;
  }
  const Reached& r = found->second;
  if (!r.view) return false;
  // b differs from the source, so it is a key of the run's distances only as a node of the domain.
  const i32 index = r.view->find(b);
  return index >= 0 && r.reached[static_cast<std::size_t>(index)];
}

}  // namespace qv
