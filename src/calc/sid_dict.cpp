/*
 * Each endpoint candidate of a path is resolved in turn through resolve_sid_structure, and every
 * resolution shares the same SPF cache and constrained-run memo. get_sid_dict keeps one success,
 * the one with the lowest metric. get_multiple_sid_dict keeps all successes tied at the lowest
 * metric. Failures only matter when no candidate succeeds: then the first failure met is returned,
 * with its candidate and walked links.
 */
#include "calc/sid_dict.h"

#include <utility>

namespace qv {

SidDictChoice get_sid_dict(const HeadendStruct* headend, i32 topology_id,
                           const std::vector<EndpointDict>& endpoints,
                           const TopologyDatabase& topologies, const CandidatePath* candidate_path,
                           SpfCacheTable& spf_cache, const DisjointGroupTable* disjoint_groups,
                           const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log,
                           bool debug, ConstrainedRunMemo* constrained_runs,
                           bool headend_reads_first, std::size_t record_limit) {
  SidDictChoice best;
  SidDictChoice first_failure;
  // kUnreachable is the bar a success must beat to win on metric. A first success that does not
  // beat it is still kept by the branch below.
  i32 lowest = kUnreachable;
  for (const EndpointDict& c : endpoints) {
    const std::string& e = c.endpoint;
    send_debug(
        log, [&] { return fill("Resolving SID dict with endpoint {}", {e}); }, debug);
    SidResolution r = resolve_sid_structure(
        headend, topology_id, c, topologies, candidate_path, spf_cache, disjoint_groups,
        mesh_disjoint_groups, log, debug, constrained_runs, headend_reads_first, record_limit);
    if (!r.sid_dict.success) {
      // Only the first failure is kept. Later failures are logged and dropped.
      if (!first_failure.sid_dict) {
        first_failure = {std::move(r.sid_dict), c, std::move(r.walked_links)};
      }
      send_debug(
          log, [&] { return fill("Failed SID dict with endpoint {}", {e}); }, debug);
      continue;
    }
    auto now_best = [&] { return fill("SID dict with endpoint {} is now best", {e}); };
    // A first success is announced twice: once as the first result, once as the lowest metric.
    const bool first = !best.sid_dict;
    if (first) send_debug(log, now_best, debug);
    // Strict comparison keeps the earlier of equal metrics: with metrics 20, 10, 10, the second
    // candidate wins.
    if (r.sid_dict.metric < lowest) {
      send_debug(log, now_best, debug);
      lowest = r.sid_dict.metric;
      best = {std::move(r.sid_dict), c, std::move(r.walked_links)};
    } else if (first) {
      best = {std::move(r.sid_dict), c, std::move(r.walked_links)};
    }
  }
  return best.sid_dict ? std::move(best) : std::move(first_failure);
}

SidDictChoices get_multiple_sid_dict(const HeadendStruct* headend, i32 topology_id,
                                     const std::vector<EndpointDict>& endpoints,
                                     const TopologyDatabase& topologies,
                                     const CandidatePath* candidate_path, SpfCacheTable& spf_cache,
                                     const DisjointGroupTable* disjoint_groups,
                                     const MeshDisjointGroupTable* mesh_disjoint_groups,
                                     LogSink& log, bool debug, ConstrainedRunMemo* constrained_runs,
                                     bool headend_reads_first, std::size_t record_limit) {
  SidDictChoices best;
  SidDictChoices failure;
  // This uses the same bar, but here a first success at exactly kUnreachable ties and is appended,
  // while one above it is skipped.
  i32 lowest = kUnreachable;
  for (const EndpointDict& c : endpoints) {
    const std::string& e = c.endpoint;
    send_debug(
        log, [&] { return fill("Resolving multiple SID dicts with endpoint {}", {e}); }, debug);
    SidResolution r = resolve_sid_structure(
        headend, topology_id, c, topologies, candidate_path, spf_cache, disjoint_groups,
        mesh_disjoint_groups, log, debug, constrained_runs, headend_reads_first, record_limit);
    if (!r.sid_dict.success) {
      if (failure.sid_dicts.empty()) {
        failure.sid_dicts.push_back(std::move(r.sid_dict));
        failure.endpoints.push_back(c);
        failure.walked_links.push_back(std::move(r.walked_links));
      }
      send_debug(
          log, [&] { return fill("Failed SID dict with endpoint {}", {e}); }, debug);
      continue;
    }
    const i32 metric = r.sid_dict.metric;
    // A lower metric clears the earlier ties before this result is appended below. With metrics
    // 20, 10, 10, the lists end holding the second and third candidates.
    if (metric < lowest) {
      send_debug(
          log, [&] { return fill("SID dict with endpoint {} is now best", {e}); }, debug);
      lowest = metric;
      best = {};
    } else if (metric == lowest) {
      send_debug(
          log,
          [&] {
            return fill("Adding SID dict with endpoint {} to the list of best SID dicts", {e});
          },
          debug);
    } else {
      continue;
    }
    // The three lists grow together, so element i of each belongs to one candidate.
    best.sid_dicts.push_back(std::move(r.sid_dict));
    best.endpoints.push_back(c);
    best.walked_links.push_back(std::move(r.walked_links));
  }
  return best.sid_dicts.empty() ? std::move(failure) : std::move(best);
}

}  // namespace qv
