// Choosing among the resolutions of several endpoint candidates.

#include "calc/sid_dict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/sid_fixture.h"

namespace qv {
namespace {

using namespace sid_test;

// H reaches A at 20, B and C at 10, Q at 30; U is unreachable, V has no prefix SID.
Net star() {
  Net n;
  for (const char* id : {"H", "A", "B", "C", "Q", "U", "V"}) n.node(id);
  // U gets no link at all, so no SPF reaches it; V is linked at cost 5 but is left out of the
  // prefix SIDs below.
  n.both("H", "A", 20).both("H", "B", 10).both("H", "C", 10).both("H", "Q", 30).both("H", "V", 5);
  // The SID index is the letter's character code, small enough for the default SRGB range of 8000
  // that node() sets.
  for (const char* id : {"A", "B", "C", "Q"}) n.prefix_sid(id, id[0]);
  return n;
}

// Candidates keep the order of `ids`, which the rows rely on when results tie or all fail.
std::vector<EndpointDict> candidates(const Net& n, const std::vector<std::string>& ids) {
  std::vector<EndpointDict> out;
  for (const std::string& id : ids) out.push_back(n.endpoint(id));
  return out;
}

TEST(SidDict, Choices) {
  const Net n = star();
  const HeadendStruct h = n.headend("H");
  struct Row {
    std::vector<std::string> ids;
    std::optional<std::string> single;  // get_sid_dict's endpoint
    std::vector<std::string> multiple;  // get_multiple_sid_dict's endpoints
    std::optional<std::string> error;   // of the kept result
  };
  // B and C tie at 10 and beat A at 20, so one result keeps the first of them and many keep both.
  // A failed U does not stop Q from being chosen. When every candidate fails, the first
  // candidate's failure is kept, and an empty list keeps nothing.
  const std::vector<Row> rows = {
      {{"A", "B", "C"}, "B", {"B", "C"}, std::nullopt},
      {{"U", "Q"}, "Q", {"Q"}, std::nullopt},
      {{"U", "V"}, "U", {"U"}, "SPF failed"},
      {{"V", "U"}, "V", {"V"}, "Unable to get Prefix SID for node V"},
      {{}, std::nullopt, {}, std::nullopt},
  };
  // Each row gets its own sink and SPF cache, so no row's cached runs carry into another.
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.ids));
    NullLogSink log;
    SpfCacheTable cache;
    const auto c = candidates(n, row.ids);
    const SidDictChoice one =
        get_sid_dict(&h, kTopo, c, n.db, nullptr, cache, nullptr, nullptr, log, false);
    // Compares only the chosen endpoint's name; an absent endpoint must match an absent
    // expectation.
    EXPECT_EQ(one.endpoint ? std::optional(one.endpoint->endpoint) : std::nullopt, row.single);
    EXPECT_EQ(one.sid_dict.has_value(), row.single.has_value());
    if (one.sid_dict) {
      EXPECT_EQ(one.sid_dict->endpoint, *row.single);
      EXPECT_EQ(one.sid_dict->error, row.error);
    }
    const SidDictChoices many =
        get_multiple_sid_dict(&h, kTopo, c, n.db, nullptr, cache, nullptr, nullptr, log, false);
    std::vector<std::string> got;
    for (const EndpointDict& e : many.endpoints) got.push_back(e.endpoint);
    EXPECT_EQ(got, row.multiple);
    // ASSERT rather than EXPECT, so the indexed loop below stays within sid_dicts.
    ASSERT_EQ(many.sid_dicts.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(many.sid_dicts[i].endpoint, got[i]);
      EXPECT_EQ(many.sid_dicts[i].error, row.error);
    }
    // One entry of walked links is expected per kept endpoint.
    EXPECT_EQ(many.walked_links.size(), got.size());
  }
}

TEST(SidDict, DebugLines) {
  const Net n = star();
  const HeadendStruct h = n.headend("H");
  // Only the selection's own lines are looked at here.
  auto selection = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      // rfind at position 0 tests for a prefix; the per-resolution lines begin with these words
      // and are dropped.
      if (l.rfind("Endpoint", 0) != 0 && l.rfind("Resolving CSPF", 0) != 0) out.push_back(l);
    }
    return out;
  };
  // One cache serves both calls, as within one run.
  SpfCacheTable cache;
  LinesSink one;
  get_sid_dict(&h, kTopo, candidates(n, {"A"}), n.db, nullptr, cache, nullptr, nullptr, one, true);
  EXPECT_EQ(selection(one.lines),
            (std::vector<std::string>{"Resolving SID dict with endpoint A",
                                      "SID dict with endpoint A is now best",
                                      "SID dict with endpoint A is now best"}));
  LinesSink many;
  // U fails, A becomes best, B at 10 replaces it, C ties B and is added, and Q at 30 gets only its
  // resolving line.
  get_multiple_sid_dict(&h, kTopo, candidates(n, {"U", "A", "B", "C", "Q"}), n.db, nullptr, cache,
                        nullptr, nullptr, many, true);
  EXPECT_EQ(
      selection(many.lines),
      (std::vector<std::string>{
          "Resolving multiple SID dicts with endpoint U", "Failed SID dict with endpoint U",
          "Resolving multiple SID dicts with endpoint A", "SID dict with endpoint A is now best",
          "Resolving multiple SID dicts with endpoint B", "SID dict with endpoint B is now best",
          "Resolving multiple SID dicts with endpoint C",
          "Adding SID dict with endpoint C to the list of best SID dicts",
          "Resolving multiple SID dicts with endpoint Q"}));
}

}  // namespace
}  // namespace qv
