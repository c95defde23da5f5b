/*
 * Evaluates one candidate path of a policy's working copy, from its configuration to a computed
 * path. It checks validity and path option, may take a measured auto-bandwidth value, and resolves
 * endpoint candidates in the policy's topology. It then asks get_sid_dict for the SID dictionary
 * and writes a single path chunk, endpoint and metric into the policy. Next it builds the segment
 * lists within the record budget and passes them to finish_candidate_path. An explicit path with
 * no endpoint in that topology goes through calculate_multi_topology_path instead. Progress lines
 * come from one of two text tables chosen by the path option, and each failure sets its reason
 * through fail_candidate_path.
 */
#include "calc/candidate_path_evaluation.h"

#include <algorithm>
#include <string>
#include <utility>

#include "calc/candidate_path_finish.h"
#include "calc/candidate_path_lines.h"
#include "calc/path_chunks.h"
#include "calc/record_limit.h"
#include "calc/segment_lists.h"
#include "calc/sid_dict.h"
#include "path/endpoints.h"

namespace qv {

namespace {

// Log patterns for one path option. cp_line fills each {} in order with the policy name, then the
// preference, then any extra values.
struct Texts {
  const char* start;
  const char* same_node;
  const char* resolving;
  const char* no_result;
  const char* failed;
  const char* generating;
};

// The two tables differ only in the option word. Only same_node takes a third value, the headend
// node id.
constexpr Texts kDynamic{
    "Policy {}: calculating dynamic candidate path {} ",
    "Policy {}: dynamic candidate path {} failed - headend {} is same as endpoint",
    "Policy {}: dynamic candidate path {} - resolving SID structure",
    "Policy {}: dynamic candidate path {} failed - Unable to resolve segment list",
    "Policy {}: dynamic candidate path {} - failed to resolve SID structure",
    "Policy {}: dynamic candidate path {} - generating segment lists"};
constexpr Texts kExplicit{
    "Policy {}: calculating explicit candidate path {} ",
    "Policy {}: explicit candidate path {} failed - headend {} is same as endpoint",
    "Policy {}: explicit candidate path {} - resolving SID structure",
    "Policy {}: explicit candidate path {} failed - Unable to resolve segment list",
    "Policy {}: explicit candidate path {} - failed to resolve SID structure",
    "Policy {}: explicit candidate path {} - generating segment lists"};

// The measured rate of the headend's sampled SR policy with the policy's endpoint and color, within
// the candidate path's limits; the last matching record decides.
void apply_auto_bandwidth(const CandidatePathRun& run, CandidatePath& cp) {
  // This line is logged even when the function then returns without finding any value.
  cp_line(run, cp, "Policy {}: candidate path {} - resolving auto-bandwidth value");
  const Policy& policy = run.policy;
  // Without headend, endpoint and color there is nothing to match, so the configured bandwidth
  // stays.
  if (!policy.headend || !policy.endpoint || !policy.color) return;
  auto sampled = run.ctx.sampled_policies.find(*policy.headend);
  if (sampled == run.ctx.sampled_policies.end()) return;
  // Each matching record overwrites cp.bandwidth, so the last match in the headend's list decides.
  for (const SrPolicy& sr : sampled->second) {
    if (sr.sr_policy_endpoint != *policy.endpoint || sr.sr_policy_color != *policy.color ||
        !sr.bgp_ls_attributes || !sr.bgp_ls_attributes->bandwidth_rate_bps) {
      continue;
    }
    const i64 measured = *sr.bgp_ls_attributes->bandwidth_rate_bps;
    const std::string measured_text = std::to_string(measured);
    cp_line(run, cp, "Policy {}: candidate path {} - found auto-bandwidth value {}", measured_text);
    cp.bandwidth = measured;
    // A bound of 0 counts as unset. Both checks compare the raw measurement and the maximum runs
    // last. With measured 50, minimum 100 and maximum 40, the result is 40.
    if (cp.minimum_bandwidth && *cp.minimum_bandwidth != 0 && measured < *cp.minimum_bandwidth) {
      cp_line(run, cp,
              "Policy {}: candidate path {} - measured auto-bandwidth value {} lower than minimum "
              "value {} - overriding",
              measured_text, std::to_string(*cp.minimum_bandwidth));
      cp.bandwidth = cp.minimum_bandwidth;
    }
    if (cp.maximum_bandwidth && *cp.maximum_bandwidth != 0 && measured > *cp.maximum_bandwidth) {
      cp_line(run, cp,
              "Policy {}: candidate path {} - measured auto-bandwidth value {} higher than "
              "maximum value {} - overriding",
              measured_text, std::to_string(*cp.maximum_bandwidth));
      cp.bandwidth = cp.maximum_bandwidth;
    }
  }
}

}  // namespace

std::optional<ComputedPath> evaluate_candidate_path(CandidatePathRun& run,
                                                    CandidatePath& candidate_path) {
  CandidatePath& cp = candidate_path;
  Policy& policy = run.policy;
  CalcContext& ctx = run.ctx;
  // A candidate path whose validity was never set is skipped without a line or a reason.
  if (!cp.valid_config) return std::nullopt;
  if (!*cp.valid_config) {
    cp_line(run, cp, "Policy {}: skipping candidate path {} due to invalid config");
    return std::nullopt;
  }
  // The finishing step reads cp.bandwidth to decide on provisioning, so the measured value must be
  // in place first.
  if (cp.bandwidth_type == "auto") apply_auto_bandwidth(run, cp);
  // The priorities come from the policy. The constrained-run key reads whether setup_priority is
  // present.
  cp.setup_priority = policy.setup_priority;
  cp.hold_priority = policy.hold_priority;

  // A missing option is a silent skip. An unknown one is logged but still sets no reason.
  if (!cp.path_option) return std::nullopt;
  const bool dynamic = *cp.path_option == "dynamic";
  if (!dynamic && *cp.path_option != "explicit") {
    cp_line(run, cp, "Policy {}: candidate path {} failed - unknown path option {}",
            *cp.path_option);
    return std::nullopt;
  }
  const Texts& t = dynamic ? kDynamic : kExplicit;
  cp_line(run, cp, t.start);
  // The override changes only this candidate path's lookup; policy.endpoint itself is not touched.
  std::optional<std::string> endpoint = policy.endpoint;
  if (cp.endpoint_override) {
    cp_line(run, cp, "Policy {}: candidate path {}, endpoint override to {}",
            *cp.endpoint_override);
    endpoint = cp.endpoint_override;
  }

  // A policy without a topology id searches topology 0.
  const i32 topology_id = policy.topology_id.value_or(0);
  const std::string topology_text = std::to_string(topology_id);
  std::vector<EndpointDict> candidates = get_endpoint_list_by_ip(
      run.headend, topology_id, endpoint, ctx.topology_database, ctx.epe_database, cp);
  // With no endpoint in the topology, an explicit path falls back to a multi-topology path, while
  // a dynamic one fails with a reason.
  if (candidates.empty()) {
    if (!dynamic) {
      auto path = calculate_multi_topology_path(run, cp);
      if (!path) return std::nullopt;
      // The lists move into the finishing step, which stores them in the policy. The returned path
      // keeps its remaining fields.
      std::vector<SidList> lists = std::move(path->sid_lists);
      if (!finish_candidate_path(run, cp, std::move(lists), PathVariant::kMultiTopology)) {
        return std::nullopt;
      }
      return path;
    }
    cp_line(run, cp,
            "Policy {}: dynamic candidate path {} failed - unable to find endpoint in "
            "topology_id {}",
            topology_text);
    fail_candidate_path(cp, "Suitable endpoint not found in topology " + topology_text);
    return std::nullopt;
  }
  if (!dynamic) {
    cp_line(run, cp,
            "Policy {}: explicit candidate path {} - found endpoint in same topology_id {} as "
            "headend",
            topology_text);
  }
  const std::string& headend = run.headend.node_id;
  // One candidate resolving to the headend fails the whole candidate path, even when other
  // candidates differ.
  if (std::any_of(candidates.begin(), candidates.end(),
                  [&](const EndpointDict& e) { return e.endpoint == headend; })) {
    cp_line(run, cp, t.same_node, headend);
    fail_candidate_path(cp, "Endpoint has been resolved to the same node as headend");
    return std::nullopt;
  }

  cp_line(run, cp, t.resolving);
  SidDictChoice choice =
      get_sid_dict(&run.headend, topology_id, candidates, ctx.topology_database, &cp, ctx.spf_cache,
                   &ctx.disjoint_groups, &ctx.mesh_disjoint_groups, ctx.log, run.debug,
                   &ctx.caches.constrained_runs, false, ctx.record_limit);
  // A missing dictionary or chosen endpoint gets a generic reason. A dictionary that reports
  // failure passes on its own error text.
  if (!choice.sid_dict || !choice.endpoint) {
    cp_line(run, cp, t.no_result);
    fail_candidate_path(cp, "Error when resolving segment list");
    return std::nullopt;
  }
  SidDict& dict = *choice.sid_dict;
  if (!dict.success) {
    cp_line(run, cp, t.failed);
    fail_candidate_path(cp, dict.error);
    return std::nullopt;
  }

  PathChunk chunk;
  // The chunk takes the chosen endpoint's topology, falling back to the policy's.
  chunk.topology_id = choice.endpoint->topology_id.value_or(topology_id);
  chunk.protocol = choice.endpoint->protocol;
  chunk.mt_id = choice.endpoint->mt_id;
  chunk.metric = dict.metric;
  chunk.headend_list = {headend};
  if (dict.nexthops) chunk.nexthops = std::move(*dict.nexthops);
  if (dict.sl_structure) chunk.sl_structure = std::move(*dict.sl_structure);
  chunk.endpoint_dict = *choice.endpoint;
  // Any chunks left by an earlier candidate path are replaced by this single chunk. This happens
  // before list generation, so a later failure leaves the chunk in the working copy.
  policy.path_chunks = std::vector<PathChunk>{};
  policy.path_chunks->push_back(std::move(chunk));
  policy.endpoint_dict = std::move(*choice.endpoint);
  policy.aggregate_metric = dict.metric;

  cp_line(run, cp, t.generating);
  ComputedPath path;
  // Generation stops counting at the record limit. An exceeded budget drops what cannot be
  // published and fails with kListsTooLarge.
  ListBudget budget(ctx.record_limit);
  std::vector<SidList> lists = resolved_segment_lists(dict, headend, budget);
  if (budget.exceeded()) {
    drop_unpublishable(run.name, policy, ctx.record_limit);
    fail_candidate_path(cp, kListsTooLarge);
    return std::nullopt;
  }
  // Only the headend's own entry of the SID structure goes into headend_sids.
  if (dict.sid_structure) {
    auto own = dict.sid_structure->find(headend);
    if (own != dict.sid_structure->end()) path.headend_sids.towards = std::move(own->second);
  }
  // The usage is keyed by the policy's topology id, not the chunk's. It carries the links walked
  // during SID resolution.
  path.usages.push_back(
      PendingUsage{topology_id, headend, dict.endpoint, std::move(choice.walked_links)});
  if (!finish_candidate_path(run, cp, std::move(lists),
                             dynamic ? PathVariant::kDynamic : PathVariant::kExplicit)) {
    return std::nullopt;
  }
  return path;
}

}  // namespace qv
