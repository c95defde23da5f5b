// Every segment list of every successful SR-TE policy, on seeded networks full of equal-cost
// paths, is forwarded as labels by the model of tests/support (label_forwarding.h): each branch
// must end at the endpoint, at the policy's aggregate metric, through every loose hop in order.
// The networks: small integer IGP and TE metrics, parallel links, local adjacency SIDs on every
// link, LANs with LAN adjacency SIDs (now and then one pseudonode linked to another), anycast
// prefixes, three SRGBs, and every third network an equal-cost split that TE paths must take
// against the IGP (where anycast SIDs serve the split); the policies: dynamic on either metric and
// explicit with loose hops, in one test anycast addresses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calculate_policy.h"
#include "calc/sid_fixture.h"
#include "support/label_forwarding.h"

namespace qv {
namespace {

using test::ForwardingCheck;
using test::LabelForwarding;

// IS-IS system ids, so that LAN adjacencies name their neighbours as routers do.
std::string router_id(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "0000.0000.%04d.00", n);
  return id;
}
std::string pseudonode_id(int dis, int lan) {
  return router_id(dis).substr(0, 15) + "0" + std::to_string(lan);  // "....nnnn.0k"
}
std::string loopback(int n) { return "1.1.1." + std::to_string(n); }

struct Network {
  sid_test::Net net;
  int routers = 0;
  std::map<std::string, std::vector<std::string>> addresses;  // loose-hop address to its routers
  std::vector<std::string> anycast_addresses;
  i32 next_sid = 24000;  // adjacency and LAN adjacency SIDs, one per link

  // Router n: system id, router id and loopback 1.1.1.<n> with prefix SID index n.
  void router(int n, i32 srgb_base, i32 srgb_range) {
    const std::string id = router_id(n);
    net.node(id, srgb_base, srgb_range);
    net.prefix_sid(id, n, loopback(n));
    net.topology().isis_rid_sysid_mappings[loopback(n)] = id;
    addresses[loopback(n)] = {id};
    routers = std::max(routers, n);
  }
  // Links both ways between routers a and b, each with an adjacency SID of its own.
  void both(int a, int b, i32 igp, i32 te, const std::string& tag = "") {
    net.link(router_id(a), router_id(b), igp, next_sid++, tag)
        .bgp_ls_attributes->te_default_metric = te;
    net.link(router_id(b), router_id(a), igp, next_sid++, tag)
        .bgp_ls_attributes->te_default_metric = te;
  }
  void anycast(const std::vector<std::string>& group, i32 index) {
    const std::string address = "9.9.9." + std::to_string(index);
    net.anycast_sid(group, index, address);
    addresses[address] = group;
    anycast_addresses.push_back(address);
  }
};

Network random_network(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Network w;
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
    for (int m : members) {
      IgpLink& in = net.link(router_id(m), p, 1 + pick(3));
      in.bgp_ls_attributes->te_default_metric = 1 + pick(3);
      auto& sids = in.bgp_ls_attributes->lan_adj_sids.emplace();
      for (int other : members) {
        if (other == m) continue;
        LanAdjSid s;
        s.adj_flags = AdjFlags{false, {}, {}, false, true, true, false};
        s.neighbor_router_id = router_id(other);
        s.lan_adj_sid = w.next_sid++;
        sids.push_back(s);
      }
      net.link(p, router_id(m), 0);
    }
    lans.push_back(p);
  }
  if (lans.size() == 2 && pick(2) == 0) {
    net.link(lans[0], lans[1], 0);  // a chain of two pseudonodes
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
Network split_network(std::mt19937& rng) {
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

// Dynamic and explicit policies between random routers; with `anycast_loose`, explicit ones whose
// first loose hop is an anycast address.
Policy random_policy(std::mt19937& rng, const Network& w, bool anycast_loose,
                     std::vector<std::string>& loose) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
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
      hops.push_back(ExplicitPathIndex{k + 1, "loose", address});
      loose.push_back(address);
    }
    cp.explicit_path_indexes = hops;
  }
  Policy p;
  p.valid_config = true;
  p.headend = loopback(h);
  p.topology_id = sid_test::kTopo;
  p.endpoint = loopback(e);
  p.color = 100;
  p.srte_distinguisher = 7;
  p.install_protocol = "srte";
  p.setup_priority = 0;
  p.hold_priority = 0;
  p.candidate_paths = std::vector<CandidatePath>{cp};
  return p;
}

std::string describe(const SidList& list) {
  std::string out;
  for (const SidSubObject& s : list) {
    out += out.empty() ? "[" : ", ";
    out += s.as_prefix() ? std::to_string(s.as_prefix()->sid_value)
                         : "adj " + std::to_string(s.as_adj()->sid_value);
  }
  return out + "]";
}

// The routers the path leaves the headend for, across pseudonodes.
std::vector<std::string> path_first_hops(const PathChunk& chunk, const std::string& from,
                                         const Topology& t) {
  std::vector<std::string> out;
  auto steps = chunk.nexthops.find(from);
  if (!steps) return out;
  for (const auto [route_key, to_text] : *steps) {
    const std::string to(to_text);
    auto n = t.isis_l2_nodes.find(to);
    if (n != t.isis_l2_nodes.end() && n->second.pseudonode) {
      for (std::string& beyond : path_first_hops(chunk, to, t)) out.push_back(std::move(beyond));
    } else {
      out.push_back(to);
    }
  }
  return out;
}

