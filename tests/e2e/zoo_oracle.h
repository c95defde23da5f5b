#pragma once
// Oracles over a converted map: shortest distances by Dijkstra (Boost Graph Library) on the
// directed graph the converter fed, the forwarding of a segment list (prefix segments over every
// equal-cost shortest path, adjacency segments over their one link) and the walk of an ERO.
#include <arpa/inet.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "feed/messages.h"
#include "feed/network.h"
#include "policy/sid_list.h"

namespace qv::e2e {

// One direction of a link: the link's index and whether it leaves from end b.
using DirectedLink = std::pair<std::size_t, bool>;

inline std::optional<u32> ipv4_value(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

// The node whose loopback is `address`.
inline std::optional<i32> node_of_loopback(const std::string& address, std::size_t nodes) {
  auto v = ipv4_value(address);
  if (!v || *v < 0x0A000001u || *v - 0x0A000001u >= nodes) return std::nullopt;
  return static_cast<i32>(*v - 0x0A000001u);
}

// The link direction whose source end has interface `address` (b_end: the address of end b).
inline std::optional<std::pair<std::size_t, bool>> link_of_address(const std::string& address,
                                                                   std::size_t links) {
  auto v = ipv4_value(address);
  if (!v || *v < 0xAC100000u || (*v - 0xAC100000u) / 2 >= links) return std::nullopt;
  return std::pair<std::size_t, bool>{(*v - 0xAC100000u) / 2, ((*v - 0xAC100000u) & 1u) != 0};
}

class Oracle {
 public:
  static constexpr i64 kInf = std::numeric_limits<i64>::max();

  Oracle(const feed::Network& net, std::optional<DirectedLink> removed)
      : net_(net), out_(net.nodes.size()), forward_(net.nodes.size()), reverse_(net.nodes.size()) {
    for (std::size_t l = 0; l < net.links.size(); ++l) {
      for (bool from_b : {false, true}) {
        if (removed && *removed == DirectedLink{l, from_b}) continue;
        const auto& nl = net.links[l];
        i32 u = from_b ? nl.b : nl.a;
        i32 v = from_b ? nl.a : nl.b;
        out_[static_cast<std::size_t>(u)].push_back(Edge{v, nl.metric, {l, from_b}});
        boost::add_edge(static_cast<std::size_t>(u), static_cast<std::size_t>(v), i64{nl.metric},
                        forward_);
        boost::add_edge(static_cast<std::size_t>(v), static_cast<std::size_t>(u), i64{nl.metric},
                        reverse_);
      }
    }
  }

  i64 distance(i32 from, i32 to) { return from_source(from)[static_cast<std::size_t>(to)]; }

  struct Walk {
    bool ok = false;
    std::string why;
    std::set<DirectedLink> links;  // every link a packet of the list may take
  };

  // Forwards a segment list from the headend; ok when every packet ends at the endpoint.
  Walk forward(const SidList& list, i32 headend, i32 endpoint, i32 srgb_base) {
    Walk w;
    std::set<i32> at{headend};
    for (const SidSubObject& s : list) {
      if (const PrefixSidSubObject* p = s.as_prefix()) {
        std::optional<i32> target = node_of_loopback(p->prefix, net_.nodes.size());
        if (!target) target = p->sid_value - srgb_base - 1;
        if (*target < 0 || static_cast<std::size_t>(*target) >= net_.nodes.size()) {
          w.why = "prefix segment " + std::to_string(p->sid_value) + " names no node";
          return w;
        }
        if (!spread(at, *target, w)) return w;
        at = {*target};
      } else if (const AdjSidSubObject* a = s.as_adj()) {
        auto link = link_of_address(a->local_ip, net_.links.size());
        if (!link) continue;  // an egress label: the last hop leaves the map
        const auto& nl = net_.links[link->first];
        i32 from = link->second ? nl.b : nl.a;
        if (at != std::set<i32>{from}) {
          w.why = "adjacency segment " + a->local_ip + " does not start where the packet is";
          return w;
        }
        w.links.insert(*link);
        at = {link->second ? nl.a : nl.b};
      }
    }
    if (at != std::set<i32>{endpoint}) {
      w.why = "the list does not end at the endpoint";
      return w;
    }
    w.ok = true;
    return w;
  }

  // Walks an ERO (far-end addresses in order) from the headend; its cost in `cost`.
  Walk follow_ero(const std::vector<std::string>& ero, i32 headend, i32 endpoint, i64& cost) {
    Walk w;
    cost = 0;
    i32 at = headend;
    for (const std::string& hop : ero) {
      auto far = link_of_address(hop, net_.links.size());
      if (!far) {
        w.why = "ERO hop " + hop + " is no link address";
        return w;
      }
      const DirectedLink d{far->first, !far->second};
      const auto& nl = net_.links[d.first];
      if ((d.second ? nl.b : nl.a) != at || !has_edge(at, d)) {
        w.why = "ERO hop " + hop + " does not leave the node reached";
        return w;
      }
      w.links.insert(d);
      cost += nl.metric;
      at = d.second ? nl.a : nl.b;
    }
    if (at != endpoint) {
      w.why = "the ERO does not end at the endpoint";
      return w;
    }
    w.ok = true;
    return w;
  }

 private:
  struct Edge {
    i32 to;
    i32 metric;
    DirectedLink link;
  };
  using Graph =
      boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                            boost::property<boost::edge_weight_t, i64>>;

  static std::vector<i64> dijkstra(const Graph& g, i32 source) {
    std::vector<i64> d(boost::num_vertices(g), kInf);
    boost::dijkstra_shortest_paths(g, static_cast<std::size_t>(source),
                                   boost::distance_map(d.data()).distance_inf(kInf));
    return d;
  }
  const std::vector<i64>& from_source(i32 s) {
    auto it = from_.find(s);
    if (it == from_.end()) it = from_.emplace(s, dijkstra(forward_, s)).first;
    return it->second;
  }
  const std::vector<i64>& to_target(i32 t) {
    auto it = to_.find(t);
    if (it == to_.end()) it = to_.emplace(t, dijkstra(reverse_, t)).first;
    return it->second;
  }
  bool has_edge(i32 u, DirectedLink d) const {
    for (const Edge& e : out_[static_cast<std::size_t>(u)]) {
      if (e.link == d) return true;
    }
    return false;
  }

  // Every equal-cost shortest path from the nodes in `at` to the target; false when one has none.
  bool spread(const std::set<i32>& at, i32 target, Walk& w) {
    const std::vector<i64>& d = to_target(target);
    std::vector<i32> queue(at.begin(), at.end());
    std::set<i32> seen(at.begin(), at.end());
    while (!queue.empty()) {
      i32 u = queue.back();
      queue.pop_back();
      const i64 du = d[static_cast<std::size_t>(u)];
      if (du == kInf) {
        w.why = "node " + std::to_string(u) + " has no path to node " + std::to_string(target);
        return false;
      }
      for (const Edge& e : out_[static_cast<std::size_t>(u)]) {
        const i64 dv = d[static_cast<std::size_t>(e.to)];
        if (dv == kInf || dv + e.metric != du) continue;
        w.links.insert(e.link);
        if (seen.insert(e.to).second) queue.push_back(e.to);
      }
    }
    return true;
  }

  const feed::Network& net_;
  std::vector<std::vector<Edge>> out_;
  Graph forward_;
  Graph reverse_;
  std::map<i32, std::vector<i64>> from_;
  std::map<i32, std::vector<i64>> to_;
};

}  // namespace qv::e2e
