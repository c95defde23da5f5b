#pragma once

// Seeded networks and policies for the forwarding property tests. The networks: small integer IGP
// and TE metrics, parallel links, detours of two links at a link's cost, local adjacency SIDs on
// every link and global ones on some,
// LANs with LAN adjacency SIDs, local and now and then global (now and then one pseudonode linked
// to another, or both ways), anycast prefixes, three SRGBs; or an equal-cost split that TE paths
// must take against the IGP. The policies: dynamic and explicit
// with loose hops, and explicit paths with strict hops, anycast hops and hops that come back.

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/sid_fixture.h"
#include "policy/policy.h"

namespace qv::forwarding_test {

// IS-IS system ids, so that LAN adjacencies name their neighbours as routers do.
inline std::string router_id(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "0000.0000.%04d.00", n);
  return id;
}
inline std::string pseudonode_id(int dis, int lan) {
  return router_id(dis).substr(0, 15) + "0" + std::to_string(lan);  // "....nnnn.0k"
}
inline std::string loopback(int n) { return "1.1.1." + std::to_string(n); }

// A link of a router to another router: where it leads and the address a strict hop names it by.
struct Adjacent {
  int to;
  std::string address, tag;
  i32 igp = 0, te = 0;
};

struct Network {
  sid_test::Net net;
  int routers = 0;
  std::map<std::string, std::vector<std::string>> addresses;  // loose-hop address to its routers
  std::vector<std::string> anycast_addresses;
  std::map<int, std::vector<Adjacent>> adjacent;  // router to its links to routers
  std::vector<std::string> shape;                 // what was drawn, in short, for the reports
  i32 next_sid = 24000;                           // adjacency and LAN adjacency SIDs, one per link
  // Global adjacency SIDs, by index in the SRGB: one link in three has one, drawn from `extras`
  // so that the rest of a network stays as its seed draws it.
  std::mt19937* extras = nullptr;
  i32 next_global = 1000;
  bool lan_loop = false;  // two pseudonodes linked both ways
  bool draw_global() { return extras != nullptr && (*extras)() % 3 == 0; }
  // Whether a label is one of the global adjacency SIDs drawn, in one of the SRGBs drawn.
  bool global_label(i32 label) const {
    for (i32 base : {16000, 30000, 500000}) {
      if (label - base >= 1000 && label - base < next_global) return true;
    }
    return false;
  }

  // Router n: system id, router id and loopback 1.1.1.<n> with prefix SID index n.
  void router(int n, i32 srgb_base, i32 srgb_range) {
    const std::string id = router_id(n);
    net.node(id, srgb_base, srgb_range);
    net.prefix_sid(id, n, loopback(n));
    net.topology().isis_rid_sysid_mappings[loopback(n)] = id;
    addresses[loopback(n)] = {id};
    routers = std::max(routers, n);
    if (srgb_base != 16000) {
      shape.push_back("srgb " + std::to_string(n) + " " + std::to_string(srgb_base));
    }
  }
  // Links both ways between routers a and b, each with an adjacency SID of its own.
  void both(int a, int b, i32 igp, i32 te, const std::string& tag = "") {
    for (auto [from, to] : {std::pair(a, b), std::pair(b, a)}) {
      IgpLink& l = net.link(router_id(from), router_id(to), igp, next_sid++, tag);
      l.bgp_ls_attributes->te_default_metric = te;
      adjacent[from].push_back({to, *l.ipv4_neighbor_address, tag, igp, te});
      if (draw_global()) {
        sid_test::Net::add_adj(l, next_global, true);
        shape.push_back("global " + std::to_string(from) + ">" + std::to_string(to) + tag + " " +
                        std::to_string(next_global++));
      }
    }
    shape.push_back(std::to_string(a) + "-" + std::to_string(b) + tag + " " + std::to_string(igp) +
                    "/" + std::to_string(te));
  }
  void anycast(const std::vector<std::string>& group, i32 index) {
    const std::string address = "9.9.9." + std::to_string(index);
    net.anycast_sid(group, index, address);
    addresses[address] = group;
    anycast_addresses.push_back(address);
    std::string owners;
    for (const std::string& id : group) owners += " " + std::to_string(router_number(id));
    shape.push_back("anycast " + address + " (index " + std::to_string(index) + "):" + owners);
  }
  static int router_number(const std::string& id) { return std::stoi(id.substr(10, 4)); }
  std::string describe() const {
    std::string out;
    for (const std::string& item : shape) out += (out.empty() ? "" : ", ") + item;
    return out;
  }
};

