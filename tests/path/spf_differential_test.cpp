// The fast shortest-path run against the literal queue search on seeded random topologies: ties,
// zero-cost and parallel links, negative and missing metrics, pseudonodes, OSPF LAN ids, overload,
// level-1 adjacencies, multi-topology with companion links, constraints, disjoint groups and
// exclusions. Distances, predecessor lists (order included) and the headend lines must agree.

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "path/run_caches.h"
#include "path/spf.h"
#include "path/spf_reference.h"
#include "support/seeded_gen.h"
#include "topology/bandwidth_write.h"

namespace qv {
namespace {

using test::Gen;

// One random input: the database under topology 7, the headend, the endpoint, optional
// constraints, both exclusion lists and both group tables. It is handed unchanged to both runs.
struct RandomCase {
  TopologyDatabase db;
  HeadendStruct headend;
  EndpointDict endpoint;
  std::optional<CandidatePath> cp;
  std::vector<std::string> excluded_addresses;
  std::vector<std::string> excluded_nodes;
  DisjointGroupTable dg;
  MeshDisjointGroupTable mdg;
};

// Ids over a small alphabet, so that many are prefixes of others and some contain 'd'.
std::vector<std::string> random_ids(Gen& g, int count) {
  std::vector<std::string> ids;
  const std::string alphabet = "abcd1.";
  // Draws until count distinct ids exist and drops repeats. Six letters at lengths 1 to 4 give
  // 6+36+216+1296 = 1554 possible ids, so even 150 plus pseudonode ids is always reachable. Ids
  // that happen to contain 'd' are treated as LAN ids by the literal search.
  while (static_cast<int>(ids.size()) < count) {
    std::string id;
    const int len = g.between(1, 4);
    for (int i = 0; i < len; ++i) id += alphabet[static_cast<std::size_t>(g.between(0, 5))];
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

Node random_node(Gen& g) {
  Node n;
  // About 12% of nodes are pseudonodes. Node flags appear on about 21% of nodes (30% × 70%).
  n.pseudonode = g.chance(0.12);
  if (g.chance(0.3)) {
    n.bgp_ls_attributes.emplace();
    if (g.chance(0.7)) n.bgp_ls_attributes->node_flags = NodeFlags{g.chance(0.3)};
  }
  return n;
}

IgpLink random_link(Gen& g, const std::vector<std::string>& ids, int serial,
                    std::vector<std::string>& route_keys) {
  static const std::vector<std::string> kLevels = {"L1", "L2", "xx"};
  static const std::vector<std::string> kAddresses = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  IgpLink l;
  // Route keys repeat now and then, which matters to companions and disjoint links.
  l.route_key = "rk__" + g.pick(kLevels) + "#" + std::to_string(g.chance(0.3) ? 0 : serial);
  // "zz" cannot come from the id alphabet, so about 5% of links point at no node.
  l.remote_igp_router_id = g.chance(0.95) ? g.pick(ids) : "zz";
  if (g.chance(0.6)) l.multi_topology_id = g.chance(0.6) ? 0 : 2;
  if (g.chance(0.8)) l.ipv4_neighbor_address = g.pick(kAddresses);
  if (g.chance(0.2)) l.ipv6_neighbor_address = "2001::" + std::to_string(g.between(1, 3));
  // DR addresses "1" and "a" match the suffixes of the pseudonode ids built in random_case, so
  // OSPF links can reach them.
  if (g.chance(0.3)) l.remote_ospf_dr_address = g.chance(0.5) ? "1" : "a";
  if (g.chance(0.88)) {
    IgpLinkBgpLsAttributes a;
    // Mostly small metrics, for ties; now and then a large one, so that costs differ in high bits.
    auto metric = [&g] { return g.chance(0.1) ? g.between(4, 1 << 24) : g.between(0, 3); };
    // In 3% of cases the metric is -1, which both runs must refuse.
    if (g.chance(0.92)) a.igp_metric = g.chance(0.03) ? -1 : metric();
    if (g.chance(0.7)) a.te_default_metric = metric();
    // Local link ids 1 and 2 recur often, so multi-topology links find companions.
    if (g.chance(0.5)) a.lsattr_local_link_id = g.between(1, 2);
    if (g.chance(0.5)) {
      // "zz" is not hex, and "0x0" sets no bit.
      static const std::vector<std::string> kGroups = {"0x1", "0x3", "0x6", "0x0", "zz"};
      a.admin_group = g.pick(kGroups);
    }
    if (g.chance(0.6)) {
      a.srlg.emplace();
      for (int i = g.between(0, 3); i > 0; --i) a.srlg->push_back(g.between(1, 4));
    }
    if (g.chance(0.7)) {
      a.unreserved_bandwidth.emplace();
      // Eight priority slots of 0, 50, 100 or 150, measured against a requested bandwidth of 0 or
      // 100.
      for (int i = 0; i < 8; ++i) a.unreserved_bandwidth->push_back(50 * g.between(0, 3));
    }
    l.bgp_ls_attributes = std::move(a);
  }
  // Every key is recorded, so disjoint groups can name links that exist.
  route_keys.push_back(l.route_key);
  return l;
}

CandidatePath random_constraints(Gen& g, const std::vector<std::string>& ids) {
  CandidatePath cp;
  if (g.chance(0.9)) cp.setup_priority = g.between(0, 7);
  static const std::vector<std::string> kMetrics = {"te", "hop-count", "igp"};
  if (g.chance(0.6)) cp.metric = g.pick(kMetrics);
  if (g.chance(0.3)) cp.rsvp_te = g.chance(0.7);
  // A bandwidth of 0 is constraint data but does not count as positive.
  if (g.chance(0.5)) cp.bandwidth = g.chance(0.2) ? 0 : 100;
  if (g.chance(0.1)) cp.bandwidth_type = "auto";
  if (g.chance(0.1)) cp.multipath_limit = 1;
  // "ALL" varies only in case from "all".
  static const std::vector<std::string> kModes = {"all", "any", "ALL"};
  if (g.chance(0.3)) cp.include_constraint = g.pick(kModes);
  // "q" is not a hex mask.
  static const std::vector<std::string> kMasks = {"0x2", "0x1", "0x4", "q"};
  if (g.chance(0.3)) cp.include_affinity_value = g.pick(kMasks);
  if (g.chance(0.3)) cp.exclude_affinity_value = g.pick(kMasks);
  if (g.chance(0.2)) cp.include_srlg_list = std::vector<i64>{g.between(1, 4)};
  if (g.chance(0.2)) cp.exclude_srlg_list = std::vector<i64>{g.between(1, 4), g.between(1, 4)};
  if (g.chance(0.5)) {
    Disjoint d;
    d.disjoint_group_id = g.between(1, 2);
    d.link = g.chance(0.5);
    d.node = g.chance(0.5);
    d.srlg = g.chance(0.5);
    // The ignore bounds 2 and 3 fall inside the SRLG values 1 to 4 drawn elsewhere, so some SRLGs
    // are ignored and some are not.
    if (g.chance(0.6)) d.srlg_ignore_range_min = 2;
    if (g.chance(0.6)) d.srlg_ignore_range_max = 3;
    cp.disjoint = d;
  }
  if (g.chance(0.6)) cp.assoc_source = g.chance(0.7) ? "s1" : "s2";
  if (g.chance(0.3)) cp.mesh_template = g.chance(0.5) ? "T1" : "T2";
  (void)ids;
  return cp;
}

RandomCase random_case(u64 seed) {
  Gen g(seed);
  RandomCase c;
  // 5% of cases are large graphs of 60 to 150 ids, and the rest have 1 to 24.
  const int size = g.chance(0.05) ? g.between(60, 150) : g.between(1, 24);
  std::vector<std::string> ids = random_ids(g, size);
  // OSPF LAN pseudonode ids built the way links name them.
  for (int i = g.between(0, 3); i > 0; --i)
    ids.push_back(g.pick(ids) + "d" + (g.chance(0.5) ? "1" : "a"));

  // Indexing creates topology 7, the id both runs are given.
  Topology& t = c.db[7];
  int serial = 0;
  // "none" starts the key pool and matches no link key, since every key begins with "rk__".
  std::vector<std::string> route_keys = {"none"};
  for (const std::string& id : ids) {
    // Each id joins each node table independently, so a node may be missing from the domain that
    // its links point into.
    if (g.chance(0.85)) t.isis_l1_nodes[id] = random_node(g);
    if (g.chance(0.85)) t.isis_l2_nodes[id] = random_node(g);
    if (g.chance(0.4)) t.isis_l1_l2_nodes[id] = random_node(g);
    if (g.chance(0.85)) t.ospf_area_0_nodes[id] = random_node(g);
    if (g.chance(0.85)) t.ospf_area_non_0_nodes[id] = random_node(g);
    if (g.chance(0.9)) {
      auto& list = t.isis_links[id];
      for (int k = g.between(0, 5); k > 0; --k)
        list.push_back(random_link(g, ids, ++serial, route_keys));
    }
    if (g.chance(0.9)) {
      auto& list = t.ospf_links[id];
      for (int k = g.between(0, 5); k > 0; --k)
        list.push_back(random_link(g, ids, ++serial, route_keys));
    }
  }

  static const std::vector<std::string> kProtocols = {"isis", "ospf", "bgp"};
  static const std::vector<std::string> kLevels = {"l1",     "l2",         "l1_l2",
                                                   "area_0", "area_non_0", "abr"};
  // "nowhere" is in no node table.
  c.headend = {g.chance(0.95) ? g.pick(ids) : "nowhere", g.pick(kProtocols), g.pick(kLevels)};
  c.endpoint.endpoint = g.pick(ids);
  c.endpoint.protocol = g.pick(kProtocols);
  // In 3% of cases the endpoint has no level, so the literal search returns no maps.
  if (g.chance(0.97)) c.endpoint.level = g.pick(kLevels);
  if (g.chance(0.5)) c.endpoint.mt_id = g.chance(0.3) ? 0 : 2;
  if (g.chance(0.6)) c.cp = random_constraints(g, ids);
  // Several at times, some of them missing from the domain's node table.
  for (int i = g.chance(0.3) ? g.between(1, 3) : 0; i > 0; --i) {
    c.excluded_nodes.push_back(g.chance(0.1) ? "zz" : g.pick(ids));
  }
  if (g.chance(0.15)) c.excluded_addresses.push_back("10.0.0.2");
  if (g.chance(0.15)) c.excluded_addresses.push_back("2001::2");

  for (int i = g.between(0, 3); i > 0; --i) {
    DisjointGroup e{g.chance(0.7) ? "s1" : "0.0.0.0", {}, {}, {}};
    for (int k = 0; k < 4; ++k) e.links.push_back(g.pick(route_keys));
    e.nodes.push_back(g.pick(ids));
    e.srlgs.push_back(g.between(1, 4));
    e.srlgs.push_back(g.between(2, 3));
    c.dg[7][g.between(1, 2)].push_back(e);
    // Each mesh group mirrors the plain group just built, tagged with a template and this case's
    // headend and endpoint.
    MeshDisjointGroup m{g.chance(0.5) ? "T1" : "T2",
                        c.headend.node_id,
                        c.endpoint.endpoint,
                        e.links,
                        e.nodes,
                        e.srlgs};
    c.mdg[7][g.between(1, 2)].push_back(m);
  }
  return c;
}

// Lines of the headend diagnostic only: the constraint test's own line is printed once per link
// by the fast run and once per expansion by the literal one.
std::vector<std::string> headend_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // rfind at position 0 is a prefix test, so only the "Unable to add previous" lines are
    // compared.
    if (line.rfind("Unable to add previous", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(SpfDifferential, FastRunEqualsLiteralQueueSearch) {
  int compared = 0;
  for (u64 seed = 1; seed <= 3000; ++seed) {
    const RandomCase c = random_case(seed);
    // The constraints are passed by pointer, with null meaning none were drawn.
    const CandidatePath* cp = c.cp ? &*c.cp : nullptr;
    testing::internal::CaptureStdout();
    const SpfResult fast = shortest_path(c.headend, c.endpoint, 7, c.db, cp, c.excluded_addresses,
                                         c.excluded_nodes, nullptr, &c.dg, &c.mdg);
    const std::vector<std::string> fast_lines =
        headend_lines(testing::internal::GetCapturedStdout());
    testing::internal::CaptureStdout();
    const reference::LiteralResult slow = reference::literal_shortest_path(
        c.headend, c.endpoint, 7, c.db, cp, c.excluded_addresses, c.excluded_nodes, &c.dg, &c.mdg);
    // The literal run's printed output is discarded, because its lines come back in the result.
    testing::internal::GetCapturedStdout();

    // Both runs must agree on whether maps exist at all before their contents are compared.
    ASSERT_EQ(fast.distances != nullptr, slow.distances.has_value()) << "seed " << seed;
    ASSERT_EQ(fast.prev != nullptr, slow.prev.has_value()) << "seed " << seed;
    if (!slow.distances) continue;
    ++compared;
    ASSERT_EQ(*fast.distances, *slow.distances) << "seed " << seed;
    ASSERT_EQ(*fast.prev, *slow.prev) << "seed " << seed;
    ASSERT_EQ(fast_lines, slow.lines) << "seed " << seed;
  }
  // At least 2501 of the 3000 seeds must yield maps, so the comparison covers most cases.
  EXPECT_GT(compared, 2500);
}

// Includes a negative value and both ends of i64, to probe overflow and sign handling in the
// bandwidth test.
i64 random_value(Gen& g) {
  static const std::vector<i64> kValues = {
      0, 50, 100, 150, -20, std::numeric_limits<i64>::min(), std::numeric_limits<i64>::max()};
  return g.pick(kValues);
}

// Unreserved lists of any length, absent ones, and values that are extreme or negative.
void randomize_bandwidth(Gen& g, TopologyDatabase& db) {
  // 30% of links keep their list, and 15% of the rest lose it. The others get 8 entries, or a
  // length from 0 to 10 that may fall short of a priority's index.
  for (LinkTable* table : {&db[7].isis_links, &db[7].ospf_links}) {
    for (auto& [node, links] : *table) {
      for (IgpLink& l : links) {
        if (!l.bgp_ls_attributes || g.chance(0.3)) continue;
        auto& list = l.bgp_ls_attributes->unreserved_bandwidth;
        if (g.chance(0.15)) {
          list.reset();
          continue;
        }
        list.emplace();
        const int length = g.chance(0.7) ? 8 : g.between(0, 10);
        for (int i = 0; i < length; ++i) list->push_back(random_value(g));
      }
    }
  }
}

// A link of the topology with an unreserved list, for a write.
IgpLink* link_with_list(Gen& g, TopologyDatabase& db) {
  // Collects pointers into the link tables. They stay valid only while those tables do not change
  // size. Only non-empty lists qualify, so an index drawn from 0 to size−1 is in range.
  std::vector<IgpLink*> found;
  for (LinkTable* table : {&db[7].isis_links, &db[7].ospf_links}) {
    for (auto& [node, links] : *table) {
      for (IgpLink& l : links) {
        if (l.bgp_ls_attributes && l.bgp_ls_attributes->unreserved_bandwidth &&
            !l.bgp_ls_attributes->unreserved_bandwidth->empty()) {
          found.push_back(&l);
        }
      }
    }
  }
  // Returns nullptr when no link has a non-empty list, and the caller then skips the write.
  return found.empty() ? nullptr : g.pick(found);
}

std::vector<std::string> node_ids(const Topology& t) {
  std::vector<std::string> ids;
  // An id in several tables is listed once per table, which only weights the random draws.
  for (const NodeTable* table : {&t.isis_l1_nodes, &t.isis_l2_nodes, &t.ospf_area_0_nodes}) {
    for (const auto& [id, node] : *table) ids.push_back(id);
  }
  return ids;
}

bool prints_bandwidth_line(const std::string& out) {
  return out.find("Unable to get bandwidth priority") != std::string::npos;
}

// Several constrained runs of one recalculation run: the constraint sets come from a small pool,
// so later runs reuse the tables of earlier ones with other bandwidths, priorities and headends,
// and between runs a reservation writes a random unreserved value. The literal search tests each
// link directly against the store; both must agree, on whether the bandwidth line is printed too.
TEST(SpfDifferential, ConstraintTablesAndBandwidthCopyAgreeWithTheDirectLinkTest) {
  // The bandwidths include none, zero, a negative value and 151, which is above the largest drawn
  // slot value of 150.
  static const std::vector<std::optional<i64>> kBandwidths = {std::nullopt, 0, 1, 50, 100, 151, -5};
  int compared = 0;
  for (u64 seed = 1; seed <= 500; ++seed) {
    // The offset keeps these cases apart from the first test's seeds 1 to 3000.
    RandomCase c = random_case(seed + 100000);
    Gen g(seed);
    randomize_bandwidth(g, c.db);
    const std::vector<std::string> ids = node_ids(c.db[7]);
    // With no node ids there is no headend to draw.
    if (ids.empty()) continue;
    std::vector<CandidatePath> pool;
    // The pool holds three constraint sets, with the case's own first when it has one.
    if (c.cp) pool.push_back(*c.cp);
    while (pool.size() < 3) pool.push_back(random_constraints(g, ids));

    RunCaches caches;
    for (int step = 0; step < 6; ++step) {
      // A copy is taken, so the bandwidth and priority edits below do not change the pool.
      CandidatePath cp = g.pick(pool);
      cp.bandwidth = g.pick(kBandwidths);
      // Priorities from -1 to 9 go past the 0 to 7 range.
      if (g.chance(0.5)) cp.setup_priority = g.between(-1, 9);
      // Half the runs keep the case's headend, and the rest start from any known node.
      const HeadendStruct headend{g.chance(0.5) ? c.headend.node_id : g.pick(ids),
                                  c.headend.protocol, c.headend.level};

      testing::internal::CaptureStdout();
      const SpfResult fast = shortest_path(headend, c.endpoint, 7, c.db, &cp, c.excluded_addresses,
                                           c.excluded_nodes, nullptr, &c.dg, &c.mdg);
      const bool fast_line = prints_bandwidth_line(testing::internal::GetCapturedStdout());
      testing::internal::CaptureStdout();
      const reference::LiteralResult slow = reference::literal_shortest_path(
          headend, c.endpoint, 7, c.db, &cp, c.excluded_addresses, c.excluded_nodes, &c.dg, &c.mdg);
      const bool slow_line = prints_bandwidth_line(testing::internal::GetCapturedStdout());

      ASSERT_EQ(fast.distances != nullptr, slow.distances.has_value()) << "seed " << seed;
      if (slow.distances) {
        ++compared;
        ASSERT_EQ(*fast.distances, *slow.distances) << "seed " << seed << " step " << step;
        ASSERT_EQ(*fast.prev, *slow.prev) << "seed " << seed << " step " << step;
        ASSERT_EQ(fast_line, slow_line) << "seed " << seed << " step " << step;
      }

      // Overwrites one slot between steps, so the next run reads a changed store.
      if (IgpLink* l = link_with_list(g, c.db)) {
        const auto length = static_cast<int>(l->bgp_ls_attributes->unreserved_bandwidth->size());
        write_unreserved(*l, static_cast<std::size_t>(g.between(0, length - 1)), random_value(g));
      }
    }
  }
  // At least 1501 of the 3000 runs (500 seeds × 6 steps) must yield maps.
  EXPECT_GT(compared, 1500);
}

}  // namespace
}  // namespace qv
