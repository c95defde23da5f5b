/*
 * Calculates one EPE-only policy by copying the stored policy into a working copy, clearing its
 * earlier results and trying its candidate paths in stored order until one succeeds. A successful
 * path picks the egress-peer candidate with the lowest address, IPv4 before IPv6. Its label, when
 * present, becomes a one-entry SID list, and bandwidth is then provisioned if the path asks for
 * it. The working copy is moved back over the stored policy, and finish then stamps the
 * calculation time and either a failure reason or the route key. EpeOnlyCalculation holds
 * references to the name, the policy map and the context, so it must not outlive the call that
 * built it.
 */
#include "calc/epe_only_policy.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bandwidth/preemption.h"
#include "calc/epe_only_endpoints.h"
#include "calc/preference_text.h"
#include "common/ip.h"
#include "common/keepalive.h"

namespace qv {

namespace {

// An address as a sort key: every IPv4 address before every IPv6 one, then numeric.
struct AddressKey {
  // False sorts before true, so with the defaulted comparison every IPv4 key precedes every IPv6
  // key whatever the bytes.
  bool v6 = false;
  // An IPv4 address fills only the first 4 bytes and leaves the other 12 zero; because v6 is
  // compared first, the zero tail never mixes the families.
  std::array<unsigned char, 16> bytes{};
  // Member-wise comparison in declaration order: v6 first, then the byte arrays lexicographically.
  auto operator<=>(const AddressKey&) const = default;
};

std::optional<AddressKey> address_key(const std::string& text) {
  std::optional<IpAddress> a = parse_ip_address(text);
  // Unparsable text gives no key, and lowest_address then skips that candidate instead of failing.
  if (!a) return std::nullopt;
  AddressKey k;
  if (a->is_v4()) {
    const auto b = a->to_v4().to_bytes();
    std::copy(b.begin(), b.end(), k.bytes.begin());
  } else {
    k.v6 = true;
    const auto b = a->to_v6().to_bytes();
    std::copy(b.begin(), b.end(), k.bytes.begin());
  }
  return k;
}

// The candidate with the lowest parsable address; the earlier one on a tie.
const EndpointDict* lowest_address(const std::vector<EndpointDict>& candidates) {
  const EndpointDict* best = nullptr;
  AddressKey best_key;
  for (const EndpointDict& c : candidates) {
    std::optional<AddressKey> k = address_key(c.endpoint);
    if (!k) continue;
    if (!best || *k < best_key) {
      best = &c;
      best_key = *k;
    }
  }
  // Null when no candidate address parses, which try_dynamic reports as a failure.
  return best;
}

// One calculation of one policy, created and run once per call of calculate_epe_only_policy.
class EpeOnlyCalculation {
 public:
  EpeOnlyCalculation(const std::string& name, std::map<std::string, Policy>& policies,
                     CalcContext& ctx, bool debug)
      : name_(name), policies_(policies), ctx_(ctx), debug_(debug) {}

  PolicyCalculation run() {
    // Taken before the lookup, so calculation_time_ms covers the whole run.
    const auto start = ctx_.clock.monotonic();
    line([&] { return fill("Starting calculating EPE-only policy {}", {name_}); });
    auto stored = policies_.find(name_);
    // An unknown name returns a value-initialized PolicyCalculation and leaves the map untouched.
    if (stored == policies_.end()) return {};

    // Works on a copy so the stored policy keeps its old results until the calculation is done;
    // the resets below keep a failed run from showing results of an earlier run.
    work_ = stored->second;
    work_.path_chunks.reset();
    work_.endpoint_dict.reset();
    work_.aggregate_metric.reset();
    work_.sid_lists.reset();
    work_.success = false;
    work_.reason_failed = "Policy not calculated yet";
    work_.bandwidth.reset();
    line([&] { return fill("Policy {}: checking candidate paths", {name_}); });
    try_candidate_paths();

    // Moved back before finish, because finish writes the timing, reason and route key into the
    // stored policy itself.
    stored->second = std::move(work_);
    return finish(stored->second, start);
  }

