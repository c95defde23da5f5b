#pragma once

// Stores, run tables and a line-capturing sink for the RSVP-TE and EPE-only calculation tests.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/calc_context.h"
#include "common/clock.h"
#include "common/log_sink.h"
#include "path/run_caches.h"
#include "policy/policy.h"
#include "topology/stores.h"

namespace qv::rsvp_test {

inline constexpr i32 kTopo = 1;

class LinesSink : public LogSink {
 public:
  std::vector<std::string> lines;
  void log(std::string_view, std::string_view, std::string_view text) override {
    lines.emplace_back(text);
  }
};

// Each monotonic reading is 3 ms after the previous one.
class StepClock : public Clock {
 public:
  std::chrono::steady_clock::time_point mono{};
  u64 wall_ms() override { return 0; }
  i64 utc_seconds() override { return 0; }
  std::string local_time_text() override { return "2026-01-01 00:00:00.000"; }
  std::chrono::steady_clock::time_point monotonic() override {
    mono += std::chrono::milliseconds(3);
    return mono;
  }
};

// A level-2 IS-IS link whose neighbour address is "10.<tag>.<from>.<to>".
inline IgpLink link(const std::string& from, const std::string& to, i32 metric = 1,
                    const std::string& tag = "0") {
  IgpLink l;
  l.route_key = from + ">" + to + "/" + tag;
  l.igp_router_id = from;
  l.remote_igp_router_id = to;
  l.ipv4_neighbor_address = "10." + tag + "." + from + "." + to;
  l.bgp_ls_attributes.emplace();
  l.bgp_ls_attributes->igp_metric = metric;
  l.bgp_ls_attributes->unreserved_bandwidth = std::vector<i64>(8, 1000);
  return l;
}

inline IgpPrefix loopback_of(const std::string& node) {
  IgpPrefix p;
  p.igp_router_id = node;
  return p;
}

struct Fixture {
  TopologyDatabase db;
  EpeTopology epe;
  MultiTopologyNodes multi_topology_nodes;
  SampledPolicies sampled;
  SpfCacheTable spf_cache;
  DisjointGroupTable disjoint_groups;
  MeshDisjointGroupTable mesh_disjoint_groups;
  std::map<std::string, Policy> policies;
  StepClock clock;
  LinesSink log;
  std::optional<RunCaches> caches;
  std::optional<CalcContext> context;

  Topology& topo() { return db[kTopo]; }

  // A level-2 node with router id "rid-<id>" and loopback "lo-<id>".
  void node(const std::string& id) {
    topo().isis_l2_nodes[id];
    topo().isis_rid_sysid_mappings["rid-" + id] = id;
    topo().isis_prefixes["lo-" + id].push_back(loopback_of(id));
  }
  // Links both ways.
  void connect(const std::string& a, const std::string& b, i32 metric = 1,
               const std::string& tag = "0") {
    topo().isis_links[a].push_back(link(a, b, metric, tag));
    topo().isis_links[b].push_back(link(b, a, metric, tag));
  }

  // The run's caches start with the first calculation: the stores must be complete by then.
  CalcContext& ctx() {
    if (!context) {
      caches.emplace();
      context.emplace(CalcContext{db, epe, multi_topology_nodes, sampled, spf_cache,
                                  disjoint_groups, mesh_disjoint_groups, *caches, clock, log});
    }
    return *context;
  }
};

inline CandidatePath dynamic_path(i64 preference) {
  CandidatePath cp;
  cp.valid_config = true;
  cp.path_preference = preference;
  cp.path_option = "dynamic";
  return cp;
}

// A policy from rid-<headend> to lo-<endpoint> with the given candidate paths.
inline Policy rsvp_policy(const std::string& headend, const std::string& endpoint,
                          std::vector<CandidatePath> cps) {
  Policy p;
  p.valid_config = true;
  p.rsvp_te = true;
  p.headend = "rid-" + headend;
  p.topology_id = kTopo;
  p.endpoint = "lo-" + endpoint;
  p.setup_priority = 7;
  p.hold_priority = 7;
  p.calculation_time_ms = "0";
  p.candidate_paths = std::move(cps);
  return p;
}

}  // namespace qv::rsvp_test
