// A calculated policy keeps its next hops in a flat table rather than the text map the resolution
// gives: its record must read exactly as if written from that map.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calculate_policy.h"
#include "calc/sid_dict.h"
#include "calc/sid_fixture.h"
#include "json/codec.h"
#include "support/json_text.h"

namespace qv {
namespace {

//   S = A - B        a grid of metric-1 links (S-A twice, told apart by their tags), so most
//   |   |   |        endpoints are reached over several equal-cost paths; node SIDs 1-9, the
//   C - D - E        prefix of node X is 9.9.9.X.
//   |   |   |
//   F - G - H
sid_test::Net grid() {
  sid_test::Net net;
  const std::vector<std::string> ids = {"S", "A", "B", "C", "D", "E", "F", "G", "H"};
  for (const std::string& id : ids) net.node(id);
  net.both("S", "A", 1, 24000, "/1").both("S", "A", 1, 24002, "/2").both("A", "B", 1);
  net.both("C", "D", 1).both("D", "E", 1).both("F", "G", 1).both("G", "H", 1);
  net.both("S", "C", 1).both("C", "F", 1).both("A", "D", 1).both("D", "G", 1);
  net.both("B", "E", 1).both("E", "H", 1);
  for (int i = 0; const std::string& id : ids) {
    ++i;
    net.prefix_sid(id, i, "9.9.9." + id);
  }
  net.topology().isis_rid_sysid_mappings["1.1.1.1"] = "S";
  return net;
}

TEST(StoredPath, RecordReadsAsTheResolvedMap) {
  const sid_test::Net net = grid();
  calc_test::Fixture f;
  f.topologies = net.db;
  const std::vector<std::string> endpoints = {"A", "B", "D", "E", "H"};
  for (const std::string& e : endpoints) {
    Policy p;
    p.valid_config = true;
    p.headend = "1.1.1.1";
    p.topology_id = sid_test::kTopo;
    p.endpoint = "9.9.9." + e;
    p.color = 100;
    p.srte_distinguisher = 7;
    p.install_protocol = "srte";
    p.setup_priority = 0;
    p.candidate_paths = std::vector<CandidatePath>{calc_test::candidate("dynamic", 10)};
    f.policies["to-" + e] = p;
  }
  std::size_t split = 0;  // policies whose path splits somewhere
  for (const std::string& e : endpoints) {
    SCOPED_TRACE(e);
    CalcContext c = f.ctx();
    calculate_policy("to-" + e, f.policies, c, false);
    const Policy& stored = f.policies.at("to-" + e);
    ASSERT_TRUE(stored.success) << stored.reason_failed.value_or("");
    ASSERT_EQ(stored.path_chunks->size(), 1u);
    const PathChunk& chunk = stored.path_chunks->front();

    NullLogSink log;
    SpfCacheTable cache;
    const HeadendStruct head = net.headend("S");
    const SidDictChoice direct = get_sid_dict(&head, sid_test::kTopo, {net.endpoint(e)}, net.db,
                                              nullptr, cache, nullptr, nullptr, log, false);
    ASSERT_TRUE(direct.sid_dict && direct.sid_dict->nexthops);
    const NexthopMap resolved = direct.sid_dict->nexthops->to_map();
    EXPECT_EQ(json::to_json(chunk.nexthops), json::to_json(resolved));
    for (const auto& [node, next] : resolved) split += next.size() > 1 ? 1 : 0;

    // The record written, read back and written again is the same record and the same text.
    const std::string text = json::to_json(stored);
    auto back = test::read_text<Policy>(text);
    ASSERT_TRUE(back) << back.reason();
    EXPECT_EQ(*back, stored);
    EXPECT_EQ(json::to_json(*back), text);
  }
  EXPECT_GE(split, 3u);
}

}  // namespace
}  // namespace qv
