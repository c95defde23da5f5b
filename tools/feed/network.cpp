/*
 * Builds the converter's Network, either from a parsed GML graph or from random points, then gives
 * each link a metric from its great-circle length and marks a spread of links with the excluded
 * affinity. Both builders end by calling assign_metrics and then mark_affinity_links, and both
 * rely on every link already holding valid node numbers. One union-find, Components, serves two
 * purposes: it counts connectivity while links are being marked, and it finds the components that
 * the random builder has to join.
 */
#include "feed/network.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <random>

namespace qv::feed {

namespace {

constexpr double kEarthRadiusKm = 6371.0;
constexpr double kPi = 3.14159265358979323846;

double radians(double deg) { return deg * kPi / 180.0; }

// Rounds to whole km and clamps the result to 1..16777215, so a 0.4 km link gets metric 1.
i32 metric_of(double km) {
  double rounded = std::round(km);
  if (rounded < 1) return 1;
  if (rounded > 16'777'215) return 16'777'215;  // the widest metric an IGP carries
  return static_cast<i32>(rounded);
}

// A node with only one of the two coordinates counts as unplaced.
bool placed(const NetworkNode& n) { return n.latitude && n.longitude; }

// Metrics for links with both ends placed; the median of those for the others.
void assign_metrics(Network& net) {
  std::vector<i32> known;
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < net.links.size(); ++i) {
    NetworkLink& l = net.links[i];
    const NetworkNode& a = net.nodes[static_cast<std::size_t>(l.a)];
    const NetworkNode& b = net.nodes[static_cast<std::size_t>(l.b)];
    if (placed(a) && placed(b)) {
      l.metric = metric_of(great_circle_km(*a.latitude, *a.longitude, *b.latitude, *b.longitude));
      known.push_back(l.metric);
    } else {
      unknown.push_back(i);
    }
  }
  // This is the upper median on an even count: for {3, 7, 9, 12}, size / 2 = 2 picks 9. When no
  // link has both ends placed, every link gets 1.
  i32 median = 1;
  if (!known.empty()) {
    std::sort(known.begin(), known.end());
    median = known[known.size() / 2];
  }
  for (std::size_t i : unknown) net.links[i].metric = median;
}

// Union-find over node numbers. find halves paths by pointing each visited node at its
// grandparent. join links the two roots without rank and returns false when they are already
// together.
struct Components {
  std::vector<i32> parent;
  explicit Components(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  i32 find(i32 x) {
    while (parent[static_cast<std::size_t>(x)] != x) {
      x = parent[static_cast<std::size_t>(x)] =
          parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(x)])];
    }
    return x;
  }
  bool join(i32 a, i32 b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    parent[static_cast<std::size_t>(a)] = b;
    return true;
  }
};

// Components of the network without the marked links.
i32 component_count(const Network& net) {
  // Starts at the node count and subtracts one for each join that merges two sets, so isolated
  // nodes each count as a component. Marked links are skipped.
  Components comp(net.nodes.size());
  i32 count = static_cast<i32>(net.nodes.size());
  for (const NetworkLink& l : net.links) {
    if (!l.excluded_affinity && comp.join(l.a, l.b)) --count;
  }
  return count;
}

}  // namespace

void mark_affinity_links(Network& net) {
  // Tries links 0, 5, 10 and so on. Each one is marked, then kept only if the component count
  // stays the same. Earlier marks stay in place during later checks, so an early mark can make a
  // later candidate fail. Each check is a full pass over the links.
  const i32 whole = component_count(net);
  for (std::size_t l = 0; l < net.links.size(); l += 5) {
    net.links[l].excluded_affinity = true;
    if (component_count(net) != whole) net.links[l].excluded_affinity = false;
  }
}

double great_circle_km(double lat1, double lon1, double lat2, double lon2) {
  double dlat = radians(lat2 - lat1);
  double dlon = radians(lon2 - lon1);
  // This is the haversine form. The min clamps h, which rounding can push just above 1, so that
  // asin stays defined.
  double h = std::sin(dlat / 2) * std::sin(dlat / 2) + std::cos(radians(lat1)) *
                                                           std::cos(radians(lat2)) *
                                                           std::sin(dlon / 2) * std::sin(dlon / 2);
  return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(h)));
}

