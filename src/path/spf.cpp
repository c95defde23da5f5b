/*
 * Builds shortest-path runs over a compiled view of one flooding domain and keeps the SPF cache
 * that serves unconstrained runs. shortest_path_run picks the domain, tries the cache and
 * otherwise calls compute_run. compute_run reuses a plain run that plain_run_ahead left in the
 * view if one is still alive; otherwise it searches with plain link costs, or with link rules when
 * there are constraints or exclusions. defer_spf_lookups lets an entry count hits before it holds
 * a run, and the run is made by the first lookup that reads it. A process-wide observer is told of
 * every counted hit and every store.
 */
#include "path/spf.h"

#include <utility>

#include "path/compiled_view.h"
#include "path/spf_domain.h"
#include "path/spf_link_rules.h"
#include "path/spf_search.h"

namespace qv {

namespace {

// Runs that keep only the first predecessor of every node.
bool single_path_mode(const CandidatePath& cp) {
  // Any one of these makes the search keep a single predecessor per node. For example, a bandwidth
  // of 0 alone does not, while bandwidth_type "auto" does whatever the bandwidth is.
  return cp.rsvp_te.has_value() || (cp.bandwidth && *cp.bandwidth > 0) ||
         (cp.bandwidth_type && *cp.bandwidth_type == "auto") || cp.disjoint.has_value() ||
         cp.multipath_limit.has_value();
}

std::shared_ptr<const SpfRun> compute_run(const Topology& topology, const HeadendStruct& headend,
                                          const EndpointDict& endpoint, i32 topology_id,
                                          SpfDomain domain, const CandidatePath* constraints,
                                          const std::vector<std::string>& excluded_addresses,
                                          const std::vector<std::string>& excluded_nodes,
                                          const DisjointGroupTable* disjoint_groups,
                                          const MeshDisjointGroupTable* mesh_disjoint_groups) {
  // Every run made gets a new, increasing serial, including a run that is then discarded in favour
  // of one made ahead.
  static u64 next_serial = 0;
  auto run = std::make_shared<SpfRun>();
  run->serial = ++next_serial;
  run->view = compiled_view(topology_id, topology, domain);
  run->headend = headend.node_id;
  // Negative when the headend is not a node of this domain's view.
  run->head = run->view->find(headend.node_id);
  if (run->head < 0) {
    // Never expanded: every node of the domain stays unreached.
    run->dist.assign(run->view->node_count(), kUnreachable);
  } else if (constraints == nullptr && excluded_addresses.empty() && excluded_nodes.empty()) {
    const auto head = static_cast<u32>(run->head);
    // A run made ahead has no multi-topology id, so it is reused only for an endpoint without one,
    // and only while someone still holds it. The slot table can be shorter than the node count.
    if (!endpoint.mt_id && head < run->view->plain_runs_ahead.size()) {
      if (auto ahead = run->view->plain_runs_ahead[head].lock()) return ahead;
    }
    // plain marks a run that peek_plain_run may hand out: unconstrained, with no exclusions and no
    // multi-topology id.
    run->plain = !endpoint.mt_id;
    search_with_costs(plain_link_costs(*run->view, endpoint.mt_id), static_cast<u32>(run->head),
                      false, *run);
  } else {
    // Disjoint-group avoidance applies only when there are constraints; exclusions alone search
    // with a default avoidance.
    DisjointAvoidance avoid;
    if (constraints) {
      avoid = disjoint_avoidance(*constraints, topology_id, headend.node_id, endpoint.endpoint,
                                 disjoint_groups, mesh_disjoint_groups);
    }
    const LinkRules rules(*run->view, constraints, endpoint.mt_id, excluded_addresses,
                          excluded_nodes, avoid);
    // Exclusions without constraints do not use single-path mode.
    search_with_rules(rules, static_cast<u32>(run->head),
                      constraints != nullptr && single_path_mode(*constraints), *run);
  }
  return run;
}

// Shared empty lists for the plain runs made here, which exclude nothing.
const std::vector<std::string> kNoExclusions;

// The plain run of a deferred entry, made now.
void make_deferred_run(SpfCache& e, const TopologyDatabase& topologies, i32 topology_id,
                       const std::string& node, SpfDomain domain) {
  // Cleared first, so a missing topology leaves the entry neither deferred nor holding a run, and
  // usable then answers null.
  e.deferred = false;
  auto topology = topologies.find(topology_id);
  if (topology == topologies.end()) return;
  // The endpoint carries only protocol and level, so the run has no multi-topology id.
  EndpointDict endpoint;
  endpoint.protocol = domain_protocol(domain);
  endpoint.level = domain_word(domain);
  const HeadendStruct headend{node, endpoint.protocol, *endpoint.level};
  e.run = compute_run(topology->second, headend, endpoint, topology_id, domain, nullptr,
                      kNoExclusions, kNoExclusions, nullptr, nullptr);
}

// The cache entry of this headend when it holds a run made for the same protocol word and domain
// (a deferred run is made here). The endpoint's multi-topology id is not compared.
SpfCache* usable(SpfCache& e, const TopologyDatabase& topologies, i32 topology_id,
                 const std::string& headend, const EndpointDict& endpoint, SpfDomain domain,
                 bool make_deferred) {
  // An entry with neither a run nor a pending one serves nothing.
  if (!e.run && !e.deferred) return nullptr;
  if (endpoint.protocol != "isis" && endpoint.protocol != "ospf") return nullptr;
  if (endpoint.protocol != e.protocol || e.level != domain_word(domain)) return nullptr;
  if (e.deferred) {
    // The caller asked not to make the run, so the entry comes back still deferred.
    if (!make_deferred) return &e;
    make_deferred_run(e, topologies, topology_id, headend, domain);
  }
  // Making the deferred run leaves it null when the topology is missing from the database.
  return e.run ? &e : nullptr;
}

SpfCache* usable_entry(SpfCacheTable& cache, const TopologyDatabase& topologies, i32 topology_id,
                       const std::string& headend, const EndpointDict& endpoint, SpfDomain domain,
                       bool make_deferred = true) {
  auto topology = cache.find(topology_id);
  if (topology == cache.end()) return nullptr;
  auto entry = topology->second.find(headend);
  if (entry == topology->second.end()) return nullptr;
  return usable(entry->second, topologies, topology_id, headend, endpoint, domain, make_deferred);
}

std::shared_ptr<const SpfRun> cache_hit(SpfCacheTable& cache, const TopologyDatabase& topologies,
                                        i32 topology_id, const std::string& headend,
                                        const EndpointDict& endpoint, SpfDomain domain) {
  SpfCache* e = usable_entry(cache, topologies, topology_id, headend, endpoint, domain);
  if (!e) return nullptr;
  // Only a served lookup counts here; a miss reaches the observer through store_in_cache.
  count_spf_hit(*e, topology_id, headend);
  return e->run;
}

// Process-wide; null means lookups are counted but not reported.
SpfLookupObserver* lookup_observer = nullptr;

void store_in_cache(SpfCacheTable& cache, i32 topology_id, const std::string& node,
                    SpfDomain domain, std::shared_ptr<const SpfRun> run) {
  // Creates the entry when absent and overwrites an earlier one, so its hit count restarts at zero
  // for the run just made.
  SpfCache& entry = cache[topology_id][node];
  entry.protocol = domain_protocol(domain);
  entry.level = domain_word(domain);
  entry.run = std::move(run);
  entry.hits = 0;
  entry.deferred = false;
  entry.observer_tag = 0;
  // stored is true because this lookup was the miss that made the run.
  if (lookup_observer) lookup_observer->looked_up(entry, topology_id, node, true);
}

}  // namespace

SpfLookupObserver* set_spf_lookup_observer(SpfLookupObserver* observer) {
  return std::exchange(lookup_observer, observer);
}

void count_spf_hit(SpfCache& entry, i32 topology_id, std::string_view node) {
  ++entry.hits;
  if (lookup_observer) lookup_observer->looked_up(entry, topology_id, node, false);
}

std::shared_ptr<const SpfRun> shortest_path_run(
    const HeadendStruct& headend, const EndpointDict& endpoint, i32 topology_id,
    const TopologyDatabase& topologies, const CandidatePath* constraints,
    const std::vector<std::string>& excluded_addresses,
    const std::vector<std::string>& excluded_nodes, SpfCacheTable* spf_cache,
    const DisjointGroupTable* disjoint_groups, const MeshDisjointGroupTable* mesh_disjoint_groups) {
  auto topology = topologies.find(topology_id);
  if (topology == topologies.end()) return nullptr;
  const std::optional<SpfDomain> domain = choose_spf_domain(endpoint, headend.level);
  if (!domain) return nullptr;
  // Only unconstrained lookups touch the cache; a constrained run is neither read from it nor
  // stored in it.
  const bool use_cache = constraints == nullptr && spf_cache != nullptr;
  if (use_cache) {
    if (auto hit =
            cache_hit(*spf_cache, topologies, topology_id, headend.node_id, endpoint, *domain)) {
      return hit;
    }
  }
  auto run = compute_run(topology->second, headend, endpoint, topology_id, *domain, constraints,
                         excluded_addresses, excluded_nodes, disjoint_groups, mesh_disjoint_groups);
  if (use_cache) store_in_cache(*spf_cache, topology_id, headend.node_id, *domain, run);
  return run;
}

SpfCache* defer_spf_lookups(SpfCacheTable& spf_cache, i32 topology_id, const std::string& node,
                            SpfDomain domain, u32 count) {
  SpfCache& e = spf_cache[topology_id][node];
  // The entry serves these lookups when it holds or owes a run for the same protocol and level
  // words.
  const bool serves = (e.run || e.deferred) && e.protocol == domain_protocol(domain) &&
                      e.level == domain_word(domain);
  if (serves) {
    e.hits += count;
    return &e;
  }
  e.protocol = domain_protocol(domain);
  e.level = domain_word(domain);
  e.run.reset();
  e.deferred = true;
  // The first of the count lookups is the miss that would have stored the run; for example, count
  // 3 on a new entry leaves 2 hits.
  e.hits = count - 1;
  e.observer_tag = 0;
  return &e;
}

std::shared_ptr<const SpfRun> plain_run_ahead(const HeadendStruct& headend, i32 topology_id,
                                              const TopologyDatabase& topologies,
                                              SpfDomain domain) {
  auto topology = topologies.find(topology_id);
  if (topology == topologies.end()) return nullptr;
  EndpointDict endpoint;
  endpoint.protocol = domain_protocol(domain);
  endpoint.level = domain_word(domain);
  auto run = compute_run(topology->second, headend, endpoint, topology_id, domain, nullptr,
                         kNoExclusions, kNoExclusions, nullptr, nullptr);
  // Only a run whose headend is in the view and that printed no diagnostic is offered. The slot
  // holds it without owning it, so it lapses once the last holder lets go.
  if (run->head >= 0 && !run->printed_diagnostic) {
    auto& ahead = run->view->plain_runs_ahead;
    // Grown to the node count on first use so that any head index fits.
    if (ahead.size() < run->view->node_count()) ahead.resize(run->view->node_count());
    ahead[static_cast<u32>(run->head)] = run;
  }
  return run;
}

std::shared_ptr<const SpfRun> entry_run(SpfCache& entry, const TopologyDatabase& topologies,
                                        i32 topology_id, const std::string& node) {
  if (entry.deferred) {
    // The domain is recovered from the stored protocol and level words, and the run is made for
    // whichever of the four matches.
    for (SpfDomain d : {SpfDomain::kL1, SpfDomain::kL2, SpfDomain::kArea0, SpfDomain::kAreaNon0}) {
      if (entry.level == domain_word(d) && entry.protocol == domain_protocol(d)) {
        make_deferred_run(entry, topologies, topology_id, node, d);
      }
    }
    // Cleared even when no domain matched; the entry then holds no run, and later reads answer
    // null without trying again.
    entry.deferred = false;
  }
  return entry.run;
}

std::shared_ptr<const SpfRun> peek_plain_run(SpfCacheTable& spf_cache,
                                             const TopologyDatabase& topologies, i32 topology_id,
                                             const std::string& node, SpfDomain domain) {
  auto topology = spf_cache.find(topology_id);
  if (topology == spf_cache.end()) return nullptr;
  auto entry = topology->second.find(node);
  if (entry == topology->second.end()) return nullptr;
  SpfCache& e = entry->second;
  // The entry must have been made for exactly this domain; no hit is counted on it.
  if (e.protocol != domain_protocol(domain) || e.level != domain_word(domain)) return nullptr;
  std::shared_ptr<const SpfRun> run = entry_run(e, topologies, topology_id, node);
  // A run made for a multi-topology id is not plain and is not handed out.
  return run && run->plain ? run : nullptr;
}

SpfCache* cached_spf_entry(SpfCacheTable& spf_cache, const HeadendStruct& headend,
                           const EndpointDict& endpoint, i32 topology_id,
                           const TopologyDatabase& topologies, bool make_deferred) {
  if (!topologies.count(topology_id)) return nullptr;
  const std::optional<SpfDomain> domain = choose_spf_domain(endpoint, headend.level);
  if (!domain) return nullptr;
  return usable_entry(spf_cache, topologies, topology_id, headend.node_id, endpoint, *domain,
                      make_deferred);
}

SpfCache* cached_spf_entry(SpfCacheTable& spf_cache, const CompiledView& view, u32 node,
                           const HeadendStruct& headend, const EndpointDict& endpoint,
                           i32 topology_id, const TopologyDatabase& topologies,
                           bool make_deferred) {
  if (!topologies.count(topology_id)) return nullptr;
  const std::optional<SpfDomain> domain = choose_spf_domain(endpoint, headend.level);
  if (!domain) return nullptr;
  // The index lives in the view. It is rebuilt whenever the cache table's generation or the
  // topology id differs from the one it was filled for.
  CompiledView::SpfEntryIndex& index = view.spf_entry_index;
  if (index.generation != spf_cache.generation() || index.topology_id != topology_id) {
    index.generation = spf_cache.generation();
    index.topology_id = topology_id;
    index.entries.assign(view.node_count(), nullptr);
  }
  // Entries stay where they are until the table is cleared, which changes its generation.
  SpfCache*& slot = index.entries[node];
  // A missing entry leaves the slot empty, so the next call looks it up again.
  if (!slot) {
    auto topology = spf_cache.find(topology_id);
    if (topology == spf_cache.end()) return nullptr;
    auto entry = topology->second.find(headend.node_id);
    if (entry == topology->second.end()) return nullptr;
    slot = &entry->second;
  }
  return usable(*slot, topologies, topology_id, headend.node_id, endpoint, *domain, make_deferred);
}

SpfResult shortest_path(const HeadendStruct& headend, const EndpointDict& endpoint, i32 topology_id,
                        const TopologyDatabase& topologies, const CandidatePath* constraints,
                        const std::vector<std::string>& excluded_addresses,
                        const std::vector<std::string>& excluded_nodes, SpfCacheTable* spf_cache,
                        const DisjointGroupTable* disjoint_groups,
                        const MeshDisjointGroupTable* mesh_disjoint_groups) {
  auto run =
      shortest_path_run(headend, endpoint, topology_id, topologies, constraints, excluded_addresses,
                        excluded_nodes, spf_cache, disjoint_groups, mesh_disjoint_groups);
  // When nothing was computed, both maps are null.
  if (!run) return {};
  return {run->distance_map(), run->prev_map()};
}

EndpointDict reachability_target(const std::string& b, const std::string& protocol,
                                 const std::string& level, const std::string& af,
                                 std::optional<i32> mt_id, i32 topology_id) {
  EndpointDict endpoint;
  endpoint.endpoint = b;
  endpoint.af = af;
  // A reachability check always targets a node, never a link.
  endpoint.link_type = "node";
  endpoint.protocol = protocol;
  endpoint.level = level;
  endpoint.topology_id = topology_id;
  endpoint.mt_id = mt_id;
  return endpoint;
}

bool check_if_shortest_path_possible(const std::string& a, const std::string& b,
                                     const std::string& protocol, const std::string& level,
                                     const std::string& af, std::optional<u32> mt_id,
                                     i32 topology_id, const TopologyDatabase& topologies) {
  if (a == b) return true;
  const HeadendStruct headend{a, protocol, level};
  std::optional<i32> mt;
  // The unsigned multi-topology id is converted to the signed form the endpoint keeps.
  if (mt_id) mt = static_cast<i32>(*mt_id);
  const EndpointDict endpoint = reachability_target(b, protocol, level, af, mt, topology_id);
  static const std::vector<std::string> kNone;
  // No cache, no constraints and no disjoint groups, so each check makes a fresh plain run.
  auto run = shortest_path_run(headend, endpoint, topology_id, topologies, nullptr, kNone, kNone,
                               nullptr, nullptr, nullptr);
  if (!run) return false;
  const std::optional<i32> d = run->distance_of(b);
  // A node missing from the run, or one left at kUnreachable, counts as not reachable.
  return d && *d != kUnreachable;
}

}  // namespace qv
