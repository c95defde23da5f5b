/*
 * Calculates one stored RSVP-TE policy on a working copy: the copy's results are cleared, its
 * headend is resolved, and its candidate paths are tried in list order until the first succeeds;
 * the copy then replaces the stored policy and `finish` adds timing, route key and topology list.
 * A candidate path resolves in the policy's topology, or, when explicit and its endpoint is not
 * found there, as a multi-topology path cut into pieces. Every route found passes a last step that
 * refuses egress-peer endpoints and provisions bandwidth. Kept routes collect in `kept_` and reach
 * the disjoint-group tables only on success.
 */
#include "calc/rsvp_te_policy.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bandwidth/preemption.h"
#include "calc/multi_topology_discovery.h"
#include "calc/preference_text.h"
#include "calc/rsvp_ero.h"
#include "calc/rsvp_pieces.h"
#include "common/keepalive.h"
#include "path/endpoints.h"
#include "path/node_lookups.h"

namespace qv {

namespace {

// How one candidate path ended.
struct Outcome {
  // kSkipped, the default, is what `return {}` gives: the candidate path's success and reason stay
  // unset and the next one is tried.
  enum Kind { kSkipped, kFailed, kSucceeded } kind = kSkipped;
  std::optional<std::string> reason;
};

Outcome failed(std::optional<std::string> reason) { return {Outcome::kFailed, std::move(reason)}; }

class RsvpTeCalculation {
 public:
  // Holds references to `name`, the policy map and the context, so all of them must outlive the
  // object.
  RsvpTeCalculation(const std::string& name, std::map<std::string, Policy>& policies,
                    CalcContext& ctx, bool debug)
      : name_(name), policies_(policies), ctx_(ctx), debug_(debug) {}

  PolicyCalculation run() {
    const auto start = ctx_.clock.monotonic();
    line([&] { return fill("Starting calculating RSVP-TE policy {}", {name_}); });
    // An unknown name returns a default result and touches no policy.
    auto stored = policies_.find(name_);
    if (stored == policies_.end()) return {};

    // Work happens on a copy; the stored policy is written only when the calculation ends, also
    // when the headend is not found. Results of an earlier calculation are cleared here so none of
    // these fields survive a failure.
    work_ = stored->second;
    work_.path_chunks.reset();
    work_.endpoint_dict.reset();
    work_.aggregate_metric.reset();
    work_.sid_lists.reset();
    work_.rsvp_ero.reset();
    work_.bandwidth.reset();
    work_.success = false;
    work_.reason_failed = "Policy not calculated yet";

    // Without headend or topology no candidate path is tried; `finish` then marks the policy
    // failed with its general reason.
    if (work_.headend && work_.topology_id) {
      line([&] { return fill("Policy {}: resolving headend", {name_}); });
      std::optional<HeadendStruct> headend =
          get_node_by_router_id(*work_.headend, *work_.topology_id, ctx_.topology_database);
      // This early return skips `finish`: no calculation time is written and the reason stays the
      // headend one.
      if (!headend) {
        line([&] { return fill("Policy {}: failed to resolve headend", {name_}); });
        work_.reason_failed = fill("Headend {} not found", {*work_.headend});
        work_.success = false;
        stored->second = std::move(work_);
        return {};
      }
      headend_ = std::move(*headend);
      try_candidate_paths();
    }

    // `work_` is moved into the map, so `finish` works on the stored policy, not on `work_`.
    stored->second = std::move(work_);
    return finish(stored->second, start);
  }

 private:
  template <class Builder>
  void line(Builder&& b) {
    send_debug(ctx_.log, std::forward<Builder>(b), debug_);
  }

  void try_candidate_paths() {
    line([&] { return fill("Policy {}: checking candidate path", {name_}); });
    if (!work_.candidate_paths) return;
    // Every verdict is cleared before any candidate path is tried, so skipped ones and those after
    // the first success end with no verdict at all.
    for (CandidatePath& cp : *work_.candidate_paths) {
      cp.success.reset();
      cp.reason_failed.reset();
    }
    for (CandidatePath& cp : *work_.candidate_paths) {
      send_due_keepalive();
      // Routes of an earlier failed candidate path must not be recorded for this one.
      kept_.clear();
      const Outcome outcome = try_candidate_path(cp);
      if (outcome.kind == Outcome::kFailed) {
        cp.success = false;
        cp.reason_failed = outcome.reason;
      } else if (outcome.kind == Outcome::kSucceeded) {
        // Only the succeeding candidate path's routes enter the disjoint-group tables, each under
        // its own topology, headend and endpoint; the return stops at the first success.
        for (const KeptRoute& route : kept_) {
          record_path_usage(ctx_.disjoint_groups, ctx_.mesh_disjoint_groups,
                            ctx_.caches.disjoint_usage, route.topology_id, cp, route.headend,
                            route.endpoint, route.links, name_);
        }
        return;
      }
    }
  }