inline Network random_network(std::mt19937& rng, std::mt19937& extras) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Network w;
  w.extras = &extras;
  sid_test::Net& net = w.net;
  const int routers = 5 + pick(6);
  for (int n = 1; n <= routers; ++n) {
    const int srgb = pick(10);
    w.router(n, srgb < 7 ? 16000 : srgb < 9 ? 30000 : 500000, srgb < 9 ? 8000 : 4000);
  }
  // A tree keeps every router reachable; extra links, some parallel, make the equal costs.
  for (int n = 2; n <= routers; ++n) w.both(n, 1 + pick(n - 1), 1 + pick(3), 1 + pick(3));
  for (int k = 0; k < routers; ++k) {
    const int a = 1 + pick(routers), b = 1 + pick(routers);
    if (a != b) w.both(a, b, 1 + pick(3), 1 + pick(3), "#" + std::to_string(k));
  }
  // Now and then a detour of two links around a link, at its cost on both metrics: where a strict
  // hop names the link, equal-cost branches pass around it.
  for (int k = 0; k < 2; ++k) {
    const int a = 1 + static_cast<int>(extras() % static_cast<unsigned>(routers));
    const int c = 1 + static_cast<int>(extras() % static_cast<unsigned>(routers));
    const std::vector<Adjacent>& links = w.adjacent[a];
    const Adjacent l = links[extras() % links.size()];
    if (c == a || c == l.to || l.igp < 2 || l.te < 2) continue;
    const i32 igp = 1 + static_cast<i32>(extras() % static_cast<unsigned>(l.igp - 1));
    const i32 te = 1 + static_cast<i32>(extras() % static_cast<unsigned>(l.te - 1));
    w.both(a, c, igp, te, "~" + std::to_string(k));
    w.both(c, l.to, l.igp - igp, l.te - te, "~" + std::to_string(k));
  }
  // LANs: members link in at 1..3 and out at 0, with LAN adjacency SIDs towards each other.
  std::vector<std::string> lans;
  const int lan_count = pick(3);
  for (int lan = 1; lan <= lan_count; ++lan) {
    const int dis = 1 + pick(w.routers);
    const std::string p = pseudonode_id(dis, lan);
    net.pseudonode(p);
    std::vector<int> members = {dis};
    const int others = 1 + pick(3);
    for (int k = 0; k < others; ++k) {
      const int m = 1 + pick(w.routers);
      if (std::count(members.begin(), members.end(), m) == 0) members.push_back(m);
    }
    std::string lan_shape = "lan " + std::to_string(lan) + ":";
    for (int m : members) {
      IgpLink& in = net.link(router_id(m), p, 1 + pick(3));
      in.bgp_ls_attributes->te_default_metric = 1 + pick(3);
      lan_shape += " " + std::to_string(m) + " " +
                   std::to_string(*in.bgp_ls_attributes->igp_metric) + "/" +
                   std::to_string(*in.bgp_ls_attributes->te_default_metric);
      auto& sids = in.bgp_ls_attributes->lan_adj_sids.emplace();
      for (int other : members) {
        if (other == m) continue;
        LanAdjSid s;
        s.adj_flags = AdjFlags{false, {}, {}, false, true, true, false};
        s.neighbor_router_id = router_id(other);
        s.lan_adj_sid = w.next_sid++;
        sids.push_back(s);
        if (w.draw_global()) {
          s.adj_flags.value = s.adj_flags.local = false;
          s.lan_adj_sid = w.next_global++;
          sids.push_back(s);
          lan_shape += " (global to " + std::to_string(other) + ")";
        }
      }
      net.link(p, router_id(m), 0);
    }
    lans.push_back(p);
    w.shape.push_back(lan_shape);
  }
  if (lans.size() == 2 && pick(2) == 0) {
    net.link(lans[0], lans[1], 0);  // a chain of two pseudonodes
    w.shape.push_back("lan 1 > lan 2");
    if (extras() % 2 == 0) {
      net.link(lans[1], lans[0], 0);  // and a loop of them
      w.shape.push_back("lan 2 > lan 1");
      w.lan_loop = true;
    }
  }
  // Anycast groups of two or three routers.
  const int groups = 1 + pick(3);
  for (int k = 0; k < groups; ++k) {
    std::vector<std::string> group;
    const int size = 2 + pick(2);
    for (int m = 0; m < size; ++m) {
      const std::string id = router_id(1 + pick(w.routers));
      if (std::count(group.begin(), group.end(), id) == 0) group.push_back(id);
    }
    if (group.size() >= 2) w.anycast(group, 100 + k);
  }
  return w;
}

// Equal-cost branches from router 1 over two levels of middle routers to router 3, while the
// IGP's route from 1 to 3 takes a detour over router 2 that costs much on TE: the TE path from 1
// needs a segment to each middle router of the first level, which an anycast SID of that level
// can serve. SRGBs now and then differ.
inline Network split_network(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Network w;
  const int width = 2 + pick(2);
  for (int n = 1; n <= 3 + 2 * width; ++n) w.router(n, pick(6) ? 16000 : 30000, 8000);
  w.both(1, 2, 1, 9);
  w.both(2, 3, 1, 9);
  std::vector<std::string> first, second;
  for (int i = 0; i < width; ++i) {
    const int b = 4 + i, m = 4 + width + i;
    w.both(1, b, 1, 1);
    w.both(b, m, 1, 1);
    w.both(m, 3, 1, 1);
    if (pick(2)) w.both(b, 4 + width + (i + 1) % width, 1, 1);
    first.push_back(router_id(b));
    second.push_back(router_id(m));
  }
  if (pick(4)) w.anycast(first, 100);
  if (pick(2)) w.anycast(second, 101);
  return w;
}

