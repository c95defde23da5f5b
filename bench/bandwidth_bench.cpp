// Bandwidth reservation and release on a synthetic IS-IS level-2 domain of 2,000 nodes (a ring plus
// random chords, about four links per node, eight unreserved values per link), debug off, inside
// the run index (bandwidth/resource_index.h) open as the engine holds it.
//
//   Bw_ReserveRelease20       reserve_bandwidth then kick_policy along a 20-link path
//   Bw_RunStartRelease/links  kick_policy_before_recalculation of 40,000 stored policies of 20
//                             (or 8) links each, the busiest link listing 10,000 of them
//   Bw_AdmitOneLink/busy      reserve then kick on the link listing 10,000 names
//   Bw_AdmitOneLink/empty     the same on a link listing nobody

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bandwidth/release.h"
#include "bandwidth/reservation.h"
#include "bandwidth/resource_index.h"
#include "policy/policy.h"

namespace {

using namespace qv;

constexpr int kNodes = 2000;

// Router ids end in "00": the walks take other IS-IS ids for pseudonodes.
std::string system_id(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d.%04d.%02d00", i / 1000000, (i / 100) % 10000, i % 100);
  return buf;
}

std::string ring_key(int from) { return "ring" + std::to_string(from); }

struct Domain {
  TopologyDatabase db;
  EpeTopology epe;
  std::vector<std::string> ids;
};

Domain make_domain() {
  Domain d;
  std::mt19937 rng(2000);
  for (int i = 0; i < kNodes; ++i) d.ids.push_back(system_id(i));
  LinkTable& links = d.db[1].isis_links;
  auto add = [&](int from, int to, const std::string& key) {
    IgpLink l;
    l.route_key = key;
    l.igp_router_id = d.ids[static_cast<std::size_t>(from)];
    l.remote_igp_router_id = d.ids[static_cast<std::size_t>(to)];
    l.bgp_ls_attributes.emplace();
    l.bgp_ls_attributes->igp_metric = 10;
    l.bgp_ls_attributes->unreserved_bandwidth = std::vector<i64>(8, 1'000'000'000'000);
    links[l.igp_router_id].push_back(std::move(l));
  };
  for (int i = 0; i < kNodes; ++i) {
    add(i, (i + 1) % kNodes, ring_key(i));
    add((i + 1) % kNodes, i, "back" + std::to_string(i));
  }
  for (int i = 0; i < kNodes; ++i) {
    int to = static_cast<int>(rng() % kNodes);
    add(i, to, "chord" + std::to_string(i));
    add(to, i, "chordback" + std::to_string(i));
  }
  return d;
}

// The path of `links` ring links from `start`.
std::vector<PathChunk> ring_path(const Domain& d, int start, int links) {
  PathChunk c;
  c.topology_id = 1;
  c.protocol = "isis";
  c.headend_list = {d.ids[static_cast<std::size_t>(start % kNodes)]};
  NexthopMap next;
  for (int k = 0; k < links; ++k) {
    int from = (start + k) % kNodes;
    next[d.ids[static_cast<std::size_t>(from)]][ring_key(from)] =
        d.ids[static_cast<std::size_t>((from + 1) % kNodes)];
  }
  c.nexthops = next;
  return {c};
}

CandidatePath candidate(i64 bandwidth) {
  CandidatePath c;
  c.bandwidth = bandwidth;
  c.setup_priority = 3;
  c.hold_priority = 3;
  c.success = true;
  return c;
}

void Bw_ReserveRelease20(benchmark::State& state) {
  Domain d = make_domain();
  NullLogSink log;
  ResourceIndexScope index;
  const std::optional<std::vector<PathChunk>> path = ring_path(d, 100, 20);
  const CandidatePath c = candidate(10);
  const std::string name = "policy-000001";
  for (auto _ : state) {
    Reservation r = reserve_bandwidth(name, path, std::nullopt, c, d.db, d.epe, log, false);
    benchmark::DoNotOptimize(r.ok);
    kick_policy(name, path, std::nullopt, c, d.db, d.epe, log, false);
  }
}
BENCHMARK(Bw_ReserveRelease20)->Unit(benchmark::kMicrosecond);

// 40,000 policies with paths of `links` ring links; 10,000 of them start within that many hops
// before node 0, so the ring link of node 0 lists all 10,000; the others start anywhere.
struct Stored {
  Domain d = make_domain();
  std::map<std::string, Policy> policies;

  explicit Stored(int links) {
    std::mt19937 rng(40000);
    for (int i = 0; i < 40000; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "policy-%06d", i);
      int start = i % 4 == 0 ? kNodes - static_cast<int>(rng() % static_cast<unsigned>(links))
                             : static_cast<int>(rng() % kNodes);
      Policy p;
      p.success = true;
      p.path_chunks = ring_path(d, start, links);
      p.candidate_paths = std::vector<CandidatePath>{candidate(1)};
      policies[name] = std::move(p);
    }
  }

  void reserve_all() {
    NullLogSink log;
    ResourceIndexScope index;
    for (const auto& [name, p] : policies) {
      reserve_bandwidth(name, p.path_chunks, std::nullopt, p.candidate_paths->front(), d.db, d.epe,
                        log, false);
    }
  }

  std::size_t busiest() {
    return d.db[1].isis_links[d.ids[0]][0].provisioned_policies->at(3).size();
  }
};

void Bw_RunStartRelease(benchmark::State& state) {
  Stored s(static_cast<int>(state.range(0)));
  NullLogSink log;
  std::size_t busiest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.reserve_all();
    busiest = s.busiest();
    state.ResumeTiming();
    ResourceIndexScope index;
    for (const auto& [name, p] : s.policies) {
      kick_policy_before_recalculation(name, s.policies, s.d.db, s.d.epe, log, false);
    }
  }
  state.counters["busiest_listing"] = static_cast<double>(busiest);
}
BENCHMARK(Bw_RunStartRelease)
    ->ArgName("links")
    ->Arg(20)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void Bw_AdmitOneLink(benchmark::State& state) {
  const bool busy = state.range(0) == 1;
  Stored s(20);
  if (busy) s.reserve_all();
  NullLogSink log;
  ResourceIndexScope index;
  PathChunk c;
  c.topology_id = 1;
  c.protocol = "isis";
  c.headend_list = {s.d.ids[0]};
  c.nexthops = NexthopMap{{s.d.ids[0], {{ring_key(0), s.d.ids[1]}}}};
  const std::optional<std::vector<PathChunk>> path = std::vector<PathChunk>{c};
  const CandidatePath cp = candidate(10);
  const std::string name = "policy-new";
  for (auto _ : state) {
    Reservation r = reserve_bandwidth(name, path, std::nullopt, cp, s.d.db, s.d.epe, log, false);
    benchmark::DoNotOptimize(r.ok);
    kick_policy(name, path, std::nullopt, cp, s.d.db, s.d.epe, log, false);
  }
  state.counters["listed"] = static_cast<double>(busy ? s.busiest() : 0);
}
BENCHMARK(Bw_AdmitOneLink)->ArgName("busy")->Arg(1)->Arg(0)->Unit(benchmark::kNanosecond);

}  // namespace