  Outcome try_candidate_path(CandidatePath& cp) {
    // Names the candidate path in every log line its steps write.
    pref_ = preference_text(cp);
    // An absent validity flag skips the path without a line; only an explicit false logs one.
    if (!cp.valid_config) return {};
    if (!*cp.valid_config) {
      line([&] {
        return fill("Policy {}: skipping candidate path {} due to invalid config", {name_, pref_});
      });
      return {};
    }
    // Auto-bandwidth and priorities are set before the path option is looked at, so a candidate
    // path skipped for its option still carries them.
    if (cp.bandwidth_type && *cp.bandwidth_type == "auto") auto_bandwidth(cp);
    cp.setup_priority = work_.setup_priority;
    cp.hold_priority = work_.hold_priority;
    cp.rsvp_te = true;
    // An absent or unknown path option skips rather than fails, so no reason is recorded on the
    // candidate path.
    if (!cp.path_option) return {};
    if (*cp.path_option == "dynamic") return dynamic_path(cp);
    if (*cp.path_option == "explicit") return explicit_path(cp);
    line([&] {
      return fill("Policy {}: candidate path {} failed - unknown path option {}",
                  {name_, pref_, *cp.path_option});
    });
    return {};
  }

  // The last matching measurement decides, each bounded by the candidate path's own limits.
  void auto_bandwidth(CandidatePath& cp) {
    line([&] {
      return fill("Policy {}: candidate path {} - resolving auto-bandwidth value", {name_, pref_});
    });
    // Samples are looked up by the policy's headend, which is set whenever candidate paths are
    // tried. Without a sample for it, an endpoint or a color, the configured bandwidth stays.
    auto sampled = ctx_.sampled_policies.find(*work_.headend);
    if (sampled == ctx_.sampled_policies.end() || !work_.endpoint || !work_.color) return;
    // Each sample matching endpoint and color overwrites the bandwidth, so the last one decides; a
    // zero limit is no limit. With minimum 100 and maximum 500, a measured 50 gives 100, 900 gives
    // 500 and 300 stays 300.
    for (const SrPolicy& s : sampled->second) {
      if (s.sr_policy_endpoint != *work_.endpoint || s.sr_policy_color != *work_.color) continue;
      if (!s.bgp_ls_attributes || !s.bgp_ls_attributes->bandwidth_rate_bps) continue;
      const i64 m = *s.bgp_ls_attributes->bandwidth_rate_bps;
      const std::string m_text = std::to_string(m);
      line([&] {
        return fill("Policy {}: candidate path {} - found auto-bandwidth value {}",
                    {name_, pref_, m_text});
      });
      cp.bandwidth = m;
      if (cp.minimum_bandwidth && *cp.minimum_bandwidth != 0 && m < *cp.minimum_bandwidth) {
        line([&] {
          return fill(
              "Policy {}: candidate path {} - measured auto-bandwidth value {} lower than minimum "
              "value {} - overriding",
              {name_, pref_, m_text, std::to_string(*cp.minimum_bandwidth)});
        });
        cp.bandwidth = cp.minimum_bandwidth;
      }
      if (cp.maximum_bandwidth && *cp.maximum_bandwidth != 0 && m > *cp.maximum_bandwidth) {
        line([&] {
          return fill(
              "Policy {}: candidate path {} - measured auto-bandwidth value {} higher than maximum "
              "value {} - overriding",
              {name_, pref_, m_text, std::to_string(*cp.maximum_bandwidth)});
        });
        cp.bandwidth = cp.maximum_bandwidth;
      }
    }
  }

