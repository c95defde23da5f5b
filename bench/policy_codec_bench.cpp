// Reading (parse + record read) and writing of one calculated policy: 16 segment lists of 8 SIDs
// and two path chunks, the shape UpdatePolicy carries for a typical ECMP SR-TE policy.

#include <benchmark/benchmark.h>

#include <string>

#include "json/codec.h"
#include "json/parse.h"
#include "policy/policy.h"

namespace {

// Builds one policy in the shape UpdatePolicy carries and times its conversion between the
// in-memory record and JSON text in both directions. endpoint, chunk and sample_policy assemble
// the record outside any timed loop. BM_PolicyRead serializes it once and then times parsing plus
// the typed read. BM_PolicyWrite times serializing the same record into a fresh string. Both
// report one item per iteration and the JSON byte count, so their throughput figures compare
// directly.
qv::EndpointDict endpoint(const std::string& node) {
  return {node, 16010,        "ipv4",       "node",       "isis",       1,
          "l2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

qv::PathChunk chunk(int piece) {
  qv::PathChunk c;
  c.topology_id = 1;
  c.protocol = "isis";
  c.metric = 40;
  c.headend_list = {"0000.0000.000" + std::to_string(piece)};
  qv::NexthopMap nexthops;
  // Eight hops per chunk: node ids run from 0000.0000.0110 to 0000.0000.0117, each pointing at the
  // next id up, and each hop gets two nexthop entries and two segment-list elements, one prefix
  // SID and one adjacency SID.
  for (int n = 0; n < 8; ++n) {
    std::string node = "0000.0000.01" + std::to_string(10 + n);
    std::string next = "0000.0000.01" + std::to_string(11 + n);
    nexthops[node] = {{node + "_" + next, next}, {node + "_" + next + "_2", next}};
    c.sl_structure[node] = {
        qv::SlStructureElement{"ipv4", false, std::nullopt, next, "0000.0000.0120", "prefix_sid",
                               std::nullopt},
        qv::SlStructureElement{"ipv4", false, node + "_" + next, next, next, "adj_sid",
                               qv::PrefixSidSubObject{"ipv4", 17000, "9.9.9.9/32"}}};
  }
  c.nexthops = nexthops;
  c.endpoint_dict = endpoint("0000.0000.0120");
  return c;
}

qv::Policy sample_policy() {
  qv::Policy p;
  p.valid_config = true;
  p.success = true;
  p.invalid_config_reason = "N/A";
  p.last_config_update_time = "2026-01-02 03:04:05.678";
  p.description = "core to edge";
  p.srte_distinguisher = 5;
  p.route_key = "[96][5][100][10.0.0.20]";
  p.setup_priority = 3;
  p.hold_priority = 3;
  p.reason_failed = "";
  p.calculation_time_ms = "3";
  p.last_recalc_time = "2026-01-02 03:04:06.001";
  p.headend = "10.0.0.1";
  p.topology_id = 1;
  p.endpoint = "10.0.0.20";
  p.color = 100;
  p.install_protocol = "srte";
  p.topologies = std::vector<std::string>{"1"};
  p.aggregate_metric = 80;
  std::vector<qv::SidList> lists;
  for (int l = 0; l < 16; ++l) {
    qv::SidList list;
    for (int s = 0; s < 8; ++s) {
      if (s % 2 == 0) {
        list.push_back({qv::PrefixSidSubObject{
            "ipv4", 16000 + l * 8 + s,
            "10.0." + std::to_string(l) + "." + std::to_string(s) + "/32"}});
      } else {
        list.push_back({qv::AdjSidSubObject{"ipv4", 24000 + s, "10.1." + std::to_string(l) + ".1",
                                            "10.1." + std::to_string(l) + ".2"}});
      }
    }
    lists.push_back(std::move(list));
  }
  p.sid_lists = std::move(lists);
  qv::CandidatePath cp;
  cp.valid_config = true;
  cp.success = true;
  cp.path_option = "dynamic";
  cp.setup_priority = 3;
  cp.hold_priority = 3;
  cp.metric = "te";
  p.candidate_paths = std::vector<qv::CandidatePath>{cp};
  p.path_chunks = std::vector<qv::PathChunk>{chunk(1), chunk(2)};
  p.endpoint_dict = endpoint("0000.0000.0120");
  return p;
}

void BM_PolicyRead(benchmark::State& state) {
  // Serialized once before timing so the loop measures only reading; the text also fixes the byte
  // count reported below.
  const std::string text = qv::json::to_json(sample_policy());
  for (auto _ : state) {
    auto v = qv::json::parse(text);
    auto p = qv::json::read<qv::Policy>(*v);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PolicyRead);

void BM_PolicyWrite(benchmark::State& state) {
  const qv::Policy p = sample_policy();
  std::size_t size = 0;
  for (auto _ : state) {
    // Declared inside the loop so each write starts from an empty string and its allocation is
    // part of the timed cost.
    std::string out;
    qv::json::write(out, p);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  // Every iteration writes the same policy, so the last measured size stands for all of them.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_PolicyWrite);

}  // namespace
