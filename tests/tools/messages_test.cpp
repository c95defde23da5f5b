/*
 * Checks that the feed converter turns a topology-zoo GML file into broker messages the engine
 * accepts. Each parameterized test reads AttMpls.gml, builds a network and generates messages with
 * all_messages under the fixture's options. The first test decodes every message as a five-element
 * JSON array and reads its last element with the record reader that fits its topic. The second
 * pushes the same messages through an Engine's handlers and inspects the tables they fill. The
 * suite runs once for IS-IS and once for OSPF, and two plain tests pin down the naming helpers.
 */
#include "feed/messages.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/log_publisher.h"
#include "feed/gml.h"
#include "feed/in_process.h"
#include "json/codec.h"
#include "json/parse.h"
#include "mesh/mesh_template.h"
#include "tools/zoo_files.h"

namespace qv::feed {
namespace {

// Reads a payload as the engine's record of that database; the reason on failure.
std::string read_payload(std::string_view database, const json::Value& payload) {
  // check maps a read result to an empty string on success or to its reason, so an empty return
  // means the payload read cleanly.
  auto check = [&](auto result) { return result ? std::string() : result.reason(); };
  // The _nodes and _links suffixes cover every protocol's tables, but configured_egress_nodes and
  // ls_links also end in those suffixes while holding other record types, so they are excluded
  // here and matched exactly below.
  if (database.ends_with("_nodes") && database != "configured_egress_nodes") {
    return check(json::read<Node>(payload));
  }
  if (database.ends_with("_links") && database != "ls_links") {
    return check(json::read<std::vector<IgpLink>>(payload));
  }
  if (database.ends_with("_prefixes")) return check(json::read<std::vector<IgpPrefix>>(payload));
  if (database == "isis_rid_sysid_mappings") return check(json::read<std::string>(payload));
  if (database == "configured_egress_nodes") {
    return check(json::read<std::vector<ConfiguredEgressPeer>>(payload));
  }
  if (database == "ls_links") return check(json::read<std::vector<BgpLsLink>>(payload));
  // Any other database name yields a non-empty reason, so an unexpected database fails the
  // caller's comparison with "".
  return "unknown database " + std::string(database);
}

// One protocol run: whether the feed is OSPF, and the names of the node and link tables the engine
// should fill for it.
struct Case {
  bool ospf;
  const char* nodes;
  const char* links;
};

class FeedOfSmallestFile : public ::testing::TestWithParam<Case> {
 protected:
  // The second test reads topology 3 and expects 3 egress nodes and 3 ls_links, so those checks
  // depend on these option values.
  FeedOptions options() const {
    FeedOptions o;
    o.ospf = GetParam().ospf;
    o.topology_id = 3;
    o.egress_peers = 3;
    o.mesh_nodes = 5;
    o.policies = 2;
    return o;
  }
};

// Every message the converter writes reads back with the engine's own record readers.
TEST_P(FeedOfSmallestFile, EveryPayloadReadsWithTheEngineReaders) {
  QV_ZOO_TEXT(text, "AttMpls.gml");
  auto graph = read_gml_graph(text);
  ASSERT_TRUE(graph) << graph.reason();
  auto net = network_from_gml(*graph);
  ASSERT_TRUE(net) << net.reason();
  std::map<std::string, int> per_topic;
  for (const FeedMessage& m : all_messages(*net, options())) {
    auto parsed = json::parse(m.value);
    // Item 2 names the database for AddRoute and item 4 carries the payload, so a shorter array
    // would make the indexing below invalid.
    ASSERT_TRUE(parsed && parsed->is_array()) << m.value;
    const auto& items = parsed->get_array();
    ASSERT_EQ(items.size(), 5u) << m.value;
    ++per_topic[m.topic];
    if (m.topic == "AddRoute") {
      ASSERT_TRUE(items[2].is_string());
      EXPECT_EQ(read_payload(items[2].get_string(), items[4]), "") << m.value;
    } else if (m.topic == "AddPolicy") {
      auto p = json::read<Policy>(items[4]);
      ASSERT_TRUE(p) << p.reason() << m.value;
      EXPECT_TRUE(p->valid_config);
    } else {
      // Any topic other than AddRoute, AddPolicy or AddTemplate fails here.
      ASSERT_EQ(m.topic, "AddTemplate");
      auto t = json::read<MeshTemplate>(items[4]);
      ASSERT_TRUE(t) << t.reason();
      // Five access-list entries, the same count as the five mesh nodes the options ask for.
      EXPECT_EQ(t->ipv4_access_list->size(), 5u);
    }
  }
  // Exactly one template message is written for the whole map.
  EXPECT_EQ(per_topic["AddTemplate"], 1);
  // Two of each kind, the disjoint and bandwidth kinds in pairs.
  EXPECT_EQ(per_topic["AddPolicy"], 2 * (std::size(kPolicyKinds) + 2));
}

// Through the engine's handlers the map fills the tables the options name, with no error line.
TEST_P(FeedOfSmallestFile, HandlersStoreTheWholeMap) {
  QV_ZOO_TEXT(text, "AttMpls.gml");
  // The bus keeps the records it is given, and the loop below fails the test if any of them holds
  // an "error" key.
  init_logger(LevelFilter::kInfo);
  auto net = network_from_gml(*read_gml_graph(text));
  ASSERT_TRUE(net);
  CountingBus bus(true);
  StillClock clock;
  Engine engine{bus, clock, make_engine_state(clock)};
  FeedOptions o = options();
  // feed_messages must report zero for the whole batch.
  EXPECT_EQ(feed_messages(engine, all_messages(*net, o)), 0u);
  for (const BrokerRecord& r : bus.kept) {
    EXPECT_EQ(r.value.find("\"error\""), std::string::npos) << r.value;
  }
  // at throws if topology 3 was never stored; 3 is the topology_id set in options.
  const Topology& topo = engine.state.topology_database.at(3);
  const NodeTable& nodes = *node_table(topo, GetParam().nodes);
  const LinkTable& links = *link_table(topo, GetParam().links);
  // The test expects 25 nodes from this file, and the same 25 in the prefix table and, for IS-IS
  // only, in the system-id mappings below.
  EXPECT_EQ(nodes.size(), 25u);
  std::size_t directed = 0;
  std::set<i32> adjacency_sids;
  // Each entry is keyed by a node id and lists that node's outgoing links, so each list element
  // counts as one direction of a link.
  for (const auto& [id, list] : links) {
    EXPECT_TRUE(nodes.contains(id)) << id;
    for (const IgpLink& l : list) {
      ++directed;
      EXPECT_TRUE(nodes.contains(l.remote_igp_router_id));
      const auto& a = *l.bgp_ls_attributes;
      EXPECT_GE(*a.igp_metric, 1);
      EXPECT_EQ(a.te_default_metric, a.igp_metric);
      EXPECT_EQ(a.unreserved_bandwidth->size(), 8u);
      // Only the first adjacency SID of each direction is collected; the set size check below then
      // requires no two directions to share it.
      adjacency_sids.insert((*a.adj_sids)[0].adj_sid);
    }
  }
  // Each network link must appear once per direction, so N links give 2N entries.
  EXPECT_EQ(directed, 2 * net->links.size());
  EXPECT_EQ(adjacency_sids.size(), directed);
  EXPECT_EQ(prefix_table(topo, o.ospf ? "ospf_prefixes" : "isis_prefixes")->size(), 25u);
  EXPECT_EQ(topo.isis_rid_sysid_mappings.size(), o.ospf ? 0u : 25u);
  EXPECT_EQ(engine.state.epe_database.configured_egress_nodes.size(), 3u);
  EXPECT_EQ(engine.state.epe_database.ls_links.size(), 3u);
  EXPECT_EQ(engine.state.mesh_templates.size(), 1u);
  EXPECT_EQ(engine.state.policies.size(), 2 * (std::size(kPolicyKinds) + 2));
}

// The name lambda gives the two instances the suffixes Isis and Ospf.
INSTANTIATE_TEST_SUITE_P(Protocols, FeedOfSmallestFile,
                         ::testing::Values(Case{false, "isis_l2_nodes", "isis_links"},
                                           Case{true, "ospf_area_0_nodes", "ospf_links"}),
                         [](const auto& p) { return p.param.ospf ? "Ospf" : "Isis"; });

// Loopbacks and system ids go into one set, so for these values a loopback may not equal another
// loopback, another system id, or any system id.
TEST(FeedNames, StayDistinctAcrossTheirRanges) {
  std::set<std::string> seen;
  for (i32 n : {0, 1, 254, 255, 9999, 10000, 65535}) {
    EXPECT_TRUE(seen.insert(loopback(n)).second);
    EXPECT_TRUE(seen.insert(system_id(n)).second);
    EXPECT_TRUE(system_id(n).ends_with(".00")) << "a router, not a pseudonode";
  }
  EXPECT_EQ(loopback(0), "10.0.0.1");
  EXPECT_EQ(loopback(255), "10.0.1.0");
  EXPECT_EQ(system_id(10001), "0000.0001.0001.00");
  // The two ends of link 1 differ by one in the last octet, .2 and .3.
  EXPECT_EQ(link_address(1, false), "172.16.0.2");
  EXPECT_EQ(link_address(1, true), "172.16.0.3");
  // Different links and different ends must give different adjacency SIDs.
  EXPECT_NE(adjacency_sid(0, true), adjacency_sid(1, false));
}

// In these cases names beginning srte-disjoint or epe-only keep that prefix as their kind, and
// every other name, srte-igp included, is mesh.
TEST(FeedNames, PolicyKindComesFromTheName) {
  EXPECT_EQ(policy_kind_of("srte-disjoint-3a"), "srte-disjoint");
  EXPECT_EQ(policy_kind_of("epe-only-0"), "epe-only");
  EXPECT_EQ(policy_kind_of("srte-igp"), "mesh");
  EXPECT_EQ(policy_kind_of("h10.0.0.1_e10.0.0.2/32_c100"), "mesh");
}

}  // namespace
}  // namespace qv::feed