  // The policy's endpoint, or the candidate path's override with the given line.
  std::optional<std::string> endpoint_address(const CandidatePath& cp, const char* override_line) {
    // The override replaces the policy's endpoint only for this candidate path;
    // `egress_test_and_bandwidth` copies it to the policy if the path succeeds.
    if (!cp.endpoint_override) return work_.endpoint;
    line([&] { return fill(override_line, {name_, pref_, *cp.endpoint_override}); });
    return cp.endpoint_override;
  }

  std::vector<EndpointDict> endpoint_candidates(const std::optional<std::string>& address,
                                                const CandidatePath& cp) {
    return get_endpoint_list_by_ip(headend_, *work_.topology_id, address, ctx_.topology_database,
                                   ctx_.epe_database, cp);
  }

  // Any candidate on the headend's own node fails the whole candidate path, even if other
  // candidates would not.
  bool resolves_to_headend(const std::vector<EndpointDict>& candidates) const {
    for (const EndpointDict& c : candidates) {
      if (c.endpoint == headend_.node_id) return true;
    }
    return false;
  }

  RsvpEroChoice ero(const HeadendStruct& headend, i32 topology_id,
                    const std::vector<EndpointDict>& candidates, const CandidatePath& cp) {
    return get_rsvp_ero_dict(headend, topology_id, candidates, ctx_.topology_database, cp,
                             &ctx_.disjoint_groups, &ctx_.mesh_disjoint_groups, ctx_.log, debug_);
  }

  Outcome dynamic_path(CandidatePath& cp) {
    line([&] { return fill("Policy {}: calculating dynamic candidate path {} ", {name_, pref_}); });
    const std::optional<std::string> address =
        endpoint_address(cp, "Policy {}: candidate path {}, endpoint override to {}");
    const std::vector<EndpointDict> candidates = endpoint_candidates(address, cp);
    // A dynamic path has no multi-topology fallback: no endpoint candidate in the policy's
    // topology is a failure.
    if (candidates.empty()) {
      const std::string topology = std::to_string(*work_.topology_id);
      line([&] {
        return fill(
            "Policy {}: dynamic candidate path {} failed - unable to find endpoint in topology_id "
            "{}",
            {name_, pref_, topology});
      });
      return failed(fill("Suitable endpoint not found in topology {}", {topology}));
    }
    if (resolves_to_headend(candidates)) {
      line([&] {
        return fill("Policy {}: dynamic candidate path {} failed - headend {} is same as endpoint",
                    {name_, pref_, headend_.node_id});
      });
      return failed("Endpoint has been resolved to the same node as headend");
    }
    line([&] {
      return fill("Policy {}: dynamic candidate path {} - resolving RSVP ERO", {name_, pref_});
    });
    RsvpEroChoice choice = ero(headend_, *work_.topology_id, candidates, cp);
    if (!choice.dict || !choice.endpoint) {
      line([&] {
        return fill("Policy {}: dynamic candidate path {} failed - Unable to resolve RSVP ERO",
                    {name_, pref_});
      });
      // A dict carrying no error gives an absent reason: the candidate path is failed without
      // reason text.
      return failed(choice.dict ? choice.dict->error
                                : std::optional<std::string>("Error when resolving RSVP ERO"));
    }
    if (!choice.dict->success) {
      line([&] {
        return fill("Policy {}: dynamic candidate path {} - failed to resolve RSVP ERO",
                    {name_, pref_});
      });
      return failed(choice.dict->error);
    }
    if (!record_single_topology_path(choice)) return failed("Error when resolving RSVP ERO");
    return egress_test_and_bandwidth(cp, "dynamic");
  }

