/*
 * Sends route messages, five-item JSON arrays of operation, topology id, database name, route key
 * and payload, through the add-route handler and checks the logged lines, the stored tables and
 * whether a policy recalculation was requested. Table-driven cases walk every IGP topology table
 * and every egress-peer table through an add, a delete and an unreadable add. Further tests cover
 * the sampled-policy and multi-topology stores, the kinds of topology id, 32-bit wrapping,
 * whole-entry replacement, unknown database names, deletions, malformed items and the path
 * lookups' index cache. Tests call unschedule() between messages so that `scheduled` reflects only
 * the message that follows.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "handler_fixture.h"
#include "json/codec.h"
#include "path/topology_index.h"

namespace qv {
namespace {

using Lines = std::vector<std::string>;

// Both "add" and "del" messages go through the one handler; item 0 of the array picks the
// operation.
class RouteMessages : public test::HandlerTest {
 protected:
  // `items` is the raw JSON text of the whole array. As the double deletion in the store test
  // shows, lines() afterwards holds only the latest message's log.
  void route(const std::string& items) { send(handle_add_route, items); }
};

// Two links with distinct route keys, so a later add carrying only one link shows whether the
// stored entry was replaced or merged.
std::string links_payload() {
  IgpLink a;
  a.route_key = "link-a";
  IgpLink b;
  b.route_key = "link-b";
  return json::to_json(std::vector<IgpLink>{a, b});
}

// One IGP database name together with a payload its table can read, the three log lines it
// produces, and a counter over its table.
struct IgpTableCase {
  const char* database;
  std::string payload;
  const char* add_line;  // after the topology id and route key are filled in
  const char* error_line;
  const char* del_line;
  // Returns how many entries under key "R" this case's table holds in a topology. It checks both
  // the named table and, through the other cases, that every other table stayed empty.
  std::function<std::size_t(const Topology&)> entries;
};

// Payloads follow the table kind: node tables take one Node object, link and prefix tables take
// lists, and the RID-SysID mapping takes a JSON string. The error line names the type the handler
// tried to read.
std::vector<IgpTableCase> igp_table_cases() {
  std::string node = json::to_json(Node{});
  std::string prefixes = json::to_json(std::vector<IgpPrefix>{IgpPrefix{}});
  std::string links = links_payload();
  const char* node_error = "error: Unable to deserealize received route as IgpNode, route_key R";
  const char* link_error = "error: Unable to deserealize received route as IgpLink, route_key R";
  const char* prefix_error =
      "error: Unable to deserealize received route as IgpPrefix, route_key R";
  return {
      {"isis_l1_nodes", node, "Updating ISIS L1 nodes for topology-id 1 router-id R", node_error,
       "Deleting system-id from ISIS L1 nodes R",
       [](const Topology& t) { return t.isis_l1_nodes.count("R"); }},
      {"isis_l2_nodes", node, "Updating ISIS L2 nodes for topology-id 1 router-id R", node_error,
       "Deleting system-id from ISIS L2 nodes R",
       [](const Topology& t) { return t.isis_l2_nodes.count("R"); }},
      {"isis_l1_l2_nodes", node, "Updating ISIS L1L2 nodes for topology-id 1 router-id R",
       node_error, "Deleting system-id from ISIS L1L2 nodes R",
       [](const Topology& t) { return t.isis_l1_l2_nodes.count("R"); }},
      {"ospf_area_0_nodes", node, "Updating OSPF area 0 nodes for topology-id 1 router-id R",
       node_error, "Deleting router-id from OSPF area 0 nodes R",
       [](const Topology& t) { return t.ospf_area_0_nodes.count("R"); }},
      {"ospf_area_non_0_nodes", node,
       "Updating OSPF area non 0 nodes for topology-id 1 router-id R", node_error,
       "Deleting router-id from OSPF area non 0 nodes R",
       [](const Topology& t) { return t.ospf_area_non_0_nodes.count("R"); }},
      {"ospf_abr_nodes", node, "Updating OSPF ABR nodes for topology-id 1 router-id R", node_error,
       "Deleting router-id from OSPF ABR nodes R",
       [](const Topology& t) { return t.ospf_abr_nodes.count("R"); }},
      {"isis_links", links, "Updating ISIS links for topology-id 1 router-id R", link_error,
       "Deleting system-id from ISIS links R",
       [](const Topology& t) { return t.isis_links.count("R"); }},
      {"ospf_links", links, "Updating OSPF links for topology-id 1 router-id R", link_error,
       "Deleting router-id from OSPF links R",
       [](const Topology& t) { return t.ospf_links.count("R"); }},
      {"isis_prefixes", prefixes, "Updating ISIS prefixes for topology-id 1 router-id R",
       prefix_error, "Deleting system-id from ISIS prefixes R",
       [](const Topology& t) { return t.isis_prefixes.count("R"); }},
      {"ospf_prefixes", prefixes, "Updating OSPF prefixes for topology-id 1 router-id R",
       prefix_error, "Deleting router-id from OSPF prefixes R",
       [](const Topology& t) { return t.ospf_prefixes.count("R"); }},
      {"isis_rid_sysid_mappings", "\"0000.0000.0001\"",
       "Updating ISIS RID-SysID mappings for topology-id 1 router-id R",
       "error: Unable to deserealize received route as String, route_key R",
       "Deleting system-id from ISIS RID-SysID mappings R",
       [](const Topology& t) { return t.isis_rid_sysid_mappings.count("R"); }},
  };
}

// Each database name fills and empties its own table, with its own lines; the topology id is cut
// to its low 32 bits, so 4294967297 is topology 1.
TEST_F(RouteMessages, EachTopologyTableIsFilledAndEmptiedByItsDatabaseName) {
  // Each pass rebuilds the engine state, so topology 1 does not yet exist and the "Creating new
  // topology_id 1" line is expected.
  for (const auto& c : igp_table_cases()) {
    SCOPED_TRACE(c.database);
    engine.state = make_engine_state(clock);
    std::string db = c.database;
    // Builds, for example, ["add",4294967297,"isis_links","R",[...]]; the payload text is spliced
    // in raw.
    route(R"(["add",4294967297,")" + db + R"(","R",)" + c.payload + "]");
    EXPECT_EQ(
        lines(),
        (Lines{"debug: Received AddRoute for route_key R, database name " + db + ", topology_id 1",
               "debug: Creating new topology_id 1", std::string("debug: ") + c.add_line,
               "debug: Scheduling policy recalculation"}));
    ASSERT_EQ(engine.state.topology_database.size(), 1u);
    const Topology& t = engine.state.topology_database.at(1);
    EXPECT_EQ(c.entries(t), 1u);
    int filled = 0;
    // Counts the tables holding "R" across every case, including this one. Exactly one nonzero
    // count proves the database name routed the entry nowhere else.
    for (const auto& other : igp_table_cases()) filled += other.entries(t) != 0;
    EXPECT_EQ(filled, 1) << "only the named table holds the entry";
    // An add requests a full recalculation, not just a listed one.
    EXPECT_TRUE(engine.state.scheduled && engine.state.full_recalculation);

    // Clears the request left by the add, so the scheduling line below can only come from the
    // delete.
    unschedule();
    // Id 1 reaches the topology that 4294967297 created. Removing its only entry leaves it empty,
    // so the topology itself is removed.
    route(R"(["del",1,")" + db + R"(","R",null])");
    EXPECT_EQ(
        lines(),
        (Lines{"debug: Received DelRoute for route_key R, database name " + db + ", topology_id 1",
               std::string("debug: ") + c.del_line, "debug: Removing empty topology 1",
               "debug: Scheduling policy recalculation"}));
    EXPECT_TRUE(engine.state.topology_database.empty());

    // An unreadable payload: the new topology stays, empty, and nothing is requested.
    unschedule();
    // The number 5 fits none of the payload types. The fresh id 2 shows that the topology is
    // created before the payload is read, and that it stays after the failure.
    route(R"(["add",2,")" + db + R"(","R",5])");
    EXPECT_EQ(lines(), (Lines{"debug: Received AddRoute for route_key R, database name " + db +
                                  ", topology_id 2",
                              "debug: Creating new topology_id 2", c.error_line}));
    EXPECT_TRUE(engine.state.topology_database.at(2).all_empty());
    EXPECT_FALSE(engine.state.scheduled);
  }
}

// Same shape as IgpTableCase, but counted over the single EPE database, which is reached with the
// string id "epe" rather than a number.
struct EpeTableCase {
  const char* database;
  std::string payload;
  const char* add_line;
  const char* error_line;
  const char* del_line;
  std::function<std::size_t(const EpeTopology&)> entries;
};

TEST_F(RouteMessages, EachEgressPeerTableIsFilledAndEmptiedByItsDatabaseName) {
  const EpeTableCase cases[] = {
      {"configured_egress_nodes", json::to_json(std::vector<ConfiguredEgressPeer>{{}}),
       "Updating configured egress peers for router-id R",
       "error: Unable to deserealize Configured Egress Peers for router-id R",
       "Deleting configured egress peers for router-id R",
       [](const EpeTopology& t) { return t.configured_egress_nodes.count("R"); }},
      {"ls_links", json::to_json(std::vector<BgpLsLink>{{}}), "Updating LS links for router-id R",
       "error: Unable to deserealize BGP LS Links for router-id R",
       "Deleting LS links for router-id R",
       [](const EpeTopology& t) { return t.ls_links.count("R"); }},
      {"lu_links", json::to_json(std::vector<BgpLuLink>{{}}), "Updating LU links for router-id R",
       "error: Unable to deserealize BGP LU Links for router-id R",
       "Deleting LU links for router-id R",
       [](const EpeTopology& t) { return t.lu_links.count("R"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    engine.state = make_engine_state(clock);
    std::string db = c.database;
    std::string first =
        "debug: Received AddRoute for route_key R, database name " + db + ", topology_id EPE";
    // The lowercase id "epe" is logged as "EPE". No topology creation line appears, since the EPE
    // database is not per-topology.
    route(R"(["add","epe",")" + db + R"(","R",)" + c.payload + "]");
    EXPECT_EQ(lines(), (Lines{first, std::string("debug: ") + c.add_line,
                              "debug: Scheduling policy recalculation"}));
    EXPECT_EQ(c.entries(engine.state.epe_database), 1u);

    unschedule();
    // An empty object is not a list, so the read fails and the list stored by the first add is
    // left untouched.
    route(R"(["add","epe",")" + db + R"(","R",{}])");
    EXPECT_EQ(lines(), (Lines{first, c.error_line}));
    EXPECT_EQ(c.entries(engine.state.epe_database), 1u) << "the stored list stays";
    EXPECT_FALSE(engine.state.scheduled);

    // No unschedule() is needed here: the failed add requested nothing, so the scheduling line
    // comes from this delete.
    route(R"(["del","epe",")" + db + R"(","R",null])");
    EXPECT_EQ(lines(), (Lines{"debug: Received DelRoute for route_key R, database name " + db +
                                  ", topology_id EPE",
                              std::string("debug: ") + c.del_line,
                              "debug: Scheduling policy recalculation"}));
    EXPECT_EQ(c.entries(engine.state.epe_database), 0u);
  }
}

// For these two stores, item 1 is not used as a topology id: null and 7 are both accepted, and no
// topology is created.
TEST_F(RouteMessages, SampledPoliciesAndMultiTopologyNodesAreStoresOfTheirOwn) {
  SrPolicy sampled;
  sampled.sr_policy_endpoint = "192.0.2.9";
  route(R"(["add","sampled_policies",null,"R",)" + json::to_json(std::vector<SrPolicy>{sampled}) +
        "]");
  EXPECT_EQ(lines(),
            (Lines{"debug: Received AddRoute for route_key R, topology_id sampled-policies",
                   "debug: Updating sampled policies for for router-id R",
                   "debug: Scheduling policy recalculation"}));
  EXPECT_EQ(engine.state.sampled_policies.at("R").at(0).sr_policy_endpoint, "192.0.2.9");

  unschedule();
  // The payload is a list of topology numbers stored as i32 values.
  route(R"(["add","multi_topology_nodes",7,"R",[1,2]])");
  EXPECT_EQ(lines(), (Lines{"debug: Received AddRoute for route_key R, topology_id MT-nodes",
                            "debug: Updating multi-topology nodes for for router-id R",
                            "debug: Scheduling policy recalculation"}));
  EXPECT_EQ(engine.state.multi_topology_nodes.at("R"), (std::vector<i32>{1, 2}));

  unschedule();
  // 2147483648 is one past the largest i32 value, 2147483647, so the whole list is rejected and
  // the earlier {1, 2} stays.
  route(R"(["add","multi_topology_nodes",null,"R",[3,2147483648]])");
  EXPECT_EQ(lines(),
            (Lines{"debug: Received AddRoute for route_key R, topology_id MT-nodes",
                   "error: Unable to deserealize Mapped Topologies for Multi-topology node "
                   "router-id R"}));
  EXPECT_EQ(engine.state.multi_topology_nodes.at("R"), (std::vector<i32>{1, 2}));
  EXPECT_FALSE(engine.state.scheduled);

  // An empty object does not read as an SrPolicy, so the add fails.
  route(R"(["add","sampled_policies",null,"R",[{}]])");
  EXPECT_EQ(lines().back(), "error: Unable to deserealize sampled policies for router-id R");

  route(R"(["del","sampled_policies",null,"R",null])");
  EXPECT_EQ(lines(),
            (Lines{"debug: Received DelRoute for route_key R, topology_id sampled policies",
                   "debug: Deleting router-id from sampled policies R",
                   "debug: Scheduling policy recalculation"}));
  // The first delete removes "R" and requests a run. The second finds nothing, logs only its first
  // line and requests nothing new. `scheduled` stays true from the first delete because nothing
  // clears it in between.
  unschedule();
  route(R"(["del","multi_topology_nodes",null,"R",null])");
  route(R"(["del","multi_topology_nodes",null,"R",null])");
  EXPECT_EQ(lines(), (Lines{"debug: Received DelRoute for route_key R, topology_id MT-nodes"}))
      << "a missing entry logs only the first line; the run was already requested";
  EXPECT_TRUE(engine.state.scheduled);
  EXPECT_TRUE(engine.state.multi_topology_nodes.empty());
}

// `id` is raw JSON text spliced in as item 1. `lines` is the full log expected, and `requested` is
// whether a run is scheduled.
struct TopologyIdCase {
  const char* id;
  Lines lines;
  bool requested;
};

// Numbers that are not plain 32-bit-range integers (1.0, a value above the i64 range, 1e3) request
// a run and store nothing, without even the Received line. Only the lowercase "epe" string is
// recognised, and ids that are neither numbers nor strings are refused.
TEST_F(RouteMessages, TopologyIdKindsDecideTheStore) {
  const TopologyIdCase cases[] = {
      {"1.0", {"debug: Scheduling policy recalculation"}, true},
      {"18446744073709551615", {"debug: Scheduling policy recalculation"}, true},
      {"1e3", {"debug: Scheduling policy recalculation"}, true},
      {"\"EPE\"",
       {"error: Unable to deseralize received message for topology EPE which is neither EPE nor "
        "MT-nodes"},
       false},
      {"null",
       {"error: Received topology id of unknown format which is neither Number nor String"},
       false},
      {"true",
       {"error: Received topology id of unknown format which is neither Number nor String"},
       false},
      {"[1]",
       {"error: Received topology id of unknown format which is neither Number nor String"},
       false},
      {"{}",
       {"error: Received topology id of unknown format which is neither Number nor String"},
       false},
  };
  // Add and delete share the topology-id handling, so every case is run for both.
  for (const char* op : {"add", "del"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op) + " " + c.id);
      unschedule();
      route(std::string("[\"") + op + "\"," + c.id + R"(,"isis_links","R",[]])");
      EXPECT_EQ(lines(), c.lines);
      EXPECT_EQ(engine.state.scheduled, c.requested);
      EXPECT_TRUE(engine.state.topology_database.empty());
    }
  }
}

// -5 already fits in 32 bits and keeps its own key. -4294967295 keeps only its low 32 bits, which
// address topology 1.
TEST_F(RouteMessages, NegativeAndLargeIntegersAddressTheirLow32Bits) {
  route(R"(["add",-5,"isis_links","R",[]])");
  route(R"(["add",-4294967295,"isis_links","S",[]])");  // low 32 bits: 1
  EXPECT_EQ(engine.state.topology_database.at(-5).isis_links.count("R"), 1u);
  EXPECT_EQ(engine.state.topology_database.at(1).isis_links.count("S"), 1u);
}

// A second add under the same route key replaces the stored link list: two links become one.
TEST_F(RouteMessages, AnAddReplacesTheWholeEntry) {
  route(R"(["add",1,"isis_links","R",)" + links_payload() + "]");
  IgpLink only;
  only.route_key = "link-c";
  route(R"(["add",1,"isis_links","R",)" + json::to_json(std::vector<IgpLink>{only}) + "]");
  const auto& links = engine.state.topology_database.at(1).isis_links.at("R");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].route_key, "link-c");
}

// An unknown name on a numbered id still creates the topology and requests a run, but fills no
// table. The delete then finds the topology empty and removes it.
TEST_F(RouteMessages, UnknownDatabaseNamesRequestARunWithoutStoringAnything) {
  route(R"(["add",3,"bogus","R",[]])");
  EXPECT_EQ(lines(),
            (Lines{"debug: Received AddRoute for route_key R, database name bogus, "
                   "topology_id 3",
                   "debug: Creating new topology_id 3", "debug: Scheduling policy recalculation"}));
  EXPECT_TRUE(engine.state.topology_database.at(3).all_empty());

  unschedule();
  route(R"(["del",3,"bogus","R",null])");
  EXPECT_EQ(lines(),
            (Lines{"debug: Received DelRoute for route_key R, database name bogus, "
                   "topology_id 3",
                   "debug: Removing empty topology 3", "debug: Scheduling policy recalculation"}));
  EXPECT_TRUE(engine.state.topology_database.empty());

  unschedule();
  // On the EPE id, an unknown name requests a run without reading the payload, so the unreadable 5
  // logs no error.
  route(R"(["add","epe","bogus","R",5])");
  EXPECT_EQ(lines(), (Lines{"debug: Received AddRoute for route_key R, database name bogus, "
                            "topology_id EPE",
                            "debug: Scheduling policy recalculation"}));
}

// A delete naming a topology that was never created logs an error and requests nothing.
TEST_F(RouteMessages, DeletionsThatRequestNothingOrKeepTheTopology) {
  route(R"(["del",7,"isis_links","R",null])");
  EXPECT_EQ(lines(), (Lines{"debug: Received DelRoute for route_key R, database name isis_links, "
                            "topology_id 7",
                            "error: Received DelRoute for non-existent topology-id 7"}));
  EXPECT_FALSE(engine.state.scheduled);

  // A second key, "S", keeps topology 1 non-empty, so deleting "R" does not remove the topology.
  route(R"(["add",1,"isis_links","R",[]])");
  route(R"(["add",1,"isis_links","S",[]])");
  unschedule();
  route(R"(["del",1,"isis_links","R",null])");
  EXPECT_EQ(lines(), (Lines{"debug: Received DelRoute for route_key R, database name isis_links, "
                            "topology_id 1",
                            "debug: Deleting system-id from ISIS links R",
                            "debug: Scheduling policy recalculation"}));
  EXPECT_EQ(engine.state.topology_database.at(1).isis_links.count("S"), 1u);

  // A key that is not there changes nothing but still requests a run.
  unschedule();
  route(R"(["del",1,"isis_links","R",null])");
  EXPECT_EQ(lines(), (Lines{"debug: Received DelRoute for route_key R, database name isis_links, "
                            "topology_id 1",
                            "debug: Scheduling policy recalculation"}));
}

// Operations are matched exactly: "upd" and uppercase "ADD" are dropped without a single line.
// Non-string items 0, 2 or 3 are refused on every id path, including "epe" and "sampled_policies".
TEST_F(RouteMessages, UnusableOperationsAndItemsChangeNothing) {
  struct Case {
    const char* items;
    Lines lines;
  } cases[] = {
      {R"(["upd",1,"isis_links","R",[]])", {}},
      {R"(["ADD",1,"isis_links","R",[]])", {}},
      {R"([1,1,"isis_links","R",[]])",
       {"error: Received route message whose item 0 is not a string"}},
      {R"(["add",1,7,"R",[]])", {"error: Received route message whose item 2 is not a string"}},
      {R"(["add",1,"isis_links",null,[]])",
       {"error: Received route message whose item 3 is not a string"}},
      {R"(["del","epe","ls_links",5,null])",
       {"error: Received route message whose item 3 is not a string"}},
      {R"(["add","sampled_policies","x",[],[]])",
       {"error: Received route message whose item 3 is not a string"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    route(c.items);
    EXPECT_EQ(lines(), c.lines);
    // None of these messages requests a run or creates a topology.
    EXPECT_FALSE(engine.state.scheduled);
    EXPECT_TRUE(engine.state.topology_database.empty());
  }
}

// The path lookups keep per-topology indexes; a route message that changes a topology must not
// leave them answering from the old state.
TEST_F(RouteMessages, ChangesReachTheIndexesOfThePathLookups) {
  // Installs an index cache so the handler has per-topology indexes to keep current.
  engine.state.topology_index = std::make_unique<TopologyIndexCache>();
  TopologyIndexCache& cache = *engine.state.topology_index;
  route(R"(["add",1,"isis_rid_sysid_mappings","192.0.2.9","0000.0000.0001"])");
  // Reads the index through cache.get on every call, so an index cached from an earlier state
  // would return the old router id.
  auto index_of = [&] {
    return cache.get(1, engine.state.topology_database.at(1))
        .router_id_by_system_id.at("0000.0000.0001");
  };
  EXPECT_EQ(index_of(), "192.0.2.9");
  // A second router id now claims the same system id, and the index must answer with the later
  // one.
  route(R"(["add",1,"isis_rid_sysid_mappings","192.0.2.1","0000.0000.0001"])");
  EXPECT_EQ(index_of(), "192.0.2.1");
  route(R"(["del",1,"isis_rid_sysid_mappings","192.0.2.1",null])");
  EXPECT_EQ(index_of(), "192.0.2.9");
}

}  // namespace
}  // namespace qv
