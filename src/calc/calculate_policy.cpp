/*
 * Calculates one stored policy in place. It clears the policy's disjoint-group usage, stamps its
 * times, and hands RSVP-TE and EPE-only policies to their own calculators. Any other policy is
 * evaluated on a working copy: the head-end is resolved, its MSD taken and the binding SID checked
 * against the SRLB, then the candidate paths are tried in order until one yields a path, which
 * records its usages. The copy then replaces the stored policy. A successful path still needs its
 * route key resolved, and if that fails the bandwidth it reserved is released.
 */
#include "calc/calculate_policy.h"

#include <chrono>
#include <utility>

#include "bandwidth/release.h"
#include "calc/candidate_path_evaluation.h"
#include "calc/epe_only_policy.h"
#include "calc/route_key.h"
#include "calc/rsvp_te_policy.h"
#include "common/keepalive.h"
#include "path/node_attributes.h"
#include "path/node_lookups.h"

namespace qv {

namespace {

void line(CalcContext& ctx, bool debug, const char* pattern,
          std::initializer_list<std::string_view> values) {
  send_debug(
      ctx.log, [&] { return fill(pattern, values); }, debug);
}

// The working copy, without the results the calculation resets anyway: the one deep copy.
Policy working_copy(Policy& stored) {
  // The three large results are moved out so the copy below doesn't duplicate them, then moved
  // back, so the stored policy keeps its old results until it is replaced.
  auto chunks = std::move(stored.path_chunks);
  auto endpoint = std::move(stored.endpoint_dict);
  auto lists = std::move(stored.sid_lists);
  stored.path_chunks.reset();
  stored.endpoint_dict.reset();
  stored.sid_lists.reset();
  Policy copy = stored;
  stored.path_chunks = std::move(chunks);
  stored.endpoint_dict = std::move(endpoint);
  stored.sid_lists = std::move(lists);
  // Reset so a failed calculation can't carry over the previous metric, bandwidth or success.
  copy.aggregate_metric.reset();
  copy.bandwidth.reset();
  copy.success = false;
  copy.reason_failed = "Policy not calculated yet";
  return copy;
}

// Whether the binding SID lies inside the SRLB.
bool binding_sid_fits(i32 bsid, i32 base, i32 range) {
  // Widened to 64 bits so base + range can't overflow. With base 15000 and range 1000, SIDs
  // 15000..15999 fit and 16000 doesn't.
  const i64 b = base;
  return b <= bsid && static_cast<i64>(bsid) < b + range;
}

void record_usages(CalcContext& ctx, const std::string& name, const CandidatePath& cp,
                   const ComputedPath& path) {
  // Only disjoint candidate paths record their usage in the group tables.
  if (!cp.disjoint) return;
  for (const PendingUsage& u : path.usages) {
    record_path_usage(ctx.disjoint_groups, ctx.mesh_disjoint_groups, ctx.caches.disjoint_usage,
                      u.topology_id, cp, u.headend, u.endpoint, u.links, name);
  }
}

std::string elapsed_ms(CalcContext& ctx, std::chrono::steady_clock::time_point start) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock.monotonic() - start).count();
  // A clock step backwards gives a negative duration, which is reported as "0".
  return std::to_string(elapsed > 0 ? static_cast<u64>(elapsed) : 0);
}

}  // namespace

// Consecutive EPE chunks collapse into one "epe", while every IGP chunk adds its id even when
// repeated. Chunks epe, epe, 10, 10, epe give "epe", "10", "10", "epe".
std::vector<std::string> policy_topologies(const std::vector<PathChunk>& chunks) {
  std::vector<std::string> out;
  for (const PathChunk& chunk : chunks) {
    if (chunk.epe_topology) {
      if (out.empty() || out.back() != "epe") out.push_back("epe");
    } else {
      out.push_back(std::to_string(chunk.topology_id));
    }
  }
  return out;
}

