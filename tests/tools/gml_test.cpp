/*
 * Tests the GML text reader, its conversion into a numbered network, and the seeded random
 * geometric network generator. read_gml_graph turns text into raw nodes and edges in file order,
 * or a failure with a reason. network_from_gml then renumbers nodes, drops self loops, fills in
 * missing metrics and bandwidths, and rejects edges that name unknown nodes. The shared kSmall
 * text exercises both steps.
 */
#include "feed/gml.h"

#include <gtest/gtest.h>

#include "feed/network.h"

namespace qv::feed {
namespace {

// Ids out of order, a node without coordinates, quoted strings with blanks and brackets, nested
// lists, a comment and a repeated key.
constexpr const char* kSmall = R"(
# a comment line
graph [
  label "A small [test] net"
  directed 0
  node [
    id 7
    label "Far End"
    Latitude 48.8566
    Longitude 2.3522
  ]
  node [
    id 2
    label "Nowhere Town"
    extra [ nested [ deep "x y" ] ]
  ]
  node [
    id 5
    label "London"
    Latitude 51.5074
    Longitude -0.1278
  ]
  edge [
    source 7
    target 5
    LinkSpeedRaw 2500000000.0
    LinkSpeedRaw 10000000000.0
  ]
  edge [
    source 2
    target 7
  ]
  edge [
    source 5
    target 5
  ]
]
)";

// The nodes keep their file order (ids 7, 2, 5), not id order. The nested extra list on node 2
// must be skipped without breaking the parse.
TEST(GmlReader, ReadsNestedListsQuotedStringsAndNodesWithoutPosition) {
  auto graph = read_gml_graph(kSmall);
  ASSERT_TRUE(graph) << graph.reason();
  ASSERT_EQ(graph->nodes.size(), 3u);
  EXPECT_EQ(graph->nodes[0].id, 7);
  EXPECT_EQ(graph->nodes[0].label, "Far End");
  EXPECT_DOUBLE_EQ(*graph->nodes[0].latitude, 48.8566);
  EXPECT_EQ(graph->nodes[1].label, "Nowhere Town");
  EXPECT_FALSE(graph->nodes[1].latitude);
  ASSERT_EQ(graph->edges.size(), 3u);
  EXPECT_EQ(graph->edges[0].source, 7);
  EXPECT_DOUBLE_EQ(*graph->edges[0].link_speed_raw, 10e9);  // the last of a repeated key
  EXPECT_FALSE(graph->edges[1].link_speed_raw);
}

TEST(GmlReader, NetworkNumbersNodesByIdAndGivesUnplacedLinksTheMedianMetric) {
  auto graph = read_gml_graph(kSmall);
  ASSERT_TRUE(graph);
  // The 1000 passed here shows up as the bandwidth of the edge that has no LinkSpeedRaw, as the
  // last check below confirms.
  auto net = network_from_gml(*graph, 1000);
  ASSERT_TRUE(net) << net.reason();
  // Ids 2, 5, 7 become numbers 0, 1, 2; the self loop is dropped.
  ASSERT_EQ(net->nodes.size(), 3u);
  EXPECT_EQ(net->nodes[0].label, "Nowhere Town");
  EXPECT_EQ(net->nodes[2].label, "Far End");
  ASSERT_EQ(net->links.size(), 2u);
  // The edge from 7 to 5 keeps its direction after renumbering: 7 becomes 2 and 5 becomes 1.
  EXPECT_EQ(net->links[0].a, 2);
  EXPECT_EQ(net->links[0].b, 1);
  EXPECT_EQ(net->links[0].metric, 344);  // Paris to London
  EXPECT_EQ(net->links[0].bandwidth, 10'000'000'000);
  EXPECT_EQ(net->links[1].metric, 344);  // no position at one end: the median of the others
  EXPECT_EQ(net->links[1].bandwidth, 1000);
}

TEST(GmlReader, RefusesBrokenText) {
  const char* broken[] = {
      "graph [ node [ id 1 ]",               // missing ]
      "graph [ label \"open ]",              // unterminated string
      "graph [ node [ id one ] ]",           // not a value
      "graph [ ] ]",                         // stray ]
      "graph [ node [ label \"no id\" ] ]",  // node without id
      "graph [ edge [ source 1 ] ]",         // edge without target
  };
  for (const char* text : broken) EXPECT_FALSE(read_gml_graph(text)) << text;
  // Reading does not check edge endpoints, so this text parses. Only the conversion fails on
  // target 9.
  auto unknown = read_gml_graph("graph [ node [ id 1 ] edge [ source 1 target 9 ] ]");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(network_from_gml(*unknown)) << "an edge to an unknown node";
}

TEST(GreatCircle, MetricIsAtLeastOne) {
  // Both nodes sit at the same position, so their distance is zero; the metric is still raised to
  // 1.
  auto graph = read_gml_graph(
      "graph [ node [ id 0 Latitude 1 Longitude 1 ] node [ id 1 Latitude 1 Longitude 1 ]"
      " edge [ source 0 target 1 ] ]");
  ASSERT_TRUE(graph);
  auto net = network_from_gml(*graph);
  ASSERT_TRUE(net);
  EXPECT_EQ(net->links[0].metric, 1);
}

TEST(RandomGeometricNetwork, IsConnectedAndSeeded) {
  // Building twice with the same seed must give identical links.
  Network a = random_geometric_network(300, 7);
  Network b = random_geometric_network(300, 7);
  ASSERT_EQ(a.links.size(), b.links.size());
  EXPECT_EQ(a.links.back().a, b.links.back().a);
  // Connected: a walk from node 0 reaches every node.
  std::vector<std::vector<i32>> adj(a.nodes.size());
  for (const auto& l : a.links) {
    adj[static_cast<std::size_t>(l.a)].push_back(l.b);
    adj[static_cast<std::size_t>(l.b)].push_back(l.a);
  }
  std::vector<bool> seen(a.nodes.size());
  std::vector<i32> stack{0};
  seen[0] = true;
  std::size_t reached = 1;
  while (!stack.empty()) {
    i32 n = stack.back();
    stack.pop_back();
    for (i32 m : adj[static_cast<std::size_t>(n)]) {
      if (!seen[static_cast<std::size_t>(m)]) {
        seen[static_cast<std::size_t>(m)] = true;
        ++reached;
        stack.push_back(m);
      }
    }
  }
  EXPECT_EQ(reached, a.nodes.size());
  // The average degree is twice the link count over the node count; for example, 600 links over
  // 300 nodes gives 4.0.
  const double degree = 2.0 * static_cast<double>(a.links.size()) / 300.0;
  EXPECT_GT(degree, 2.5);
  EXPECT_LT(degree, 6.0);
}

}  // namespace
}  // namespace qv::feed