 private:
  template <class Builder>
  void line(Builder&& b) {
    send_debug(ctx_.log, std::forward<Builder>(b), debug_);
  }

  void try_candidate_paths() {
    if (!work_.candidate_paths) return;
    // The first pass clears every path's earlier outcome, so paths not reached after an earlier
    // success show neither success nor failure.
    for (CandidatePath& cp : *work_.candidate_paths) {
      cp.success.reset();
      cp.reason_failed.reset();
    }
    for (CandidatePath& cp : *work_.candidate_paths) {
      // Called once per candidate path, skipped ones included.
      send_due_keepalive();
      // A path with no valid_config value is passed over silently and keeps its cleared outcome; a
      // false value is logged as skipped.
      if (!cp.valid_config) continue;
      pref_ = preference_text(cp);
      if (!*cp.valid_config) {
        line([&] {
          return fill("Policy {}: skipping candidate path {} due to invalid config",
                      {name_, pref_});
        });
        continue;
      }
      // Priorities are copied from the policy even when the path then has no path_option and is
      // skipped.
      cp.setup_priority = work_.setup_priority;
      cp.hold_priority = work_.hold_priority;
      if (!cp.path_option) continue;
      std::optional<std::string> reason = try_dynamic(cp);
      // The first success ends the loop, and later paths are not tried.
      if (!reason) return;
      cp.success = false;
      cp.reason_failed = std::move(reason);
    }
  }

  // The failure reason, or none when the candidate path succeeded.
  std::optional<std::string> try_dynamic(CandidatePath& cp) {
    // Only "dynamic" can succeed; any other path_option value is treated as explicit.
    if (*cp.path_option != "dynamic") {
      line([&] {
        return fill(
            "Policy {}: candidate path {} failed - explicit path not supported for EPE-only "
            "policies",
            {name_, pref_});
      });
      return "Explicit path not supported for EPE-only policies";
    }
    line([&] { return fill("Policy {}: calculating dynamic candidate path {} ", {name_, pref_}); });
    // The per-path override replaces the policy endpoint for this path only; work_.endpoint itself
    // is unchanged.
    std::optional<std::string> endpoint = work_.endpoint;
    if (cp.endpoint_override) {
      line([&] {
        return fill("Policy {}: candidate path {}, endpoint override to {}",
                    {name_, pref_, *cp.endpoint_override});
      });
      endpoint = cp.endpoint_override;
    }
    const std::vector<EndpointDict> candidates =
        get_epe_only_endpoint_list_by_ip(endpoint, ctx_.epe_database, cp);
    if (candidates.empty()) {
      line([&] {
        return fill("Policy {}: dynamic candidate path {} failed - no EPE endpoints found",
                    {name_, pref_});
      });
      return "Suitable EPE-only endpoint not found";
    }
    line([&] {
      return fill("Policy {}: dynamic candidate path {} - picking suitable endpoint with lowest IP",
                  {name_, pref_});
    });
    // The choice can still fail when candidates exist but none has a parsable endpoint string.
    const EndpointDict* chosen = lowest_address(candidates);
    if (!chosen) {
      line([&] {
        return fill(
            "Policy {}: dynamic candidate path {} failed - Unable to find suitable EPE endpoint",
            {name_, pref_});
      });
      return "Suitable EPE-only endpoint not found";
    }
    // Stored before the label check, so a chosen candidate without a label or egress peer still
    // sets endpoint_dict but produces no SID list.
    work_.endpoint_dict = *chosen;
    if (chosen->epe_label && chosen->egress_peer) {
      AdjSidSubObject sid;
      sid.af = chosen->af;
      sid.sid_value = *chosen->epe_label;
      sid.local_ip = chosen->egress_local_ip ? *chosen->egress_local_ip
                                             : std::string(chosen->af == "ipv6" ? "::" : "0.0.0.0");
      sid.remote_ip = *chosen->egress_peer;
      line([&] {
        return fill(
            "Policy {}: dynamic candidate path {} - found EPE label {}, local_ip {}, remote_ip {}",
            {name_, pref_, std::to_string(sid.sid_value), sid.local_ip, sid.remote_ip});
      });
      work_.sid_lists = std::vector<SidList>{SidList{SidSubObject{std::move(sid)}}};
    }
    // Cleared again, so provisioning starts from empty chunks and a path without bandwidth records
    // none.
    work_.path_chunks.reset();
    // Absent or zero bandwidth skips provisioning. provision_bandwidth fills path_chunks and is
    // handed kicked_, which finish returns.
    if (cp.bandwidth && *cp.bandwidth > 0) {
      const bool ok = provision_bandwidth(name_, policies_, work_.path_chunks, work_.endpoint_dict,
                                          cp, "dynamic", pref_, ctx_.topology_database,
                                          ctx_.epe_database, kicked_, ctx_.log, debug_);
      if (!ok) return "Unable to provision bandwidth";
    }
    cp.success = true;
    cp.reason_failed.reset();
    work_.success = true;
    work_.reason_failed.reset();
    // The policy's bandwidth mirrors the winning path's, including when it is absent.
    work_.bandwidth = cp.bandwidth;
    if (cp.endpoint_override) work_.active_endpoint_override = cp.endpoint_override;
    line([&] {
      return fill("Policy {}: successfully calculated candidate path {}", {name_, pref_});
    });
    return std::nullopt;
  }