// One drawn policy, and what its explicit path names hop by hop.
struct Waypoint {
  std::vector<std::string> routers;  // those the hop's address resolves to
  bool strict = false;
  std::string from = {}, address = {};  // a strict hop's link: near router, far end's address
};
struct Drawn {
  Policy policy;
  std::vector<Waypoint> waypoints;
  std::string hops;  // in short, for the reports
  bool strict = false, anycast = false;
};

inline Policy make_policy(int headend, int endpoint, const CandidatePath& cp) {
  return calc_test::sr_policy(loopback(headend), loopback(endpoint), {cp});
}

inline void add_loose(Drawn& d, std::vector<ExplicitPathIndex>& hops, const Network& w,
                      const std::string& address) {
  hops.push_back(ExplicitPathIndex{static_cast<i32>(hops.size()) + 1, "loose", address});
  d.waypoints.push_back({w.addresses.at(address), false});
  d.hops += " loose " + address;
  d.anycast = d.anycast || w.addresses.at(address).size() > 1;
}

// Dynamic and explicit policies between random routers; with `anycast_loose`, explicit ones whose
// first loose hop is an anycast address.
inline Drawn random_policy(std::mt19937& rng, const Network& w, bool anycast_loose) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Drawn d;
  const int h = 1 + pick(w.routers);
  int e = 1 + pick(w.routers);
  while (e == h) e = 1 + pick(w.routers);
  const bool dynamic = !anycast_loose && pick(3) == 0;
  CandidatePath cp = calc_test::candidate(dynamic ? "dynamic" : "explicit", 10);
  cp.metric = pick(2) ? "te" : "igp";
  if (*cp.path_option == "explicit") {
    std::vector<ExplicitPathIndex> hops;
    const int count = 1 + pick(2);
    for (int k = 0; k < count; ++k) {
      std::string address = loopback(1 + pick(w.routers));
      if (anycast_loose && k == 0) {
        address = w.anycast_addresses[static_cast<std::size_t>(
            pick(static_cast<int>(w.anycast_addresses.size())))];
      }
      if (address == loopback(h) || address == loopback(e)) continue;
      add_loose(d, hops, w, address);
    }
    cp.explicit_path_indexes = hops;
  }
  d.policy = make_policy(h, e, cp);
  return d;
}

// An explicit path drawn hop by hop: strict hops over a link of the router the path stands at,
// anycast hops, and loose hops and an endpoint often on or next to a router the path named
// before, so that many paths come back.
inline Drawn explicit_path(std::mt19937& rng, const Network& w) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto any_router = [&] { return 1 + static_cast<int>(pick(static_cast<std::size_t>(w.routers))); };
  Drawn d;
  const int h = any_router();
  std::vector<int> named{h};
  auto near = [&] {
    const int r = named[pick(named.size())];
    auto links = w.adjacent.find(r);
    if (pick(2) == 0 || links == w.adjacent.end()) return r;
    return links->second[pick(links->second.size())].to;
  };
  int at = h;  // the one router the path stands at; 0 after an anycast hop
  CandidatePath cp = calc_test::candidate("explicit", 10);
  cp.metric = pick(2) ? "te" : "igp";
  std::vector<ExplicitPathIndex> hops;
  const std::size_t count = 1 + pick(3);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t kind = pick(10);
    auto links = w.adjacent.find(at);
    if (kind < 5 && links != w.adjacent.end()) {
      const Adjacent& l = links->second[pick(links->second.size())];
      hops.push_back(ExplicitPathIndex{static_cast<i32>(hops.size()) + 1, "strict", l.address});
      d.waypoints.push_back({{router_id(l.to)}, true, router_id(at), l.address});
      d.hops += " strict " + std::to_string(at) + ">" + std::to_string(l.to) + l.tag;
      d.strict = true;
      at = l.to;
      named.push_back(at);
    } else if (kind < 6 && !w.anycast_addresses.empty()) {
      const std::string& address = w.anycast_addresses[pick(w.anycast_addresses.size())];
      if (!hops.empty() && hops.back().ip_address == address) continue;
      add_loose(d, hops, w, address);
      at = 0;
    } else {
      const int r = kind < 8 ? near() : any_router();
      if (r == at) continue;
      add_loose(d, hops, w, loopback(r));
      at = r;
      named.push_back(r);
    }
  }
  int e = pick(2) ? near() : any_router();
  if (e == h) e = h % w.routers + 1;
  cp.explicit_path_indexes = hops;
  d.policy = make_policy(h, e, cp);
  return d;
}

}  // namespace qv::forwarding_test
