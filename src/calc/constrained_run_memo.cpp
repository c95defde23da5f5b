#include "calc/constrained_run_memo.h"

#include <optional>
#include <utility>

#include "path/compiled_view.h"
#include "path/spf.h"
#include "path/spf_domain.h"
#include "path/spf_link_rules.h"

namespace qv {

namespace {

bool memoisable(const CandidatePath& cp) {
  return !cp.disjoint && (!cp.bandwidth || *cp.bandwidth == 0);
}

ConstrainedRunKey run_key(const HeadendStruct& headend, const EndpointDict& endpoint,
                          i32 topology_id, const Topology& topology, SpfDomain domain,
                          const CandidatePath& cp,
                          const std::vector<std::string>& excluded_addresses,
                          const std::vector<std::string>& excluded_nodes) {
  ConstrainedRunKey k;
  k.topology_id = topology_id;
  k.topology = &topology;
  k.headend = headend.node_id;
  k.domain = domain;
  k.mt_id = endpoint.mt_id;
  k.excluded_addresses = excluded_addresses;
  k.excluded_nodes = excluded_nodes;
  k.rsvp_te = cp.rsvp_te;
  // Without bandwidth a run reads only whether the set-up priority is given, not its value.
  if (cp.setup_priority) k.setup_priority = 0;
  k.metric = cp.metric;
  k.multipath_limit = cp.multipath_limit;
  k.bandwidth = cp.bandwidth;
  k.bandwidth_type = cp.bandwidth_type;
  k.include_constraint = cp.include_constraint;
  k.include_affinity_list = cp.include_affinity_list;
  k.include_affinity_value = cp.include_affinity_value;
  k.exclude_affinity_list = cp.exclude_affinity_list;
  k.exclude_affinity_value = cp.exclude_affinity_value;
  k.include_srlg_list = cp.include_srlg_list;
  k.exclude_srlg_list = cp.exclude_srlg_list;
  return k;
}

// Whether the constrained run of `cp` finds what the plain run finds: nothing makes it keep one
// predecessor only, no link is ruled out and every cost is the plain one.
bool same_as_plain(const CandidatePath& cp, const EndpointDict& endpoint, const CompiledView& view,
                   const std::vector<std::string>& excluded_addresses,
                   const std::vector<std::string>& excluded_nodes) {
  if (endpoint.mt_id || !excluded_addresses.empty() || !excluded_nodes.empty()) return false;
  if (cp.rsvp_te || cp.disjoint || cp.multipath_limit || (cp.bandwidth && *cp.bandwidth != 0) ||
      (cp.bandwidth_type && *cp.bandwidth_type == "auto")) {
    return false;
  }
  return constraint_table(view, constraint_key(cp, std::nullopt))->cost ==
         plain_link_costs(view, std::nullopt);
}

}  // namespace

std::shared_ptr<const SpfRun> constrained_run(const HeadendStruct& headend,
                                              const EndpointDict& endpoint, i32 topology_id,
                                              const TopologyDatabase& topologies,
                                              const CandidatePath& constraints,
                                              const std::vector<std::string>& excluded_addresses,
                                              const std::vector<std::string>& excluded_nodes,
                                              const DisjointGroupTable* disjoint_groups,
                                              const MeshDisjointGroupTable* mesh_disjoint_groups,
                                              ConstrainedRunMemo* memo, SpfCacheTable* spf_cache) {
  auto compute = [&] {
    auto run = shortest_path_run(headend, endpoint, topology_id, topologies, &constraints,
                                 excluded_addresses, excluded_nodes, nullptr, disjoint_groups,
                                 mesh_disjoint_groups);
    if (memo && run) ++memo->computed;
    return run;
  };
  if (!memo || !memo->enabled || !memoisable(constraints)) return compute();
  auto topology = topologies.find(topology_id);
  const std::optional<SpfDomain> domain = choose_spf_domain(endpoint, headend.level);
  // Nothing is computed for these; the run says so.
  if (topology == topologies.end() || !domain) return compute();

  ConstrainedRunKey key = run_key(headend, endpoint, topology_id, topology->second, *domain,
                                  constraints, excluded_addresses, excluded_nodes);
  if (auto hit = memo->runs.find(key); hit != memo->runs.end()) {
    ++memo->memoised;
    return hit->second;
  }
  if (spf_cache) {
    std::shared_ptr<const SpfRun> plain =
        peek_plain_run(*spf_cache, topologies, topology_id, headend.node_id, *domain);
    // A run that printed a line would print it again when computed.
    if (plain && !plain->printed_diagnostic &&
        same_as_plain(constraints, endpoint, *plain->view, excluded_addresses, excluded_nodes)) {
      ++memo->plain;
      memo->runs.emplace(std::move(key), plain);
      return plain;
    }
    if (!plain &&
        same_as_plain(constraints, endpoint, *compiled_view(topology_id, topology->second, *domain),
                      excluded_addresses, excluded_nodes)) {
      // The walks along the path ask the cache for this plain run next: one search serves both,
      // and prints what the constrained search would.
      auto run = plain_run_ahead(headend, topology_id, topologies, *domain);
      ++memo->ahead;
      if (!run->printed_diagnostic) memo->runs.emplace(std::move(key), run);
      return run;
    }
  }
  auto run = compute();
  if (run && !run->printed_diagnostic) memo->runs.emplace(std::move(key), run);
  return run;
}

}  // namespace qv