  PolicyCalculation finish(Policy& p, std::chrono::steady_clock::time_point start) {
    const auto elapsed = ctx_.clock.monotonic() - start;
    // Milliseconds are truncated toward zero and stored as decimal text; for example, 1.9 ms gives
    // "1".
    p.calculation_time_ms = std::to_string(
        static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    // Failure overwrites any reason left by run, for example "Policy not calculated yet" when no
    // path was tried.
    if (!p.success) {
      line([&] { return fill("Policy {}: all candidate path failed", {name_}); });
      p.success = false;
      p.reason_failed = "All candidate paths failed";
      // kicked_ is moved out, so finish must be the last use of this object.
      return {false, std::move(kicked_)};
    }
    line([&] { return fill("Policy {}: generating route_key", {name_}); });
    // The LU next hop is the chosen peer's address.
    if (p.endpoint_dict) p.lu_next_hop = p.endpoint_dict->endpoint;
    if (p.service_loopback && p.srte_distinguisher) {
      const char* length = p.service_loopback->find(':') != std::string::npos ? "/128" : "/32";
      p.route_key =
          "[" + std::to_string(*p.srte_distinguisher) + "][" + *p.service_loopback + length + "]";
      line([&] { return fill("Policy {}: generated route_key {}", {name_, *p.route_key}); });
    } else {
      // A key of an earlier calculation would name a route this one no longer has.
      p.route_key.reset();
    }
    return {true, std::move(kicked_)};
  }

  // The name and the map are held by reference, so both must outlive the calculation.
  const std::string& name_;
  std::map<std::string, Policy>& policies_;
  CalcContext& ctx_;
  const bool debug_;
  // Working copy of the stored policy, moved back into the map at the end of run.
  Policy work_;
  // Preference text of the path being tried, reused in every log line about it.
  std::string pref_;
  // Names collected during bandwidth provisioning, returned in the PolicyCalculation.
  std::vector<std::string> kicked_;
};

}  // namespace

PolicyCalculation calculate_epe_only_policy(const std::string& name,
                                            std::map<std::string, Policy>& policies,
                                            CalcContext& ctx, bool debug) {
  // The temporary is built and run in one expression, so its references to the arguments stay
  // valid.
  return EpeOnlyCalculation(name, policies, ctx, debug).run();
}

}  // namespace qv
