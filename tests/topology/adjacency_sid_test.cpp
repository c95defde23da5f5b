/*
 * Checks the JSON reading and writing of adjacency SIDs and their flags through the round_trip and
 * read_text helpers. Each record reads either from an object keyed by field name or from a
 * positional array. AdjFlags has three optional flags that are written as null when absent and
 * four required booleans. The cases cover round trips, null output, each missing required flag and
 * the array order.
 */
#include "topology/adjacency_sid.h"

#include <gtest/gtest.h>

#include <string>

#include "support/json_text.h"

namespace {

using qv::AdjFlags;
using qv::AdjSid;
using qv::LanAdjSid;
using qv::json::to_json;
using qv::test::read_text;
using qv::test::round_trip;

// A negative adj_sid and a weight of 300 must survive the round trip unchanged.
TEST(AdjSid, RoundTrip) {
  AdjSid sid = round_trip<AdjSid>(
      R"({"weight":300,"adj_flags":{"af":true,"set":false,"group":null,"backup":false,)"
      R"("value":true,"local":true,"persistent":true},"adj_sid":-16})");
  EXPECT_EQ(sid.weight, 300);
  EXPECT_EQ(sid.adj_sid, -16);
  EXPECT_EQ(sid.adj_flags.af, true);
  EXPECT_EQ(sid.adj_flags.set, false);
  // A JSON null group reads as an empty optional.
  EXPECT_FALSE(sid.adj_flags.group);

  // The LAN form adds neighbor_router_id and lan_adj_sid, and here the af and set flags are left
  // out entirely.
  LanAdjSid lan = round_trip<LanAdjSid>(
      R"({"weight":-1,"adj_flags":{"group":true,"backup":false,"value":false,"local":false,)"
      R"("persistent":false},"neighbor_router_id":"192.0.2.7","lan_adj_sid":16005})");
  EXPECT_EQ(lan.weight, -1);
  EXPECT_EQ(lan.neighbor_router_id, "192.0.2.7");
}

// Absent optional flags are written as null, always in the order af, set, group, backup, value,
// local, persistent.
TEST(AdjFlags, AbsentOneIgpFlagsAreWrittenAsNull) {
  auto flags =
      read_text<AdjFlags>(R"({"backup":false,"value":true,"local":true,"persistent":false})");
  ASSERT_TRUE(flags.ok()) << flags.reason();
  EXPECT_EQ(to_json(*flags),
            R"({"af":null,"set":null,"group":null,"backup":false,"value":true,"local":true,)"
            R"("persistent":false})");
}

TEST(AdjFlags, EachRequiredFlagIsNeeded) {
  // Each case drops one of backup, value, local or persistent, gives persistent as null, or gives
  // value as a number, and every one must fail.
  const char* const cases[] = {
      R"({"value":true,"local":true,"persistent":false})",
      R"({"backup":false,"local":true,"persistent":false})",
      R"({"backup":false,"value":true,"persistent":false})",
      R"({"backup":false,"value":true,"local":true})",
      R"({"backup":false,"value":true,"local":true,"persistent":null})",
      R"({"backup":false,"value":1,"local":true,"persistent":false})",
  };
  for (const char* text : cases) EXPECT_FALSE(read_text<AdjFlags>(text).ok()) << text;
}

TEST(AdjFlags, ArrayFormOrder) {
  // The array order matches the object's written order. A null in a required slot fails, and so
  // does a six-element array.
  auto flags = read_text<AdjFlags>("[false,true,null,true,false,true,false]");
  ASSERT_TRUE(flags.ok()) << flags.reason();
  EXPECT_EQ(*flags, (AdjFlags{false, true, std::nullopt, true, false, true, false}));
  EXPECT_FALSE(read_text<AdjFlags>("[null,null,null,true,false,true,null]").ok());
  EXPECT_FALSE(read_text<AdjFlags>("[null,null,null,true,false,true]").ok());
}

TEST(AdjSid, ArrayForms) {
  // Array order is weight, flags, sid, and the nested flags may themselves be an array or an
  // object.
  auto sid = read_text<AdjSid>("[5,[null,null,null,false,true,true,false],24000]");
  ASSERT_TRUE(sid.ok()) << sid.reason();
  EXPECT_EQ(sid->weight, 5);
  EXPECT_EQ(sid->adj_sid, 24000);

  auto lan = read_text<LanAdjSid>(
      R"([0,{"backup":true,"value":true,"local":true,"persistent":true},"0000.0000.0002.00",24100])");
  ASSERT_TRUE(lan.ok()) << lan.reason();
  EXPECT_EQ(lan->neighbor_router_id, "0000.0000.0002.00");
  EXPECT_EQ(lan->lan_adj_sid, 24100);
  EXPECT_TRUE(lan->adj_flags.backup);
}

}  // namespace