  Outcome explicit_path(CandidatePath& cp) {
    line([&] {
      return fill("Policy {}: calculating explicit candidate path {} ", {name_, pref_});
    });
    const std::optional<std::string> address =
        endpoint_address(cp, "Policy {}: candidate path {}, endpoint override to {}");
    const std::vector<EndpointDict> candidates = endpoint_candidates(address, cp);
    // Unlike a dynamic path, an explicit one whose endpoint is not in the policy's topology is
    // tried across topologies.
    if (candidates.empty()) {
      line([&] {
        return fill(
            "Policy {}: explicit candidate path {} - endpoint not found in topology_id {}, "
            "resolving a multi-topology path",
            {name_, pref_, std::to_string(*work_.topology_id)});
      });
      return multi_topology_path(cp);
    }
    if (resolves_to_headend(candidates)) {
      line([&] {
        return fill("Policy {}: explicit candidate path {} failed - headend {} is same as endpoint",
                    {name_, pref_, headend_.node_id});
      });
      return failed("Endpoint has been resolved to the same node as headend");
    }
    line([&] {
      return fill("Policy {}: explicit candidate path {} - resolving RSVP ERO", {name_, pref_});
    });
    RsvpEroChoice choice = ero(headend_, *work_.topology_id, candidates, cp);
    // Here a missing dict fails with the fixed reason and no debug line, while a dict without a
    // chosen endpoint passes on its own error.
    if (!choice.dict) return failed("Error when resolving RSVP ERO");
    if (!choice.endpoint) {
      line([&] {
        return fill("Policy {}: explicit candidate path {} failed - Unable to resolve RSVP ERO",
                    {name_, pref_});
      });
      return failed(choice.dict->error);
    }
    if (!choice.dict->success) {
      line([&] {
        return fill("Policy {}: explicit candidate path {} - failed to resolve RSVP ERO",
                    {name_, pref_});
      });
      return failed(choice.dict->error);
    }
    if (!record_single_topology_path(choice)) return failed("Error when resolving RSVP ERO");
    return egress_test_and_bandwidth(cp, "explicit");
  }

  Outcome multi_topology_path(CandidatePath& cp) {
    const std::optional<std::string> address =
        endpoint_address(cp, "Policy {}: explicit candidate path {}, endpoint override to {}");
    line([&] {
      return fill("Policy {}: explicit candidate path {} - discovering a multi-topology path",
                  {name_, pref_});
    });
    MultiTopologyPath discovered = discover_multi_topology_path(
        headend_, *work_.topology_id, address, ctx_.topology_database, ctx_.epe_database,
        ctx_.multi_topology_nodes, cp, ctx_.log, debug_);
    if (!discovered.ok) {
      line([&] {
        return fill(
            "Policy {}: explicit candidate path {} - failed to discover a multi-topology path",
            {name_, pref_});
      });
      return failed("Failed to discover explicit path for a multi-topology policy");
    }

    // Pieces are resolved in order and stop at the first failure; that piece's reason, which may
    // be absent, becomes the candidate path's.
    RsvpPieces resolved = resolve_rsvp_pieces(name_, pref_, discovered.chunks, cp, ctx_, debug_);
    if (!resolved.ok) return failed(std::move(resolved.reason));
    // The policy's endpoint is the last piece's; with no pieces it stays cleared and the
    // egress-peer test cannot match.
    if (!resolved.chunks.empty()) work_.endpoint_dict = resolved.chunks.back().endpoint_dict;
    work_.path_chunks = std::move(resolved.chunks);
    work_.aggregate_metric = resolved.metric;
    work_.rsvp_ero = std::move(resolved.rsvp_ero);
    // Replaced, not appended: these are all the routes this candidate path keeps.
    kept_ = std::move(resolved.routes);
    return egress_test_and_bandwidth(cp, "explicit");
  }

  // The path fields of a route in the policy's topology; false when the candidate or the route
  // lacks what a chunk needs.
  bool record_single_topology_path(RsvpEroChoice& choice) {
    // Callers have checked that `choice` holds both a dict and an endpoint.
    const EndpointDict& chosen = *choice.endpoint;
    const RsvpEroDict& dict = *choice.dict;
    // A candidate without topology or a route without next hops cannot form a chunk; the caller
    // then fails with a fixed reason.
    if (!chosen.topology_id || !dict.nexthops) return false;
    work_.path_chunks = std::vector<PathChunk>{
        rsvp_path_chunk(*chosen.topology_id, chosen.protocol, headend_.node_id, dict, chosen)};
    work_.endpoint_dict = chosen;
    work_.aggregate_metric = static_cast<i64>(dict.metric);
    work_.rsvp_ero = dict.rsvp_ero;
    // The links are moved out of `choice`, which is why it is taken by non-const reference.
    kept_.push_back(
        {*chosen.topology_id, headend_.node_id, dict.endpoint, std::move(choice.links)});
    return true;
  }