PolicyCalculation calculate_policy(const std::string& name, std::map<std::string, Policy>& policies,
                                   CalcContext& ctx, bool debug) {
  auto found = policies.find(name);
  // An unknown name changes nothing and returns a default, unsuccessful result.
  if (found == policies.end()) return {};
  // What this policy recorded earlier in the run no longer describes its path.
  forget_policy_usage(ctx.disjoint_groups, ctx.mesh_disjoint_groups, ctx.caches.disjoint_usage,
                      name);
  line(ctx, debug, "Starting calculating policy {}", {name});
  // Kept alive for the whole calculation, including the RSVP-TE and EPE-only branches.
  const KeepaliveScope keepalive(ctx.keepalive);
  const auto start = ctx.clock.monotonic();
  {
    Policy& stored = found->second;
    stored.last_recalc_time = ctx.clock.local_time_text();
    stored.calculation_time_ms = "0";
    stored.active_endpoint_override.reset();
    // A shut-down policy keeps its earlier results; only its times and endpoint override were
    // touched.
    if (stored.shutdown) return {};
    if (stored.rsvp_te.value_or(false)) return calculate_rsvp_te_policy(name, policies, ctx, debug);
    if (stored.epe_only.value_or(false)) {
      return calculate_epe_only_policy(name, policies, ctx, debug);
    }
  }

  PolicyCalculation result;
  Policy work = working_copy(found->second);
  std::optional<CandidatePath> chosen;
  std::optional<ComputedPath> chosen_path;
  // Without a head-end or topology id no candidate path is tried, and the copy's false success
  // leads to "All candidate paths failed".
  if (work.headend && work.topology_id) {
    const std::string topology_text = std::to_string(*work.topology_id);
    line(ctx, debug, "Policy {}: resolving headend", {name});
    auto headend = get_node_by_router_id(*work.headend, *work.topology_id, ctx.topology_database);
    if (!headend) {
      line(ctx, debug, "Policy {}: failed to resolve headend", {name});
      work.success = false;
      work.reason_failed = "Headend " + *work.headend + " not found";
      // The failure is stored by replacing the policy with the working copy, whose results are
      // already cleared.
      found->second = std::move(work);
      return {};
    }
    line(ctx, debug, "Policy {}: resolved headend to {}, protocol {}, topology_id {}",
         {name, headend->node_id, headend->protocol, topology_text});
    if (auto msd = get_node_msd(headend->node_id, headend->protocol, *work.topology_id,
                                headend->level, ctx.topology_database)) {
      // The MSD is overwritten only when the head-end advertises one; otherwise the configured
      // value stays.
      work.msd = msd;
    }
    line(ctx, debug, "Policy {}: resolving SRLB range", {name});
    auto [base, range] = get_node_srlb(headend->node_id, headend->protocol, *work.topology_id,
                                       ctx.topology_database);
    if (base && range) {
      line(ctx, debug, "Policy {}: resolved SRLB base {}, range {}",
           {name, std::to_string(*base), std::to_string(*range)});
      // Labeled-unicast installs and policies without an install protocol are exempt, and nothing
      // is checked when the SRLB can't be resolved.
      if (work.install_protocol && *work.install_protocol != "labeled-unicast" &&
          work.binding_sid && !binding_sid_fits(*work.binding_sid, *base, *range)) {
        const std::string bsid = std::to_string(*work.binding_sid);
        line(ctx, debug, "Policy {}: configured BSID {} exceeds SRLB range on node {}",
             {name, bsid, headend->node_id});
        work.success = false;
        work.reason_failed =
            "Configured BSID " + bsid + " exceeds SRLB range on node " + headend->node_id;
        found->second = std::move(work);
        return {};
      }
    }
    line(ctx, debug, "Policy {}: checking candidate path", {name});
    if (work.candidate_paths && !work.candidate_paths->empty()) {
      for (CandidatePath& cp : *work.candidate_paths) {
        // Stale outcomes from an earlier calculation are cleared before any candidate path is
        // tried.
        cp.success.reset();
        cp.reason_failed.reset();
      }
      // Evaluations append to `result.kicked_policies` through this run.
      CandidatePathRun run{name, work, policies, *headend, ctx, result.kicked_policies, debug};
      for (CandidatePath& cp : *work.candidate_paths) {
        send_due_keepalive();
        chosen_path = evaluate_candidate_path(run, cp);
        if (chosen_path) {
          record_usages(ctx, name, cp, *chosen_path);
          // Copied before `work` is moved into the store below.
          chosen = cp;
          break;
        }
      }
    }
  }
  // Replaces the stored policy, old results included, with the working copy.
  found->second = std::move(work);
  Policy& stored = found->second;
  stored.calculation_time_ms = elapsed_ms(ctx, start);

  if (!stored.success) {
    line(ctx, debug, "Policy {}: all candidate path failed", {name});
    stored.success = false;
    stored.reason_failed = "All candidate paths failed";
    return result;
  }
  // A policy that installs nothing, or has no path chunks, succeeds without a route key or a
  // topology list.
  if (!stored.install_protocol || !stored.path_chunks) {
    result.success = true;
    return result;
  }
  if (!resolve_route_key(name, stored, ctx.topology_database, chosen_path->headend_sids, ctx.log,
                         debug)) {
    // A failed policy holds no bandwidth: give back what its candidate path reserved.
    kick_policy(name, stored.path_chunks, stored.endpoint_dict, *chosen, ctx.topology_database,
                ctx.epe_database, ctx.log, debug);
    return result;
  }
  // The topology list is written only on full success.
  stored.topologies = policy_topologies(*stored.path_chunks);
  result.success = true;
  return result;
}

}  // namespace qv
