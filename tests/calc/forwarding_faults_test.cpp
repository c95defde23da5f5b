// Drawn networks where the walks once published lists whose packets left the computed path, or
// failed a path that has good lists. Routers 1..n on SRGB 16000/8000, prefix SID index = router
// number, a local adjacency SID 24000 + 10 a + b on every link a->b; "a-b i/t" is a link both
// ways with IGP metric i and TE metric t. Loose hops are listed by router. Resolved as in a
// recalculation run, with every shortest-path run over one compiled view.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "calc/calc_context.h"
#include "calc/forwarding_check.h"
#include "calc/segment_lists.h"
#include "calc/sid_fixture.h"
#include "calc/sid_structure.h"
#include "path/compiled_view.h"

namespace qv {
namespace {

using namespace sid_test;

using FaultLabels = std::vector<std::vector<i32>>;

i32 adj_label(int a, int b) { return 24000 + 10 * a + b; }
i32 node_label(int n) { return 16000 + n; }

std::string anycast_address(const std::string& k) { return "9.9.9." + k + "/32"; }

i32 global_index(int a, int b) { return 700 + 10 * a + b; }

// "1-2 1/2, 1-3 1/1": routers are the numbers named. After the links, "srgb 2 20000/1000" gives
// router 2 another SRGB, "anycast 9 3 6" has routers 3 and 6 advertise anycast address 9 with
// index 100 + 9, and "global 2-4" gives the link from 2 to 4 the global adjacency SID of index
// 700 + 10 a + b as well.
Net drawn_net(const std::string& links) {
  Net net;
  std::vector<int> routers;
  std::istringstream in(links);
  std::string item;
  while (std::getline(in, item, ',')) {
    int a = 0, b = 0, igp = 0, te = 0;
    char owners[64] = {};
    if (std::sscanf(item.c_str(), " global %d-%d", &a, &b) == 2) {
      for (IgpLink& l : net.topology().isis_links[std::to_string(a)]) {
        if (l.remote_igp_router_id == std::to_string(b)) Net::add_adj(l, global_index(a, b), true);
      }
      continue;
    }
    if (std::sscanf(item.c_str(), " srgb %d %d/%d", &a, &igp, &te) == 3) {
      net.node(std::to_string(a), igp, te);
      continue;
    }
    if (std::sscanf(item.c_str(), " anycast %d %63[0-9 ]", &a, owners) == 2) {
      std::vector<std::string> group;
      std::istringstream names(owners);
      for (std::string n; names >> n;) group.push_back(n);
      net.anycast_sid(group, 100 + a, anycast_address(std::to_string(a)));
      continue;
    }
    if (std::sscanf(item.c_str(), " %d-%d %d/%d", &a, &b, &igp, &te) != 4) continue;
    for (int n : {a, b}) {
      if (std::find(routers.begin(), routers.end(), n) != routers.end()) continue;
      routers.push_back(n);
      net.node(std::to_string(n)).prefix_sid(std::to_string(n), n);
    }
    for (auto [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
      net.link(std::to_string(x), std::to_string(y), igp, adj_label(x, y))
          .bgp_ls_attributes->te_default_metric = te;
    }
  }
  return net;
}

// Routers 1 and 2 on LAN P1, 3 and 4 on LAN P2, P1 linked to P2; metric 1 into a LAN.
Net lan_chain() {
  Net net;
  for (int n = 1; n <= 4; ++n) net.node(std::to_string(n)).prefix_sid(std::to_string(n), n);
  net.pseudonode("P1").pseudonode("P2");
  for (auto [router, lan] : {std::pair{"1", "P1"}, {"2", "P1"}, {"3", "P2"}, {"4", "P2"}}) {
    net.both(router, lan, 1, 24100 + (router[0] - '0'));
  }
  net.link("P1", "P2", 1);
  return net;
}

// Routers 1 and 2 on LAN P1, 2 and 3 on LAN P2, the pseudonodes linked both ways; metric 1 into a
// LAN, 0 out of it and between the LANs. Beyond router 2, anycast address 9 on routers 4 and 5.
Net lan_loop() {
  Net net = drawn_net("2-4 1/1, 2-5 1/1, 4-6 2/2, 5-6 1/1, anycast 9 4 5");
  for (int n : {1, 3}) net.node(std::to_string(n)).prefix_sid(std::to_string(n), n);
  net.pseudonode("P1").pseudonode("P2");
  for (auto [router, lan] : {std::pair{"1", "P1"}, {"2", "P1"}, {"2", "P2"}, {"3", "P2"}}) {
    net.link(router, lan, 1, 24100 + 10 * (router[0] - '0') + (lan[1] - '0'));
    net.link(lan, router, 0);
  }
  net.link("P1", "P2", 0);
  net.link("P2", "P1", 0);
  return net;
}

// Hops by router: "3" a loose hop on router 3, "s1-2" a strict hop over the link from 1 to 2,
// "a9" a loose hop on anycast address 9.
// Routers 1, 2 and 3 on LAN P2, which router 2 also reaches over LAN P1, linked to P2; IGP metric
// 1 into a LAN, TE metric 1 but 3 from router 2 into P2. From 2 the TE path to 3 crosses both
// LANs while the IGP also goes straight into P2, and no adjacency names 3 from 2's side of P1.
Net lan_detour() {
  Net net;
  for (int n = 1; n <= 3; ++n) net.node(std::to_string(n)).prefix_sid(std::to_string(n), n);
  net.pseudonode("P1").pseudonode("P2");
  for (auto [router, lan, te] :
       {std::tuple{"1", "P2", 1}, {"2", "P2", 3}, {"3", "P2", 1}, {"2", "P1", 1}}) {
    net.link(router, lan, 1).bgp_ls_attributes->te_default_metric = te;
    net.link(lan, router, 0);
  }
  net.link("P1", "P2", 0);
  return net;
}

CandidatePath fault_path(const std::string& metric, const std::vector<std::string>& hops) {
  CandidatePath cp;
  cp.setup_priority = 0;
  cp.metric = metric;
  if (hops.empty()) {
    cp.path_option = "dynamic";
    return cp;
  }
  cp.path_option = "explicit";
  std::vector<ExplicitPathIndex> indexes;
  for (const std::string& hop : hops) {
    const i32 index = static_cast<i32>(indexes.size() + 1);
    int a = 0, b = 0;
    if (std::sscanf(hop.c_str(), "s%d-%d", &a, &b) == 2) {
      indexes.push_back(
          ExplicitPathIndex{index, "strict", "10." + std::to_string(b) + "." + std::to_string(a)});
    } else if (hop[0] == 'a') {
      indexes.push_back(ExplicitPathIndex{index, "loose", anycast_address(hop.substr(1))});
    } else {
      indexes.push_back(ExplicitPathIndex{index, "loose", "1.1.1." + hop + "/32"});
    }
  }
  cp.explicit_path_indexes = std::move(indexes);
  return cp;
}

struct FaultOutcome {
  FaultLabels lists;
  std::string error;
  i32 metric = 0;
};

FaultOutcome resolve_drawn(const Net& net, int h, int e, const CandidatePath& cp) {
  NullLogSink log;
  SpfCacheTable cache;
  CompiledViewCache views;  // as in a recalculation run: every run over one view
  const HeadendStruct headend = net.headend(std::to_string(h));
  const SidDict d = resolve_sid_structure(&headend, kTopo, net.endpoint(std::to_string(e)), net.db,
                                          &cp, cache, nullptr, nullptr, log, false)
                        .sid_dict;
  FaultOutcome out;
  out.metric = d.metric;
  out.error = d.error.value_or("");
  if (!d.success) return out;
  ListBudget room(kPolicyRecordLimit);
  for (const SidList& list : resolved_segment_lists(d, headend.node_id, room)) {
    std::vector<i32> labels;
    for (const SidSubObject& sid : list) {
      std::visit([&](const auto& s) { labels.push_back(s.sid_value); }, sid.sid);
    }
    out.lists.push_back(std::move(labels));
  }
  return out;
}

TEST(ForwardingFaults, DrawnNetworks) {
  struct Row {
    const char* fault;
    const char* links;
    int headend;
    int endpoint;
    const char* metric;
    std::vector<std::string> hops;
    FaultLabels lists;
    i32 metric_total;
    const char* error = "";  // when no list forwards
  };
  const std::vector<Row> rows = {
      {"S1: a step of case A2 still ends at a node whose steps were removed",
       "1-2 1/2, 1-3 1/1, 3-2 5/1, 2-4 10/1, 3-4 1/2, 2-5 1/9, 5-4 1/9",
       1,
       4,
       "te",
       {},
       {{adj_label(1, 2), adj_label(2, 4)}, {node_label(3), node_label(4)}},
       3},
      {"S3: an equal-cost branch still queued disagrees",
       "1-2 5/2, 1-3 2/1, 1-5 1/3, 2-3 3/1, 2-4 1/2, 3-6 1/1, 4-5 1/1",
       4,
       1,
       "te",
       {},
       {{adj_label(4, 2), adj_label(2, 1)},
        {node_label(2), adj_label(2, 1)},
        {adj_label(4, 2), node_label(3), node_label(1)},
        {node_label(2), node_label(3), node_label(1)},
        {node_label(5), node_label(1)}},
       4},
      {"S2: case B1 takes over a step checked for another anchor",
       "1-2 2/2, 2-3 1/1, 2-4 5/1, 2-5 5/1, 3-6 2/1, 4-6 1/1, 5-6 1/2",
       1,
       6,
       "te",
       {},
       {{node_label(3), node_label(6)}},
       4},
      {"S4: the merged predecessors jump over the loose hop",
       "1-2 3/1, 1-4 1/3, 2-3 5/2, 3-4 1/1",
       1,
       2,
       "igp",
       {"3"},
       {{node_label(3), node_label(2)}},
       7},
      {"S4: the path comes back over a node of the first segment",
       "1-2 1/1, 2-3 1/1, 2-4 1/1",
       1,
       4,
       "igp",
       {"3"},
       {{node_label(3), node_label(4)}},
       4},
      {"S4: the merged predecessors corrupt the structure",
       "1-2 1/3, 1-4 1/3, 1-5 1/1, 2-3 5/1, 2-4 1/1, 2-5 2/1, 3-5 3/2, 5-6 3/2",
       1,
       2,
       "igp",
       {"3"},
       {{node_label(3), node_label(2)}},
       9},
      {"chain: a LAN behind a LAN is crossed whole",
       "LAN chain",
       1,
       4,
       "igp",
       {},
       {{node_label(4)}},
       1},
      {"S1 and S3 at once",
       "1-2 1/2, 1-3 1/3, 1-4 2/1, 2-3 2/1, 2-4 1/3",
       4,
       3,
       "te",
       {},
       {{adj_label(4, 1), node_label(3)}, {adj_label(4, 2), adj_label(2, 3)}},
       4},
      {"a strict hop, then a loose hop off the way back",
       "1-2 1/1, 2-3 1/1, 2-4 1/1",
       1,
       4,
       "igp",
       {"s1-2", "3"},
       {{node_label(2), node_label(3), node_label(4)}},
       4},
      {"a later stretch comes back to the router an earlier segment ends at",
       "1-2 1/1, 2-3 1/1",
       1,
       2,
       "igp",
       {"2", "3"},
       {{node_label(2), node_label(3), node_label(2)}},
       3},
      {"a loose hop through an anycast address, the path coming back over its segment",
       "1-2 1/1, 2-3 1/1, 2-4 1/1, 4-5 1/1, 5-6 1/1, anycast 9 3 6",
       1,
       4,
       "igp",
       {"a9"},
       {{node_label(3), node_label(4)}},
       4},
      {"no list forwards: from the loose hop the TE path crosses a LAN behind a LAN that no "
       "label reaches",
       "LAN detour",
       1,
       3,
       "te",
       {"2"},
       {},
       2,
       "No segment list forwards along the computed path"},
      {"the headend's first label in the SRGB of the router the IGP sends it to",
       "1-3 1/2, 1-2 1/1, 2-3 1/1, srgb 2 20000/1000",
       1,
       3,
       "te",
       {},
       {{node_label(3)}},
       2},
      {"LANs linked both ways: the label to 5 (cost 3 on) is no branch of the path through 4",
       "LAN loop",
       1,
       6,
       "igp",
       {"2", "a9"},
       {{node_label(2), node_label(4), node_label(6)}},
       4},
      {"a strict hop: from 1 the label to 3 goes straight, not over the link to 2",
       "1-2 1/2, 1-3 1/3, 2-3 1/1, 2-4 2/1, 3-5 1/3, 4-5 2/3",
       1,
       5,
       "te",
       {"s1-2"},
       {{node_label(2), node_label(3), node_label(5)},
        {node_label(2), node_label(4), node_label(5)}},
       6},
      {"a global adjacency label of another router: from 4 carried to 1, then over its link to 2, "
       "where the IGP from 4 to 1 skips the loose hop",
       "1-2 3/1, 1-5 2/2, 2-3 1/1, 2-4 1/3, 4-1 1/1, 4-5 3/1, global 1-2",
       4,
       3,
       "te",
       {"5"},
       {{adj_label(4, 5), 16000 + global_index(1, 2), node_label(3)}},
       5},
  };
  for (const Row& row : rows) {
    const std::string links = row.links;
    const Net net = links == "LAN chain"    ? lan_chain()
                    : links == "LAN detour" ? lan_detour()
                    : links == "LAN loop"   ? lan_loop()
                                            : drawn_net(links);
    const FaultOutcome got =
        resolve_drawn(net, row.headend, row.endpoint, fault_path(row.metric, row.hops));
    EXPECT_EQ(got.error, row.error) << row.fault;
    EXPECT_EQ(got.lists, row.lists) << row.fault;
    EXPECT_EQ(got.metric, row.metric_total) << row.fault;
  }
}

}  // namespace
}  // namespace qv