Result<Network> network_from_gml(const GmlGraph& graph, i64 default_bandwidth) {
  std::vector<const GmlNode*> order;
  for (const GmlNode& n : graph.nodes) order.push_back(&n);
  // Sorting by GML id makes the numbering independent of file order. A duplicate id is caught when
  // emplace finds it already present.
  std::sort(order.begin(), order.end(), [](auto* x, auto* y) { return x->id < y->id; });
  Network net;
  std::map<i64, i32> number;
  for (const GmlNode* n : order) {
    if (!number.emplace(n->id, static_cast<i32>(net.nodes.size())).second) {
      return fail("node id " + std::to_string(n->id) + " given twice");
    }
    net.nodes.push_back(NetworkNode{n->label, n->latitude, n->longitude});
  }
  for (const GmlEdge& e : graph.edges) {
    auto a = number.find(e.source);
    auto b = number.find(e.target);
    if (a == number.end() || b == number.end()) {
      return fail("edge " + std::to_string(e.source) + "-" + std::to_string(e.target) +
                  " names an unknown node");
    }
    // Self loops are dropped only after both ends are found, so a self loop on an unknown id still
    // fails.
    if (a->second == b->second) continue;
    i64 bandwidth = default_bandwidth;
    // The raw speed is used only when it is at least 1 and below 9.2e18, which keeps the cast
    // within i64. Any fraction is truncated.
    if (e.link_speed_raw && *e.link_speed_raw >= 1 && *e.link_speed_raw < 9.2e18) {
      bandwidth = static_cast<i64>(*e.link_speed_raw);
    }
    net.links.push_back(NetworkLink{a->second, b->second, 1, bandwidth});
  }
  assign_metrics(net);
  mark_affinity_links(net);
  return net;
}

Network random_geometric_network(i32 n, u32 seed, i64 default_bandwidth) {
  // The same n and seed always give the same network.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> lat(30.0, 48.0);
  std::uniform_real_distribution<double> lon(-120.0, -75.0);
  Network net;
  for (i32 i = 0; i < n; ++i) {
    net.nodes.push_back(NetworkNode{"n" + std::to_string(i), lat(rng), lon(rng)});
  }
  // In a unit square, n points with radius r have about n*pi*r^2 neighbours each.
  const double r = std::sqrt(4.0 / (kPi * std::max(n, 1)));
  // x and y map the longitude and latitude box onto the unit square that r is measured in.
  auto x = [&](i32 i) {
    return (*net.nodes[static_cast<std::size_t>(i)].longitude + 120.0) / 45.0;
  };
  auto y = [&](i32 i) { return (*net.nodes[static_cast<std::size_t>(i)].latitude - 30.0) / 18.0; };
  auto d2 = [&](i32 i, i32 j) {
    double dx = x(i) - x(j), dy = y(i) - y(j);
    return dx * dx + dy * dy;
  };
  Components comp(static_cast<std::size_t>(n));
  for (i32 i = 0; i < n; ++i) {
    for (i32 j = i + 1; j < n; ++j) {
      if (d2(i, j) <= r * r) {
        net.links.push_back(NetworkLink{i, j, 1, default_bandwidth});
        comp.join(i, j);
      }
    }
  }
  // Join each component other than node 0's to its closest node outside it, until one is left.
  for (;;) {
    // Each pass takes the lowest-numbered node outside node 0's component and links it to its
    // nearest node inside that component. This lowers the component count by one, and the loop
    // ends when no node is outside.
    i32 root = comp.find(0);
    i32 best_i = -1, best_j = -1;
    double best = 0;
    for (i32 i = 0; i < n; ++i) {
      if (comp.find(i) == root) continue;
      for (i32 j = 0; j < n; ++j) {
        if (comp.find(j) != root) continue;
        double d = d2(i, j);
        if (best_i < 0 || d < best) best = d, best_i = i, best_j = j;
      }
      break;  // one node of the first stray component is enough to make progress
    }
    if (best_i < 0) break;
    // The link runs from the node already in node 0's component to the stray one.
    net.links.push_back(NetworkLink{best_j, best_i, 1, default_bandwidth});
    comp.join(best_i, best_j);
  }
  assign_metrics(net);
  mark_affinity_links(net);
  return net;
}

}  // namespace qv::feed
