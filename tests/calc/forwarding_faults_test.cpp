// Drawn networks where the walks once published lists whose packets left the computed path, or
// failed a path that has good lists. Routers 1..n on SRGB 16000/8000, prefix SID index = router
// number, a local adjacency SID 24000 + 10 a + b on every link a->b; "a-b i/t" is a link both
// ways with IGP metric i and TE metric t. Loose hops are listed by router.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "calc/segment_lists.h"
#include "calc/sid_fixture.h"
#include "calc/sid_structure.h"

namespace qv {
namespace {

using namespace sid_test;

using FaultLabels = std::vector<std::vector<i32>>;

i32 adj_label(int a, int b) { return 24000 + 10 * a + b; }
i32 node_label(int n) { return 16000 + n; }

// "1-2 1/2, 1-3 1/1": routers are the numbers named.
Net drawn_net(const std::string& links) {
  Net net;
  std::vector<int> routers;
  std::istringstream in(links);
  std::string item;
  while (std::getline(in, item, ',')) {
    int a = 0, b = 0, igp = 0, te = 0;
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

CandidatePath fault_path(const std::string& metric, const std::vector<int>& loose) {
  CandidatePath cp;
  cp.setup_priority = 0;
  cp.metric = metric;
  if (loose.empty()) {
    cp.path_option = "dynamic";
    return cp;
  }
  cp.path_option = "explicit";
  std::vector<ExplicitPathIndex> hops;
  for (int n : loose) {
    hops.push_back(ExplicitPathIndex{static_cast<i32>(hops.size() + 1), "loose",
                                     "1.1.1." + std::to_string(n) + "/32"});
  }
  cp.explicit_path_indexes = std::move(hops);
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
  const HeadendStruct headend = net.headend(std::to_string(h));
  const SidDict d = resolve_sid_structure(&headend, kTopo, net.endpoint(std::to_string(e)), net.db,
                                          &cp, cache, nullptr, nullptr, log, false)
                        .sid_dict;
  FaultOutcome out;
  out.metric = d.metric;
  out.error = d.error.value_or("");
  if (!d.success) return out;
  for (const SidList& list : eliminate_duplicate_sid_lists(
           generate_segment_lists(headend.node_id, d.endpoint, d.sid_structure))) {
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
    std::vector<int> loose;
    FaultLabels lists;
    i32 metric_total;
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
       {3},
       {{node_label(3), node_label(2)}},
       7},
      {"S4: the path comes back over a node of the first segment",
       "1-2 1/1, 2-3 1/1, 2-4 1/1",
       1,
       4,
       "igp",
       {3},
       {{node_label(3), node_label(4)}},
       4},
      {"S4: the merged predecessors corrupt the structure",
       "1-2 1/3, 1-4 1/3, 1-5 1/1, 2-3 5/1, 2-4 1/1, 2-5 2/1, 3-5 3/2, 5-6 3/2",
       1,
       2,
       "igp",
       {3},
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
  };
  for (const Row& row : rows) {
    const Net net = row.links[0] == 'L' ? lan_chain() : drawn_net(row.links);
    const FaultOutcome got =
        resolve_drawn(net, row.headend, row.endpoint, fault_path(row.metric, row.loose));
    EXPECT_EQ(got.error, "") << row.fault;
    EXPECT_EQ(got.lists, row.lists) << row.fault;
    EXPECT_EQ(got.metric, row.metric_total) << row.fault;
  }
}

}  // namespace
}  // namespace qv
