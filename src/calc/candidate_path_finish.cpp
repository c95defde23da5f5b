/*
 * Completes a computed candidate path. When the resolved endpoint is an egress peer, an EPE
 * adjacency SID is appended to each list. The lists are then stored in the policy and checked
 * against the record limit and the MSD. A positive bandwidth is provisioned, and finally the
 * candidate path and policy are marked successful with the bandwidth settings copied over. The
 * variant selects the text table, and multi-topology paths use the explicit texts. Any failure
 * sets the candidate path's reason and returns false.
 */
#include "calc/candidate_path_finish.h"

#include <algorithm>
#include <string>

#include "bandwidth/preemption.h"
#include "calc/candidate_path_lines.h"
#include "calc/record_limit.h"

namespace qv {

namespace {

// kind is also passed to provision_bandwidth as the path kind.
struct FinishTexts {
  const char* kind;
  const char* attaching;
  const char* found;
  const char* checking;
  const char* exceeded;
};

constexpr FinishTexts kDynamicFinish{
    "dynamic", "Policy {}: dynamic candidate path {} - attaching EPE label",
    "Policy {}: dynamic candidate path {} - found EPE label {}, local_ip {}, remote_ip {}",
    "Policy {}: dynamic candidate path {} - checking MSD",
    "Policy {}: dynamic candidate path {} failed - MSD exceeded"};
constexpr FinishTexts kExplicitFinish{
    "explicit", "Policy {}: explicit candidate path {} - attaching EPE label",
    "Policy {}: explicit candidate path {} - found EPE label {}, local_ip {}, remote_ip {}",
    "Policy {}: explicit candidate path {} - checking MSD",
    "Policy {}: explicit candidate path {} failed - MSD exceeded"};

bool ends_with(const SidList& list, const SidSubObject& sid) {
  return !list.empty() && list.back() == sid;
}

}  // namespace

// Both sizes are widened to signed 64-bit, so a negative MSD stays below any size. With an MSD of
// 3, a list of 3 SIDs passes and one of 4 does not.
bool exceeds_msd(const SidList& list, i32 msd) {
  return static_cast<i64>(list.size()) > static_cast<i64>(msd);
}

bool finish_candidate_path(CandidatePathRun& run, CandidatePath& candidate_path,
                           std::vector<SidList> sid_lists, PathVariant variant) {
  CandidatePath& cp = candidate_path;
  Policy& policy = run.policy;
  const FinishTexts& t = variant == PathVariant::kDynamic ? kDynamicFinish : kExplicitFinish;

  // Only egress-peer endpoints get a label. Without both label and peer address, the lists stay
  // unchanged after the attaching line.
  if (policy.endpoint_dict && policy.endpoint_dict->link_type == "egress_peer") {
    const EndpointDict& e = *policy.endpoint_dict;
    cp_line(run, cp, t.attaching);
    if (e.epe_label && e.egress_peer) {
      // A missing local interface address becomes the all-zero address of the endpoint's family.
      const std::string local = e.egress_local_ip ? *e.egress_local_ip
                                : e.af == "ipv6"  ? std::string("::")
                                                  : std::string("0.0.0.0");
      const SidSubObject epe{AdjSidSubObject{e.af, *e.epe_label, local, *e.egress_peer}};
      cp_line(run, cp, t.found, std::to_string(*e.epe_label), local, *e.egress_peer);
      for (SidList& list : sid_lists) {
        // Pieces of a multi-topology path may have ended the list with this very hop already.
        if (variant == PathVariant::kMultiTopology && ends_with(list, epe)) continue;
        list.push_back(epe);
      }
    }
  }
  // The lists are stored before the checks, so a later failure leaves them in the working copy.
  policy.sid_lists = std::move(sid_lists);
  if (exceeds_record_limit(run.name, policy, run.ctx.record_limit)) {
    drop_unpublishable(run.name, policy, run.ctx.record_limit);
    fail_candidate_path(cp, kListsTooLarge);
    return false;
  }

  const auto& lists = *policy.sid_lists;
  const bool exceeded =
      policy.msd && std::any_of(lists.begin(), lists.end(),
                                [&](const SidList& l) { return exceeds_msd(l, *policy.msd); });
  // Multi-topology paths log the exceeded line first and the checking line only when an MSD is
  // set. The other variants always log checking first.
  if (variant == PathVariant::kMultiTopology) {
    if (exceeded) cp_line(run, cp, t.exceeded);
    if (policy.msd) cp_line(run, cp, t.checking);
  } else {
    cp_line(run, cp, t.checking);
    if (exceeded) cp_line(run, cp, t.exceeded);
  }
  if (exceeded) {
    fail_candidate_path(cp, "MSD exceeded");
    return false;
  }

  // Absent or zero bandwidth skips provisioning. Provisioning may append names to
  // run.kicked_policies.
  if (cp.bandwidth && *cp.bandwidth > 0) {
    CalcContext& ctx = run.ctx;
    const std::string preference = preference_text(cp);
    if (!provision_bandwidth(run.name, run.policies, policy.path_chunks, policy.endpoint_dict, cp,
                             t.kind, preference, ctx.topology_database, ctx.epe_database,
                             run.kicked_policies, ctx.log, run.debug)) {
      fail_candidate_path(cp, "Unable to provision bandwidth");
      return false;
    }
  }

  cp.success = true;
  cp.reason_failed.reset();
  policy.success = true;
  policy.reason_failed.reset();
  policy.bandwidth = cp.bandwidth;
  policy.bandwidth_type = cp.bandwidth_type;
  policy.minimum_bandwidth = cp.minimum_bandwidth;
  policy.maximum_bandwidth = cp.maximum_bandwidth;
  // Without an override, any earlier active_endpoint_override value is kept.
  if (cp.endpoint_override) policy.active_endpoint_override = cp.endpoint_override;
  cp_line(run, cp, "Policy {}: successfully calculated candidate path {}");
  return true;
}

}  // namespace qv
