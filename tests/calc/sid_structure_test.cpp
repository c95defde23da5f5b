// SID-structure resolution on drawn topologies: the structures, the labels and the exact failure
// texts and debug lines.

#include "calc/sid_structure.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calc/debug_text.h"
#include "calc/segment_lists.h"
#include "calc/sid_fixture.h"

namespace qv {
namespace {

using namespace sid_test;

// Builds one expected SL structure element. The af is always "ipv4", and sid_type follows adj_key:
// passing a link key makes an adjacency step, and leaving it out makes a prefix step. For example,
// step("P", "P", "[H>P]") yields sid_type "adj_sid" with link_route_key "[H>P]", while step("X",
// "E") yields "prefix_sid" with no key.
SlStructureElement step(const std::string& next_node, const std::string& next_sid,
                        std::optional<std::string> adj_key = std::nullopt, bool lan = false) {
  SlStructureElement el;
  el.af = "ipv4";
  el.lan_segment = lan;
  el.link_route_key = adj_key;
  el.next_node = next_node;
  el.next_sid = next_sid;
  el.sid_type = adj_key ? "adj_sid" : "prefix_sid";
  return el;
}

// p and adj build the two kinds of sub-object that the expected SID structures hold. p hands the
// label and node to the fixture's prefix helper. adj fixes af to "ipv4" and takes the label, then
// the local and remote link addresses, in that order.
SidSubObject p(i32 label, const std::string& node) { return {prefix(label, node)}; }
SidSubObject adj(i32 label, const std::string& local, const std::string& remote) {
  return {AdjSidSubObject{"ipv4", label, local, remote}};
}

// Passing a sink both routes the log lines to it and sets the final argument to true. Without one,
// a local NullLogSink is used and the flag is false. Without a cache, a fresh local SpfCacheTable
// is used, so each call starts empty unless the caller shares a table.
SidResolution resolve(const Net& net, const std::string& h, const std::string& e,
                      const CandidatePath* cp = nullptr, LogSink* sink = nullptr,
                      SpfCacheTable* cache = nullptr) {
  NullLogSink null;
  SpfCacheTable local;
  // The headend is held in this frame because only its address is passed, so it must outlive the
  // call.
  const HeadendStruct headend = net.headend(h);
  return resolve_sid_structure(&headend, kTopo, net.endpoint(e), net.db, cp, cache ? *cache : local,
                               nullptr, nullptr, sink ? *sink : null, sink != nullptr);
}

// H - X - E, metric 10, all on one SRGB; node SIDs 1, 2, 3.
Net hxe() {
  // The path H>X>E costs 10 + 10 = 20, which is the metric the first row expects.
  Net n;
  n.node("H").node("X").node("E");
  n.both("H", "X", 10).both("X", "E", 10);
  n.prefix_sid("H", 1).prefix_sid("X", 2).prefix_sid("E", 3);
  return n;
}

// H - X - Y - E on TE metrics; H's IGP path to E goes through Z instead, while X and Y follow the
// drawn path. X's and Y's SRGBs differ from H's.
Net hxye(i32 x_base = 16000, i32 y_base = 16000) {
  // H>Z>E costs 8 + 8 = 16 on IGP, against 30 through X and Y, so H's IGP route skips X. The TE
  // overrides of 100 on H>Z and Z>E push the TE search onto H>X>Y>E at 30. The return links Z>H
  // and E>Z only keep Z connected both ways. x_base and y_base set X's and Y's SRGB bases for the
  // SRGB row.
  Net n;
  n.node("H").node("X", x_base).node("Y", y_base).node("E").node("Z");
  n.both("H", "X", 10).both("X", "Y", 10).both("Y", "E", 10);
  n.link("H", "Z", 8).bgp_ls_attributes->te_default_metric = 100;
  n.link("Z", "E", 8).bgp_ls_attributes->te_default_metric = 100;
  n.link("Z", "H", 8);
  n.link("E", "Z", 8);
  n.prefix_sid("X", 2).prefix_sid("Y", 4).prefix_sid("E", 3);
  return n;
}

// H - P - E on TE metrics, P's IGP path to E through Q; adjacency SIDs on the drawn links.
Net hpe(bool adj_on_pe = true) {
  // On IGP, P>E costs 50 while P>Q>E costs 5 + 5 = 10, so P's IGP route leaves the drawn link. TE
  // metrics of 1 against 100 + 100 keep the TE path on P>E, giving the expected metric 10 + 1 =
  // 11. With adj_on_pe false, P>E gets no adjacency SID, which yields the "Unable to get Adj SID"
  // failure row.
  Net n;
  n.node("H").node("P").node("Q").node("E");
  n.both("H", "P", 10, 24001);
  if (adj_on_pe) {
    n.link("P", "E", 50, 24003).bgp_ls_attributes->te_default_metric = 1;
  } else {
    n.link("P", "E", 50).bgp_ls_attributes->te_default_metric = 1;
  }
  n.link("P", "Q", 5).bgp_ls_attributes->te_default_metric = 100;
  n.link("Q", "E", 5).bgp_ls_attributes->te_default_metric = 100;
  n.prefix_sid("P", 2).prefix_sid("E", 3);
  return n;
}

// H - Y - Z - W - E on TE metrics (IGP 100 except H>Y and W>E), every node also on a hub Q of IGP
// 10: H reaches Y directly, Y and Z reach their next hops only through Q, W reaches E directly.
// So H steps to Y by prefix SID, Y and Z by adjacency SIDs, W by prefix SID.
Net hub(std::optional<i32> y_global) {
  // Only the forward direction of each drawn link carries an adjacency SID, and both directions
  // cost TE 1. The hub links cost TE 1000, so the TE path is H>Y>Z>W>E at 4. On IGP, Y>Z and Z>W
  // cost 100 while the detours through Q cost 10 + 10 = 20, so those two steps need adjacency
  // SIDs.
  Net n;
  for (const char* id : {"H", "Y", "Z", "W", "E", "Q"}) n.node(id);
  auto drawn = [&](const std::string& a, const std::string& b, i32 igp, i32 sid) {
    n.link(a, b, igp, sid).bgp_ls_attributes->te_default_metric = 1;
    n.link(b, a, igp).bgp_ls_attributes->te_default_metric = 1;
  };
  drawn("H", "Y", 1, 24001);
  drawn("Y", "Z", 100, 24002);
  drawn("Z", "W", 100, 24003);
  drawn("W", "E", 1, 24004);
  for (const char* id : {"H", "Y", "Z", "W", "E"}) {
    n.link(id, "Q", 10).bgp_ls_attributes->te_default_metric = 1000;
    n.link("Q", id, 10).bgp_ls_attributes->te_default_metric = 1000;
  }
  // Adds a global adjacency SID (third argument true) to Y's link toward Z. The rows expect index
  // 50 to come out as label 16050 and expect 8000, equal to the range, to be refused so the prefix
  // SID of Y is used instead.
  if (y_global) Net::add_adj(n.find_link("Y", "[Y>Z]"), *y_global, true);
  for (auto [id, sid] : std::vector<std::pair<const char*, i32>>{
           {"H", 1}, {"Y", 2}, {"Z", 3}, {"W", 4}, {"E", 5}, {"Q", 6}}) {
    n.prefix_sid(id, sid);
  }
  return n;
}

// H reaches X both directly and through Y, at equal cost, and X steps on to E. H's own shortest
// path to E is the direct link H-E, so H steps to X itself while Y takes over X's step: X's steps
// must stay for H's branch. On TE metrics (IGP/TE): H-X 10/2, H-Y 10/1, Y-X 1/1, X-E 1/1,
// H-E 1/100. For an explicit path through X, both metrics: H-X 4, H-Y 3, Y-X 1, X-E 5, H-E 4.
Net two_routes_to_x(bool te) {
  // Each pair of links takes adjacency SIDs adj and adj + 1, so H>X is 24000 and X>H is 24001. On
  // TE, H>X>E costs 2 + 1 = 3 and H>Y>X>E costs 1 + 1 + 1 = 3, an equal-cost pair that matches the
  // expected metric 3. With te false, TE equals IGP, and the explicit path H>X>E costs 4 + 5 = 9.
  Net n;
  for (auto [id, sid] :
       std::vector<std::pair<const char*, i32>>{{"H", 1}, {"X", 2}, {"E", 3}, {"Y", 4}}) {
    n.node(id).prefix_sid(id, sid);
  }
  auto both = [&](const std::string& a, const std::string& b, i32 igp, i32 te_metric, i32 adj) {
    if (!te) te_metric = igp;
    n.link(a, b, igp, adj).bgp_ls_attributes->te_default_metric = te_metric;
    n.link(b, a, igp, adj + 1).bgp_ls_attributes->te_default_metric = te_metric;
  };
  both("H", "X", te ? 10 : 4, 2, 24000);
  both("H", "Y", te ? 10 : 3, 1, 24002);
  both("Y", "X", 1, 1, 24004);
  both("X", "E", te ? 1 : 5, 1, 24006);
  both("H", "E", te ? 1 : 4, 100, 24008);
  return n;
}

// H reaches G through D and through A on IGP metrics (H-D and H-A free). D has an equal-cost way
// back through H, so D steps to G by adjacency while A takes over G's step; H takes over D's step,
// then A's, and keeps A's. Only D, itself handed on, steps to G, so G's entry still goes.
Net handed_on_twice() {
  // sid++ numbers the nodes in loop order: H 1, A 2, D 3, G 4, B 5, so B's label is 16005. Both
  // routes to B cost 2 (0 + 1 + 1). A>H costs 1 but D>H costs 0, so only D has the equal-cost way
  // back through H.
  Net n;
  i32 sid = 1;
  for (const char* id : {"H", "A", "D", "G", "B"}) n.node(id).prefix_sid(id, sid++);
  n.link("H", "D", 0);
  n.link("D", "H", 0);
  n.link("H", "A", 0);
  n.link("A", "H", 1);
  n.both("D", "G", 1).both("A", "G", 1).both("G", "B", 1);
  return n;
}

// A row expects failure when error is set: then the structures are not checked, but endpoint and
// metric still are. sl left unset skips the SL structure check. lists, when set, also checks
// generate_segment_lists.
struct Row {
  const char* name;
  std::function<Net()> net;
  std::string headend, endpoint;
  std::optional<CandidatePath> cp;
  // Success: the structures; failure: the text and metric.
  std::optional<SlStructure> sl;
  std::optional<SidStructure> sid;
  std::optional<std::string> error;
  i32 metric;
  std::optional<std::vector<SidList>> lists = {};
};

TEST(ResolveSidStructure, DrawnTopologies) {
  const CandidatePath te = dynamic_te();
  // The search lists E's predecessors B then A, so the diamond's headend keeps A's step.
  auto diamond = [] {
    Net n;
    n.node("H").node("A", 17000).node("B", 16000).node("E");
    n.both("H", "A", 10).both("H", "B", 10).both("A", "E", 10).both("B", "E", 10);
    n.prefix_sid("E", 3);
    return n;
  };
  auto ospf_lan = [](bool steer) {
    Net n("ospf");
    const std::string lan = "10.0.0.1d10.0.0.9";
    n.node("H").node("E").pseudonode(lan).node("Z");
    IgpLink& in = n.link("H", "10.0.0.1", 5, 24001);
    in.remote_ospf_dr_address = "10.0.0.9";
    LanAdjSid s;
    s.adj_flags.value = true;
    s.adj_flags.local = true;
    s.neighbor_router_id = "E";
    s.lan_adj_sid = 24100;
    in.bgp_ls_attributes->lan_adj_sids = std::vector<LanAdjSid>{s};
    n.link(lan, "E", 0);
    if (steer) {
      n.link("H", "Z", 1).bgp_ls_attributes->te_default_metric = 100;
      n.link("Z", "E", 1).bgp_ls_attributes->te_default_metric = 100;
    }
    n.prefix_sid("E", 3);
    return n;
  };
  // With pseudo true, mid is a pseudonode with no SID. Otherwise it is a router with SRGB base
  // 20000 and prefix SID 7, which is why the router case expects 20003 for E.
  auto isis_lan = [](const std::string& mid, bool pseudo) {
    Net n;
    n.node("H").node("E");
    if (pseudo) {
      n.pseudonode(mid);
    } else {
      n.node(mid, 20000);
    }
    n.both("H", mid, 10).both(mid, "E", 10);
    n.prefix_sid("E", 3);
    if (!pseudo) n.prefix_sid(mid, 7);
    return n;
  };
  // Only X's SRGB varies, and E's index is the input. Base 16000 with range 100 accepts index 99
  // (label 16099) and refuses 100 and -1. Base 1048000 accepts index 575 (label 1048575) and
  // refuses 576. An unset range yields the "Unable to get SRGB base/range" failure.
  auto srgb = [](std::optional<i32> base, std::optional<i32> range, i32 index) {
    return [=] {
      Net n;
      n.node("H").node("X", base, range).node("E");
      n.both("H", "X", 10).both("X", "E", 10);
      n.prefix_sid("E", index);
      return n;
    };
  };
  const std::string exceeds = "Prefix SID for node E exceeds SRGB for node H";
  // An explicit candidate path with one loose hop at X's prefix, used to force the equal-cost
  // topology through X.
  CandidatePath through_x;
  through_x.path_option = "explicit";
  through_x.setup_priority = 7;
  through_x.explicit_path_indexes = std::vector<ExplicitPathIndex>{{1, "loose", "1.1.1.X/32"}};

  const std::vector<Row> rows = {
      {"H-X-E follows the shortest path",
       hxe,
       "H",
       "E",
       {},
       SlStructure{{"H", {step("X", "E")}}},
       SidStructure{{"H", {{"E", {p(16003, "E")}}}}},
       {},
       20},
      {"H-X-Y-E: H needs a segment to X",
       [] { return hxye(); },
       "H",
       "E",
       te,
       SlStructure{{"H", {step("X", "X")}}, {"X", {step("Y", "E")}}},
       SidStructure{{"H", {{"X", {p(16002, "X")}}}}, {"X", {{"E", {p(16003, "E")}}}}},
       {},
       30},
      // X reads the label for E, so X's SRGB applies, not that of its next hop Y.
      {"a later label takes the SRGB of the router reading it",
       [] { return hxye(20000, 30000); },
       "H",
       "E",
       te,
       SlStructure{{"H", {step("X", "X")}}, {"X", {step("Y", "E")}}},
       SidStructure{{"H", {{"X", {p(20002, "X")}}}}, {"X", {{"E", {p(20003, "E")}}}}},
       {},
       30},
      {"C1: adjacency SIDs where the IGP leaves the path",
       [] { return hpe(); },
       "H",
       "E",
       te,
       SlStructure{{"H", {step("P", "P", "[H>P]")}}, {"P", {step("E", "E", "[P>E]")}}},
       SidStructure{{"H", {{"P", {adj(24001, "10.H.P", "10.P.H")}}}},
                    {"P", {{"E", {adj(24003, "10.P.E", "10.E.P")}}}}},
       {},
       11},
      {"missing adjacency SID quotes the link",
       [] { return hpe(false); },
       "H",
       "E",
       te,
       {},
       {},
       "Unable to get Adj SID for link Some(\n    \"[P>E]\",\n)",
       11},
      {"diamond keeps the last branch",
       diamond,
       "H",
       "E",
       {},
       SlStructure{{"H", {step("A", "E")}}},
       SidStructure{{"H", {{"E", {p(17003, "E")}}}}},
       {},
       20},
      {"OSPF LAN, prefix step beyond it",
       [&] { return ospf_lan(false); },
       "H",
       "E",
       {},
       SlStructure{{"H", {step("E", "E", std::nullopt, true)}}},
       SidStructure{{"H", {{"E", {p(16003, "E")}}}}},
       {},
       5},
      {"OSPF LAN, adjacency step into it",
       [&] { return ospf_lan(true); },
       "H",
       "E",
       te,
       SlStructure{{"H", {step("E", "E", "[H>10.0.0.1]", true)}}},
       SidStructure{{"H", {{"E", {adj(24100, "10.H.10.0.0.1", "0.0.0.0")}}}}},
       {},
       5},
      {"IS-IS pseudonode id is stepped over",
       [&] { return isis_lan("P01", true); },
       "H",
       "E",
       {},
       SlStructure{{"H", {step("E", "E", std::nullopt, true)}}},
       SidStructure{{"H", {{"E", {p(16003, "E")}}}}},
       {},
       10},
      {"IS-IS id ending in 00 is a router",
       [&] { return isis_lan("R00", false); },
       "H",
       "E",
       {},
       SlStructure{{"H", {step("R00", "E")}}},
       SidStructure{{"H", {{"E", {p(20003, "E")}}}}},
       {},
       20},
      {"endpoint equal to the headend",
       hxe,
       "H",
       "H",
       {},
       {},
       {},
       "SL structure corrupted on node H",
       0},
      {"unreachable endpoint",
       [] { return hxe().node("U"); },
       "H",
       "U",
       {},
       {},
       {},
       "SPF failed",
       kUnreachable},
      {"global adjacency SIDs replace the prefix SID of Y",
       [] { return hub(50); },
       "H",
       "E",
       te,
       SlStructure{{"H", {step("Y", "Y")}},
                   {"Y", {step("Z", "Z", "[Y>Z]")}},
                   {"Z", {step("W", "W", "[Z>W]")}},
                   {"W", {step("E", "E")}}},
       SidStructure{{"H", {{"Z", {adj(16050, "10.Y.Z", "10.Z.Y")}}}},
                    {"Z", {{"W", {adj(24003, "10.Z.W", "10.W.Z")}}}},
                    {"W", {{"E", {p(16005, "E")}}}}},
       {},
       4},
      {"no global adjacency SID: prefix SID of Y",
       [] { return hub(std::nullopt); },
       "H",
       "E",
       te,
       {},
       SidStructure{{"H", {{"Y", {p(16002, "Y")}}}},
                    {"Y", {{"Z", {adj(24002, "10.Y.Z", "10.Z.Y")}}}},
                    {"Z", {{"W", {adj(24003, "10.Z.W", "10.W.Z")}}}},
                    {"W", {{"E", {p(16005, "E")}}}}},
       {},
       4},
      {"global adjacency index equal to the range is refused",
       [] { return hub(8000); },
       "H",
       "E",
       te,
       {},
       SidStructure{{"H", {{"Y", {p(16002, "Y")}}}},
                    {"Y", {{"Z", {adj(24002, "10.Y.Z", "10.Z.Y")}}}},
                    {"Z", {{"W", {adj(24003, "10.Z.W", "10.W.Z")}}}},
                    {"W", {{"E", {p(16005, "E")}}}}},
       {},
       4},
      {"index range-1 passes",
       srgb(16000, 100, 99),
       "H",
       "E",
       {},
       {},
       SidStructure{{"H", {{"E", {p(16099, "E")}}}}},
       {},
       20},
      {"index equal to the range", srgb(16000, 100, 100), "H", "E", {}, {}, {}, exceeds, 20},
      {"index -1", srgb(16000, 100, -1), "H", "E", {}, {}, {}, exceeds, 20},
      {"label 1048575 passes",
       srgb(1048000, 8000, 575),
       "H",
       "E",
       {},
       {},
       SidStructure{{"H", {{"E", {p(1048575, "E")}}}}},
       {},
       20},
      {"label 1048576", srgb(1048000, 8000, 576), "H", "E", {}, {}, {}, exceeds, 20},
      {"no SRGB range names the current node",
       srgb(16000, std::nullopt, 3),
       "H",
       "E",
       {},
       {},
       {},
       "Unable to get SRGB base/range for node H",
       20},
      {"two routes to X on TE metrics: H steps to X and to Y, X keeps its step",
       [] { return two_routes_to_x(true); },
       "H",
       "E",
       te,
       SlStructure{{"H", {step("X", "X", "[H>X]"), step("Y", "Y", "[H>Y]")}},
                   {"X", {step("E", "E")}},
                   {"Y", {step("X", "E")}}},
       SidStructure{
           {"H",
            {{"X", {adj(24000, "10.H.X", "10.X.H")}}, {"Y", {adj(24002, "10.H.Y", "10.Y.H")}}}},
           {"X", {{"E", {p(16003, "E")}}}},
           {"Y", {{"E", {p(16003, "E")}}}}},
       {},
       3,
       std::vector<SidList>{{adj(24000, "10.H.X", "10.X.H"), p(16003, "E")},
                            {adj(24002, "10.H.Y", "10.Y.H"), p(16003, "E")}}},
      // Y keeps the step it took over although no step leads to Y.
      {"two routes to X, explicit through X: H steps to X, X keeps its step",
       [] { return two_routes_to_x(false); },
       "H",
       "E",
       through_x,
       SlStructure{
           {"H", {step("X", "X", "[H>X]")}}, {"X", {step("E", "E")}}, {"Y", {step("X", "E")}}},
       SidStructure{{"H", {{"X", {adj(24000, "10.H.X", "10.X.H")}}}},
                    {"X", {{"E", {p(16003, "E")}}}}},
       {},
       9,
       std::vector<SidList>{{adj(24000, "10.H.X", "10.X.H"), p(16003, "E")}}},
      {"a pass-through node that only a handed-on step ends at goes",
       handed_on_twice,
       "H",
       "B",
       {},
       SlStructure{{"H", {step("A", "B")}}},
       SidStructure{{"H", {{"B", {p(16005, "B")}}}}},
       {},
       2},
      {"no prefix SID",
       [] { return hxe().prefix_sid("Q", 9); },
       "H",
       "Q",
       {},
       {},
       {},
       "SPF failed",
       kUnreachable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row builds a fresh Net, so no row sees another row's links or SIDs.
    const Net net = row.net();
    // The candidate path is passed only when the row sets one; otherwise resolution runs with a
    // null path.
    const SidResolution r = resolve(net, row.headend, row.endpoint, row.cp ? &*row.cp : nullptr);
    const SidDict& d = r.sid_dict;
    EXPECT_EQ(d.endpoint, row.endpoint);
    EXPECT_EQ(d.metric, row.metric);
    if (row.error) {
      EXPECT_FALSE(d.success);
      EXPECT_EQ(d.error, row.error);
      // A failed resolution must leave all three outputs empty, not partly filled.
      EXPECT_FALSE(d.sl_structure || d.sid_structure || d.nexthops);
      continue;
    }
    // ASSERT returns from the whole test, so a row that unexpectedly fails skips every later row;
    // the streamed error text shows why.
    ASSERT_TRUE(d.success) << d.error.value_or("");
    EXPECT_FALSE(d.error);
    if (row.sl) {
      EXPECT_EQ(d.sl_structure, row.sl);
    }
    EXPECT_EQ(d.sid_structure, row.sid);
    EXPECT_TRUE(d.nexthops);
    // Only the equal-cost rows set lists; the two SID lists in the TE case show that both of H's
    // branches end on E's prefix SID 16003.
    if (row.lists) {
      EXPECT_EQ(generate_segment_lists(row.headend, row.endpoint, d.sid_structure), row.lists);
    }
  }
}

// Removing E's prefix entry leaves the path intact but not E's SID, and the error names E, the
// next SID node, rather than the headend.
TEST(ResolveSidStructure, MissingPrefixSidNamesTheNextSidNode) {
  Net n = hxe();
  n.topology().isis_prefixes.erase("1.1.1.E/32");
  EXPECT_EQ(resolve(n, "H", "E").sid_dict.error, "Unable to get Prefix SID for node E");
}

// The value form wraps the text in an indented Some block with quotes, backslashes and tabs
// escaped. The same form appears in the "Unable to get Adj SID" row text.
TEST(ResolveSidStructure, OptionalTextForms) {
  EXPECT_EQ(optional_text_form(std::nullopt), "None");
  EXPECT_EQ(optional_text_form(std::string("a\"b\\c\td")), "Some(\n    \"a\\\"b\\\\c\\td\",\n)");
}

// The comparison is exact, so order, wording and spacing all count. The SL pass walks back from E
// through X to H, and only E needs a SID. The SID pass then reads H's SRGB, base 16000 and range
// 8000, to turn E's index 3 into a label.
TEST(ResolveSidStructure, DebugLinesOfASuccess) {
  LinesSink sink;
  resolve(hxe(), "H", "E", nullptr, &sink);
  const std::vector<std::string> expected = {
      "Resolving CSPF and nexthops for endpoint E",
      "Endpoint E - resolving SL structure",
      "Endpoint E SL structure: current_node E, last_anchored_node E, sid_required true",
      "Endpoint E SL structure: previous_node X, next_link [X>E]",
      "Endpoint E SL structure: SPF successful, SID required",
      "Endpoint E SL structure: request prefix SID to E, next_node E",
      "Endpoint E SL structure: current_node X, last_anchored_node E, sid_required false",
      "Endpoint E SL structure: previous_node H, next_link [H>X]",
      "Endpoint E SL structure: SPF successful, SID not required",
      "Endpoint E SL structure: current_node H, last_anchored_node E, sid_required false",
      "Endpoint E - resolving SID structure",
      "Endpoint E - resolving SID structure, current_node H",
      "Endpoint E, next SID node E - resolving prefix SID",
      "Endpoint E, current_node H - SRGB base 16000, range 8000",
      "Endpoint E, next SID node E - prefix SID 3",
      "Endpoint E - successfully built SID structure",
  };
  EXPECT_EQ(sink.lines, expected);
}

TEST(ResolveSidStructure, DebugLinesOfTheGlobalAdjacencyAndFailures) {
  LinesSink sink;
  const CandidatePath te = dynamic_te();
  resolve(hub(50), "H", "E", &te, &sink);
  // has checks only presence, not order, so these lines can appear anywhere in the run. The
  // trailing spaces in the SID lines are part of the expected text.
  auto has = [&](const std::string& line) {
    return std::find(sink.lines.begin(), sink.lines.end(), line) != sink.lines.end();
  };
  EXPECT_TRUE(has("Endpoint E, next SID node Y - checking if possible to use global adj SID"));
  EXPECT_TRUE(has("Endpoint E, next SID node Y - will use global adj SID"));
  EXPECT_TRUE(has("Endpoint E, next SID node Y - getting global adj SID for Z"));
  EXPECT_TRUE(has("Endpoint E, next SID node Z, global adj SID 16050 "));
  EXPECT_TRUE(has("Endpoint E, next SID node W, adj SID 24003 "));
  EXPECT_TRUE(has("Endpoint E SL structure: 2nd SPF successful"));
  EXPECT_TRUE(has("Endpoint E SL structure: 2nd SPF failed"));
  EXPECT_TRUE(has("Endpoint E SL structure: request adj SID to Z, next_node Z"));

  // The sink is cleared between runs so back() and the full comparison see only the latest
  // resolution.
  sink.lines.clear();
  resolve(hpe(false), "H", "E", &te, &sink);
  EXPECT_EQ(sink.lines.back(), "Endpoint E - unable to get adj SID for next SID node E");
  sink.lines.clear();
  resolve(hxe(), "H", "H", nullptr, &sink);
  EXPECT_EQ(sink.lines.back(), "Endpoint H - SID structure corrupted on node H");
  sink.lines.clear();
  resolve(hxe().node("U"), "H", "U", nullptr, &sink);
  // An unreachable endpoint stops after the SPF step, so exactly two lines are logged and no SL or
  // SID resolution begins.
  EXPECT_EQ(sink.lines,
            (std::vector<std::string>{"Resolving CSPF and nexthops for endpoint U",
                                      "Endpoint U - SPF failed (distances not found)"}));
}

// A disjoint candidate path returns the links it walked instead of recording them.
TEST(ResolveSidStructure, DisjointPathCarriesItsLinks) {
  // Only the disjoint setting differs from the dynamic TE path. The walked links come back from
  // the endpoint toward the headend, [X>E] before [H>X], and a call without a candidate path
  // returns none.
  CandidatePath cp = dynamic_te();
  cp.disjoint = Disjoint{1, true, true, true, std::nullopt, std::nullopt};
  const SidResolution r = resolve(hxe(), "H", "E", &cp);
  ASSERT_TRUE(r.sid_dict.success);
  EXPECT_EQ(r.walked_links,
            (std::vector<LinkUsage>{{"[X>E]", "E", {}, "X"}, {"[H>X]", "X", {}, "H"}}));
  EXPECT_TRUE(resolve(hxe(), "H", "E", nullptr).walked_links.empty());
}

}  // namespace
}  // namespace qv
