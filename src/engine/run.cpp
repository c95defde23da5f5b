#include "engine/run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bandwidth/release.h"
#include "bandwidth/resource_index.h"
#include "engine/engine_loop.h"
#include "engine/log_publisher.h"
#include "engine/messages.h"
#include "engine/result_reuse.h"
#include "mesh/mesh_expansion.h"
#include "path/run_caches.h"

namespace qv {

namespace {

void log_debug(Engine& e, std::string_view line) { log_engine(e, "debug", line); }

void release_listed_policies(Engine& e) {
  EngineState& s = e.state;
  log_debug(e, "Kicking policies before recalculation");
  for (const auto& name : s.recalculation_list.names()) {
    if (auto it = s.policies.find(name); it != s.policies.end() && it->second.success) {
      s.released_since_publication = true;
    }
    kick_policy_before_recalculation(name, s.policies, s.topology_database, s.epe_database, e.log,
                                     policy_debug_switch(s, name));
    send_keepalive(e);
  }
}

void expand_mesh_templates(Engine& e, const RunOperations& ops) {
  EngineState& s = e.state;
  s.mesh_policies.clear();
  for (const auto& [template_name, mesh_template] : s.mesh_templates) {
    if (!mesh_template.valid_config || mesh_template.shutdown) continue;
    GeneratedPolicyStore store(s);
    // A template over a large map makes hundreds of thousands of policies.
    ops.expand(template_name, mesh_template, s, e.log, template_debug_switch(s, template_name),
               [&](std::string name, Policy policy) {
                 store.add(std::move(name), std::move(policy));
                 send_keepalive(e);
               });
    store.finish([&e] { send_keepalive(e); });
    send_keepalive(e);  // also after a template that made nothing
  }
}

// Generated policies that no template produced in this run.
void withdraw_stale_mesh_policies(Engine& e) {
  EngineState& s = e.state;
  std::vector<std::string> stale;
  for (const auto& [name, policy] : s.policies) {
    if (policy.mesh_template_name && s.mesh_policies.count(name) == 0) stale.push_back(name);
    send_keepalive(e);
  }
  std::unordered_set<std::string> removed;
  for (const auto& name : stale) {
    if (s.policies.count(name) == 0) continue;
    log_debug(e, fill("Deleting mesh policy {}", {name}));
    s.policies.erase(name);
    s.policy_id_manager.remove_policy_id(name);
    removed.insert(name);
    e.bus.publish(kWithdrawPolicyTopic, write_withdraw_policy(name, "mesh"));
  }
  if (!removed.empty()) {
    s.recalculation_list.remove_if([&](const std::string& n) { return removed.count(n) != 0; });
  }
}

// Names the allocator still holds for policies that are gone without a withdrawal (the restart
// signal clears the policy table): their indexes would otherwise stay taken for ever.
void free_orphaned_indexes(EngineState& s) {
  std::vector<std::string> orphaned;
  for (const auto& [name, index] : s.policy_id_manager.policy_ids) {
    if (s.mesh_policies.count(name) == 0 && s.policies.count(name) == 0) orphaned.push_back(name);
  }
  for (const auto& name : orphaned) s.policy_id_manager.remove_policy_id(name);
}

// The listed policies with a valid configuration, by setup priority (stable; none sorts last).
std::deque<std::string> calculation_queue(Engine& e) {
  EngineState& s = e.state;
  log_debug(e, "Sorting policies");
  std::vector<std::pair<i32, const std::string*>> kept;
  kept.reserve(s.recalculation_list.size());
  for (const auto& name : s.recalculation_list.names()) {
    send_keepalive(e);
    auto it = s.policies.find(name);
    if (it == s.policies.end() || !it->second.valid_config) continue;
    kept.emplace_back(it->second.setup_priority.value_or(std::numeric_limits<i32>::max()), &name);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::deque<std::string> queue;
  for (const auto& [priority, name] : kept) queue.push_back(*name);
  return queue;
}

void clear_run_caches(Engine& e, RunKind kind) {
  EngineState& s = e.state;
  log_debug(e, "Clearing SPF caches");
  s.spf_cache.clear();
  if (kind == RunKind::kRapid) s.spf_cache_hits = 0;
  s.disjoint_groups.clear();
  s.mesh_disjoint_groups.clear();
}

// A kicked policy that is not calculated again has given its bandwidth back: it stands failed,
// so that neither the results nor a later release count a reservation it no longer holds.
void fail_unprovisioned(EngineState& s, const std::string& name) {
  auto it = s.policies.find(name);
  if (it == s.policies.end()) return;
  it->second.success = false;
  it->second.reason_failed = "Unable to provision bandwidth";
  std::erase(s.successful_list, name);
  if (std::find(s.failed_list.begin(), s.failed_list.end(), name) == s.failed_list.end()) {
    s.failed_list.push_back(name);
  }
}

void calculate_queue(Engine& e, CalcContext& ctx, RunReuse& reuse, std::deque<std::string> queue,
                     const RunOperations& ops) {
  EngineState& s = e.state;
  // The names still queued, made at the first kick: most runs kick nothing.
  std::optional<std::unordered_set<std::string>> waiting;
  std::unordered_map<std::string, int> requeued;
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    if (waiting) waiting->erase(name);
    log_debug(e, fill("Processing policy: {}", {name}));
    const bool debug = policy_debug_switch(s, name);
    PolicyCalculation result;
    if (reuse.reuse(name, debug, e.clock)) {
      result.success = true;
    } else {
      reuse.before_calculation(name, debug);
      result = ops.calculate(name, s.policies, ctx, debug);
      reuse.after_calculation(name, result);
    }
    s.last_calculation_time = e.clock.wall_ms();
    send_keepalive(e);
    if (result.success) {
      log_debug(e, fill("Successfully calculated policy: {}", {name}));
      s.successful_list.push_back(name);
    } else {
      log_debug(e, fill("Policy: {} - all candidate paths failed", {name}));
      s.failed_list.push_back(name);
    }
    if (!result.kicked_policies.empty() && !waiting) waiting.emplace(queue.begin(), queue.end());
    for (const auto& kicked : result.kicked_policies) {
      if (waiting->count(kicked) != 0) continue;
      int& times = requeued[kicked];
      if (times >= kMaxRequeuesPerRun) {
        log_debug(e,
                  fill("Policy {} kicked too often in one run, not recalculated again", {kicked}));
        fail_unprovisioned(s, kicked);
        continue;
      }
      ++times;
      log_debug(e, fill("While calculating policy {}, kicked policy {}", {name, kicked}));
      queue.push_back(kicked);
      waiting->insert(kicked);
    }
  }
}

i32 add_cache_hits(i32 total, const SpfCacheTable& cache) {
  u32 sum = static_cast<u32>(total);
  for (const auto& [topology_id, entries] : cache) {
    for (const auto& [node, entry] : entries) sum += entry.hits;
  }
  return static_cast<i32>(sum);
}

// Only the calculations of a run read the cached runs and the disjoint-group tables, and the next
// run starts them afresh: the cache entries stay with their hits, the distances and predecessors
// (and the compiled views they hold) go, and so do the paths the groups recorded.
void drop_run_results(EngineState& s) {
  for (auto& [topology_id, entries] : s.spf_cache) {
    for (auto& [node, entry] : entries) entry.run.reset();
  }
  s.disjoint_groups.clear();
  s.mesh_disjoint_groups.clear();
}

template <class I>
I saturating_increment(I v) {
  return v == std::numeric_limits<I>::max() ? v : static_cast<I>(v + 1);
}

}  // namespace

GeneratedPolicyStore::GeneratedPolicyStore(EngineState& state)
    : s_(state), hint_(state.policies.begin()) {}

std::map<std::string, Policy>::iterator GeneratedPolicyStore::at_or_after(const std::string& key) {
  // Names come mostly in order: a few steps on from the last one before searching the whole map.
  for (int step = 0; step < 8; ++step) {
    if (hint_ == s_.policies.end() || !(hint_->first < key)) break;
    ++hint_;
  }
  if (hint_ != s_.policies.end() && !(hint_->first < key) &&
      (hint_ == s_.policies.begin() || std::prev(hint_)->first < key)) {
    return hint_;
  }
  return s_.policies.lower_bound(key);
}

void GeneratedPolicyStore::add(std::string name, Policy generated) {
  const bool again = !s_.mesh_policies.insert(name).second;  // made before in this run
  names_.push_back(name);
  auto at = at_or_after(name);
  if (at == s_.policies.end() || at->first != name) {
    hint_ = std::next(s_.policies.emplace_hint(at, std::move(name), std::move(generated)));
    return;
  }
  hint_ = std::next(at);
  Policy& stored = at->second;
  if (auto kept = s_.reuse.kept.find(name); kept != s_.reuse.kept.end()) {
    if (!again) {
      if (keep_calculated_record(kept->second, generated)) return;
      s_.reuse.previous.insert_or_assign(name, std::move(stored));
    } else if (std::exchange(kept->second.in_place, false)) {
      // A second record for the name: the calculated one waits aside.
      s_.reuse.previous.insert_or_assign(name, std::move(stored));
    }
  }
  stored = std::move(generated);
}

void GeneratedPolicyStore::finish(const std::function<void()>& after_each) {
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  for (const std::string& name : names_) {
    s_.recalculation_list.add(name);
    if (after_each) after_each();
  }
  names_.clear();
}

void store_generated_policies(EngineState& s, std::map<std::string, Policy> generated) {
  GeneratedPolicyStore store(s);
  while (!generated.empty()) {
    auto node = generated.extract(generated.begin());
    store.add(std::move(node.key()), std::move(node.mapped()));
  }
  store.finish();
}

RunOperations default_run_operations() {
  RunOperations ops;
  ops.calculate = calculate_policy;
  ops.reuse_results = true;
  ops.expand = [](const std::string& name, const MeshTemplate& mesh_template, EngineState& s,
                  LogSink& log, bool debug, const GeneratedPolicySink& sink) {
    generate_policies_from_mesh_template(name, mesh_template, s.topology_database,
                                         s.policy_id_manager, log, debug, sink);
  };
  return ops;
}

void carry_out_run(Engine& e, RunKind kind, const RunOperations& ops) {
  EngineState& s = e.state;
  auto start = e.clock.monotonic();
  RunCaches caches;
  // Links and egress peers stay in place for the whole run.
  ResourceIndexScope resource_index;
  if (s.full_recalculation) {
    s.recalculation_list.clear();
    for (const auto& [name, policy] : s.policies) {
      s.recalculation_list.add(name);
      send_keepalive(e);
    }
  }
  release_listed_policies(e);
  // Before the expansion, which may leave the calculated records of kept results in place.
  RunReuse reuse(s, e.log, ops.reuse_results);
  expand_mesh_templates(e, ops);
  withdraw_stale_mesh_policies(e);
  free_orphaned_indexes(s);
  std::deque<std::string> queue = calculation_queue(e);
  clear_run_caches(e, kind);
  reuse.begin_calculations();
  CalcContext ctx{s.topology_database,
                  s.epe_database,
                  s.multi_topology_nodes,
                  s.sampled_policies,
                  s.spf_cache,
                  s.disjoint_groups,
                  s.mesh_disjoint_groups,
                  caches,
                  e.clock,
                  reuse.sink()};
  // A calculation of thousands of steps lets the due keepalive out between them.
  ctx.keepalive = [&e] { send_keepalive(e); };
  calculate_queue(e, ctx, reuse, std::move(queue), ops);
  s.spf_cache_hits = add_cache_hits(s.spf_cache_hits, s.spf_cache);
  drop_run_results(s);

  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(e.clock.monotonic() - start);
  u64 elapsed_ms = elapsed.count() > 0 ? static_cast<u64>(elapsed.count()) : 0;
  u64 successful = s.successful_list.size();
  u64 failed = s.failed_list.size();
  log_engine(e, "info",
             fill("Calculated {} successful policies, {} failed policies in {} miliseconds, SPF "
                  "cache hits {}",
                  {std::to_string(successful), std::to_string(failed), std::to_string(elapsed_ms),
                   std::to_string(s.spf_cache_hits)}));
  e.bus.publish(kPolicyRecalcStatsTopic,
                write_recalc_stats(successful, failed, e.clock.local_time_text(), elapsed_ms,
                                   s.run_number, s.spf_cache_hits));

  s.run_released_bandwidth = s.released_since_publication;
  s.run_number = saturating_increment(s.run_number);
  s.recalculation_list.clear();
  s.rapid_run_counter = saturating_increment(s.rapid_run_counter);
  s.scheduled = false;
  s.full_recalculation = false;
  // Before the run's caches go, which on a large run takes a while of its own.
  send_keepalive(e);
}

}  // namespace qv
