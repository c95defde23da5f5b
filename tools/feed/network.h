#pragma once
// The converter's model of a network: numbered nodes with optional positions and undirected
// links with their metric and bandwidth; built from a GML graph or drawn at random.
#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "common/result.h"
#include "feed/gml.h"

namespace qv::feed {

inline constexpr i64 kDefaultBandwidth = 10'000'000'000;  // bits per second

struct NetworkNode {
  std::string label;
  std::optional<double> latitude;
  std::optional<double> longitude;
};

// One undirected link; `a` and `b` are node numbers.
struct NetworkLink {
  i32 a = 0;
  i32 b = 0;
  i32 metric = 1;  // km, at least 1
  i64 bandwidth = kDefaultBandwidth;
  bool excluded_affinity = false;  // carries the admin group the affinity policies exclude
};

// A node's number is its position in `nodes`.
struct Network {
  std::vector<NetworkNode> nodes;
  std::vector<NetworkLink> links;
};

// Great-circle distance in km.
double great_circle_km(double lat1, double lon1, double lat2, double lon2);

// Marks about every fifth link with the excluded affinity, passing over any whose marking would
// split the network, so that an affinity policy has a path wherever the map has one.
void mark_affinity_links(Network& net);

// Nodes are numbered in ascending GML id order. Metrics are the great-circle length (at least 1);
// a link with an end without position gets the median of the others. Self loops are dropped.
Result<Network> network_from_gml(const GmlGraph& graph, i64 default_bandwidth = kDefaultBandwidth);

// `n` nodes at random positions over a continent-sized box, each joined to the nodes within a
// radius that gives an average degree of about four, components joined by their closest pairs.
Network random_geometric_network(i32 n, u32 seed, i64 default_bandwidth = kDefaultBandwidth);

}  // namespace qv::feed