// A failure reason without the node or link it names.
std::string reason_kind(const std::string& reason) {
  std::size_t cut = reason.size();
  for (const char* named : {" on node", " for node", " for link"}) {
    cut = std::min(cut, reason.find(named));
  }
  return reason.substr(0, cut);
}

struct Counts {
  int policies = 0, succeeded = 0, lists = 0, faulty_lists = 0;
  // Lists that forward only with the first label read in the SRGB of a path first hop the IGP
  // does not use: accepted, as one label cannot serve first hops of different SRGBs.
  int first_label_elsewhere = 0;
  std::map<std::string, int> failed_reasons;  // the engine's reasons of failed policies
};

// Calculates `rounds` networks of `seed` and forwards every published list; returns the lists
// that fail, one line each.
std::vector<std::string> check_seed(unsigned seed, int rounds, bool anycast_loose, Counts& counts) {
  std::mt19937 rng(seed);
  std::vector<std::string> faults;
  for (int round = 0; round < rounds; ++round) {
    const bool split = !anycast_loose && round % 3 == 2;
    const Network w = split ? split_network(rng) : random_network(rng);
    if (anycast_loose && w.anycast_addresses.empty()) continue;
    calc_test::Fixture f;
    f.topologies = w.net.db;
    const Topology& t = f.topologies.at(sid_test::kTopo);
    const LabelForwarding forwarding(t, "isis", t.isis_l2_nodes);
    for (int q = 0; q < 8; ++q) {
      std::vector<std::string> loose;
      const std::string name = "P" + std::to_string(q);
      f.policies[name] = random_policy(rng, w, anycast_loose, loose);
      if (split && q == 0) {  // the split itself
        loose.clear();
        f.policies[name].endpoint = loopback(3);
        f.policies[name].headend = loopback(1);
        f.policies[name].candidate_paths = {calc_test::candidate("dynamic", 10)};
        f.policies[name].candidate_paths->front().metric = "te";
      }
      CalcContext ctx = f.ctx();
      calculate_policy(name, f.policies, ctx, false);
      const Policy& p = f.policies.at(name);
      ++counts.policies;
      const CandidatePath& cp = p.candidate_paths->front();
      if (!p.success) {
        ++counts.failed_reasons[reason_kind(cp.reason_failed.value_or("-"))];
        continue;
      }
      ++counts.succeeded;
      const std::string& headend = t.isis_rid_sysid_mappings.at(*p.headend);
      ForwardingCheck check{headend, p.endpoint_dict->endpoint, cp.metric.value_or("igp"),
                            {},      p.aggregate_metric,        {}};
      for (const std::string& address : loose) check.loose_hops.push_back(w.addresses.at(address));
      ForwardingCheck lenient = check;
      lenient.first_hops = path_first_hops(p.path_chunks->front(), headend, t);
      for (const SidList& list : p.sid_lists.value_or(std::vector<SidList>{})) {
        ++counts.lists;
        const test::Forwarded out = forwarding.forward(list, lenient);
        if (out.ok()) {
          counts.first_label_elsewhere += !forwarding.forward(list, check).ok();
          continue;
        }
        ++counts.faulty_lists;
        std::string hops;
        for (const std::string& a : loose) hops += " " + a;
        faults.push_back("seed " + std::to_string(seed) + " round " + std::to_string(round) + " " +
                         *p.headend + " to " + *p.endpoint + " " + check.metric +
                         (hops.empty() ? "" : " loose" + hops) + ": " + describe(list) + " " +
                         out.failure);
      }
    }
  }
  return faults;
}

// Calculates the policies of three seeds and expects every list to forward; prints the counts.
void check_seeds(int rounds, bool anycast_loose) {
  Counts counts;
  std::vector<std::string> faults;
  // The shortest-path runs print a line for some equal-cost ties at pseudonodes; not ours to show.
  testing::internal::CaptureStdout();
  for (unsigned seed : {1u, 2u, 3u}) {
    for (std::string& fault : check_seed(seed, rounds, anycast_loose, counts)) {
      faults.push_back(std::move(fault));
    }
  }
  testing::internal::GetCapturedStdout();
  std::cout << "forwarding: " << counts.policies << " policies, " << counts.succeeded
            << " successful, " << counts.lists << " lists forwarded, " << counts.faulty_lists
            << " faulty (" << counts.first_label_elsewhere
            << " more with the first label for a path first hop off the IGP); failed policies:";
  for (const auto& [reason, n] : counts.failed_reasons) std::cout << " \"" << reason << "\" " << n;
  std::cout << "\n";
  testing::Test::RecordProperty("policies", counts.policies);
  testing::Test::RecordProperty("lists", counts.lists);
  testing::Test::RecordProperty("faulty_lists", counts.faulty_lists);
  for (std::size_t i = 0; i < faults.size() && i < 20; ++i) ADD_FAILURE() << faults[i];
  EXPECT_TRUE(faults.empty()) << faults.size() << " lists do not forward";
  // The networks must give the check something to do.
  EXPECT_GT(counts.lists, counts.policies / 2);
}

// Explicit paths whose loose hops a merged predecessor map would let a list jump over, and TE
// lists whose headend could take over a step checked for another anchor, among many others.
TEST(ForwardingProperty, PublishedListsForwardAlongTheComputedPath) { check_seeds(50, false); }

// An anycast loose hop whose nearest advertisers lie at different distances from the rest of the
// path: every list published through any of them must still cost the aggregate.
TEST(ForwardingProperty, ListsThroughAnAnycastLooseHopCostTheAggregate) { check_seeds(20, true); }

}  // namespace
}  // namespace qv