  Outcome egress_test_and_bandwidth(CandidatePath& cp, const char* kind) {
    // Refuses an egress-peer endpoint for either kind of path, including one reached as the last
    // piece of a multi-topology path.
    if (work_.endpoint_dict && work_.endpoint_dict->link_type == "egress_peer") {
      line([&] {
        return fill(
            "Policy {}: {} candidate path {} failed - EPE policies are not supported with RSVP-TE",
            {name_, kind, pref_});
      });
      return failed("EPE endpoints not supported with RSVP-TE");
    }
    // Provisioned only for a positive bandwidth; `kicked_` goes along and gathers the names of
    // policies whose bandwidth was taken, over every candidate path tried.
    if (cp.bandwidth && *cp.bandwidth > 0) {
      const bool ok = provision_bandwidth(name_, policies_, work_.path_chunks, work_.endpoint_dict,
                                          cp, kind, pref_, ctx_.topology_database,
                                          ctx_.epe_database, kicked_, ctx_.log, debug_);
      if (!ok) return failed("Unable to provision bandwidth");
    }
    cp.success = true;
    cp.reason_failed.reset();
    work_.success = true;
    work_.reason_failed.reset();
    work_.bandwidth = cp.bandwidth;
    work_.minimum_bandwidth = cp.minimum_bandwidth;
    work_.maximum_bandwidth = cp.maximum_bandwidth;
    work_.bandwidth_type = cp.bandwidth_type;
    // Set only when the candidate path overrides; otherwise the value the stored policy held
    // stays, and `finish` builds the route key from it.
    if (cp.endpoint_override) work_.active_endpoint_override = cp.endpoint_override;
    line([&] {
      return fill("Policy {}: successfully calculated candidate path {}", {name_, pref_});
    });
    return {Outcome::kSucceeded, std::nullopt};
  }

  PolicyCalculation finish(Policy& p, std::chrono::steady_clock::time_point start) {
    const auto elapsed = ctx_.clock.monotonic() - start;
    // Whole milliseconds, stored as text.
    p.calculation_time_ms = std::to_string(
        static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
    // Each candidate path keeps its own reason; the policy gets one general reason, which also
    // replaces "Policy not calculated yet".
    if (!p.success) {
      line([&] { return fill("Policy {}: all candidate path failed", {name_}); });
      p.success = false;
      p.reason_failed = "All candidate paths failed";
      return {false, std::move(kicked_)};
    }
    line([&] { return fill("Policy {}: generating route_key", {name_}); });
    // With distinguisher 7, service loopback L and no override for endpoint E, the key is
    // "[7][L][E]".
    if (p.endpoint && p.service_loopback && p.srte_distinguisher) {
      p.route_key = "[" + std::to_string(*p.srte_distinguisher) + "][" + *p.service_loopback +
                    "][" + p.active_endpoint_override.value_or(*p.endpoint) + "]";
      line([&] { return fill("Policy {}: generated route_key {}", {name_, *p.route_key}); });
    } else {
      // A key of an earlier calculation would name a route this one no longer has.
      p.route_key.reset();
    }
    if (p.path_chunks) {
      std::vector<std::string> topologies;
      // One entry per chunk in order, with consecutive EPE chunks folded into one "epe": chunks in
      // topology 1, EPE, EPE and topology 2 give "1", "epe", "2".
      for (const PathChunk& c : *p.path_chunks) {
        if (!c.epe_topology) {
          topologies.push_back(std::to_string(c.topology_id));
        } else if (topologies.empty() || topologies.back() != "epe") {
          topologies.push_back("epe");
        }
      }
      p.topologies = std::move(topologies);
    }
    return {true, std::move(kicked_)};
  }

  // A reference to the caller's string, valid only while `run` goes on.
  const std::string& name_;
  std::map<std::string, Policy>& policies_;
  CalcContext& ctx_;
  const bool debug_;
  Policy work_;
  HeadendStruct headend_;
  std::string pref_;
  // Returned by `finish` in either outcome.
  std::vector<std::string> kicked_;
  std::vector<KeptRoute> kept_;  // routes of the candidate path being tried
};

}  // namespace

// The calculation object lives only for this call, so its references stay valid throughout.
PolicyCalculation calculate_rsvp_te_policy(const std::string& name,
                                           std::map<std::string, Policy>& policies,
                                           CalcContext& ctx, bool debug) {
  return RsvpTeCalculation(name, policies, ctx, debug).run();
}

}  // namespace qv
