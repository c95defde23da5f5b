// Every segment list of every successful SR-TE policy, on seeded networks full of equal-cost
// paths (forwarding_networks.h: also around the links of strict hops, with global adjacency SIDs
// and LANs linked both ways), is forwarded as labels by the model of tests/support
// (label_forwarding.h): each branch must end at the endpoint, at the policy's aggregate metric,
// through every loose hop and over the link of every strict hop, in order. Every third network is
// an equal-cost split that TE paths must take against the IGP (where anycast SIDs serve the
// split). The policies: dynamic on either metric and explicit with loose hops, in one test anycast
// addresses, and in both more explicit paths with strict hops, anycast hops and hops that make
// them come back. The closing note also says how many lists the engine's own check let pass on a
// gap in the data.
//
// Every explicit path, at the cost the engine computes for it, is also handed to the model's
// search for a list: where one forwards, the policy must succeed (across LANs linked both ways the
// walks do not resolve every path; those are counted apart).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calculate_policy.h"
#include "calc/forwarding_check.h"
#include "calc/forwarding_networks.h"
#include "calc/sid_fixture.h"
#include "path/explicit_path.h"
#include "support/label_forwarding.h"

namespace qv {
namespace {

using forwarding_test::Drawn;
using forwarding_test::explicit_path;
using forwarding_test::make_policy;
using forwarding_test::random_network;
using forwarding_test::random_policy;
using forwarding_test::split_network;
using forwarding_test::Waypoint;
using test::ForwardingCheck;
using EngineCheck = qv::ForwardingCheck;
using test::LabelForwarding;
using test::ListSearch;

std::string describe(const SidList& list) {
  std::string out;
  for (const SidSubObject& s : list) {
    out += out.empty() ? "[" : ", ";
    out += s.as_prefix() ? std::to_string(s.as_prefix()->sid_value)
                         : "adj " + std::to_string(s.as_adj()->sid_value);
  }
  return out + "]";
}

// The routers the path leaves the headend for, across pseudonodes (each crossed once, as LANs may
// link to each other both ways).
std::vector<std::string> path_first_hops(const PathChunk& chunk, const std::string& from,
                                         const Topology& t, std::set<std::string>& crossed) {
  std::vector<std::string> out;
  auto steps = chunk.nexthops.find(from);
  if (!steps) return out;
  for (const auto [route_key, to_text] : *steps) {
    const std::string to(to_text);
    auto n = t.isis_l2_nodes.find(to);
    if (n != t.isis_l2_nodes.end() && n->second.pseudonode) {
      if (!crossed.insert(to).second) continue;
      for (std::string& beyond : path_first_hops(chunk, to, t, crossed)) {
        out.push_back(std::move(beyond));
      }
    } else {
      out.push_back(to);
    }
  }
  return out;
}
std::vector<std::string> path_first_hops(const PathChunk& chunk, const std::string& from,
                                         const Topology& t) {
  std::set<std::string> crossed;
  return path_first_hops(chunk, from, t, crossed);
}

// A failure reason without the node or link it names.
std::string reason_kind(const std::string& reason) {
  std::size_t cut = reason.size();
  for (const char* named : {" on node", " for node", " for link"}) {
    cut = std::min(cut, reason.find(named));
  }
  return reason.substr(0, cut);
}

// Whether the path passes a router twice: a router of one stretch between its hops (all
// shortest ways in the policy's metric) is met again on a later stretch, other than where that
// stretch starts.
bool comes_back(const LabelForwarding& model, const Drawn& d, const std::string& headend,
                const std::string& endpoint, const std::string& metric) {
  std::vector<Waypoint> stops = d.waypoints;
  stops.push_back({{endpoint}, false});
  std::vector<std::string> at{headend};
  std::set<std::string> earlier, last;
  for (const Waypoint& stop : stops) {
    std::set<std::string> routers, ends;
    if (stop.strict) {
      routers = {at.front(), stop.routers.front()};
      ends = {stop.routers.front()};
    } else {
      for (const std::string& from : at) {
        const test::Stretch s = model.stretch(from, stop.routers, metric);
        routers.insert(s.routers.begin(), s.routers.end());
        ends.insert(s.ends.begin(), s.ends.end());
      }
    }
    if (ends.empty()) return false;
    if (routers == ends && std::vector<std::string>(ends.begin(), ends.end()) == at) continue;
    for (const std::string& r : routers) {
      const bool start = std::count(at.begin(), at.end(), r) != 0;
      if (earlier.count(r) || (last.count(r) && !start)) return true;
    }
    earlier.insert(last.begin(), last.end());
    last = std::move(routers);
    at.assign(ends.begin(), ends.end());
  }
  return false;
}

// The routers each hop of the path stands for as the path computation keeps them: of an anycast
// address, only the owners nearest to a router the path stands at. `forked` says whether a hop
// kept more than one router.
std::vector<std::vector<std::string>> kept_waypoints(const LabelForwarding& model, const Drawn& d,
                                                     const std::string& headend,
                                                     const std::string& metric, bool& forked) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> at{headend};
  forked = false;
  for (const Waypoint& stop : d.waypoints) {
    std::set<std::string> kept;
    if (stop.strict || stop.routers.size() == 1) {
      kept.insert(stop.routers.begin(), stop.routers.end());
    } else {
      for (const std::string& from : at) {
        const test::Stretch s = model.stretch(from, stop.routers, metric);
        kept.insert(s.ends.begin(), s.ends.end());
      }
    }
    if (kept.empty()) kept.insert(stop.routers.begin(), stop.routers.end());
    forked = forked || kept.size() > 1;
    at.assign(kept.begin(), kept.end());
    out.push_back(at);
  }
  return out;
}

struct Counts {
  int policies = 0, succeeded = 0, lists = 0, faulty_lists = 0;
  // Policies on networks with LANs linked both ways; lists with a global adjacency label.
  int lan_loop_policies = 0, global_lists = 0;
  // Lists that forward only with the first label read in the SRGB of a path first hop the IGP
  // does not use: accepted, as one label cannot serve first hops of different SRGBs.
  int first_label_elsewhere = 0;
  std::map<std::string, int> failed_reasons;  // the engine's reasons of failed policies
  // Explicit paths, and what the model's search says of them at the engine's cost of the path.
  int paths = 0, strict = 0, anycast = 0, come_back = 0, no_path = 0;
  // Paths with a strict hop whose near router also reaches its far router at the same IGP cost
  // over other routers.
  int strict_around = 0;
  int found = 0, none = 0, gave_up = 0, found_resolved = 0;
  // Paths that fork at an anycast hop whose cost, decided by one branch, is no walk's: a list
  // found at that cost would leave the computed path somewhere to make up the difference.
  int forked_cost = 0;
  std::map<std::string, int> unresolved_reasons;  // of failed policies whose path has a list
  // Failed policies whose path has a list, on networks with LANs linked both ways: the walks do
  // not resolve every path across such a loop; not held against them here.
  int unresolved_lan_loop = 0;
  // Published lists that the engine's check let pass on a step it cannot read, by the gap.
  std::array<int, qv::ForwardingCheck::kGaps> gaps{};
};

struct Findings {
  std::vector<std::string> faults;      // published lists that do not forward
  std::vector<std::string> unresolved;  // failed policies whose path has a list that forwards
  std::vector<std::string> search;      // where the model's search contradicts its own forwarding
};

// One calculated policy of a drawn network, and what the model makes of it.
struct Judged {
  const forwarding_test::Network& w;
  const Topology& t;
  const LabelForwarding& model;
  const Drawn& drawn;
  const Policy& p;  // as calculated
  std::string where;

  ForwardingCheck check(std::optional<i64> cost) const {
    ForwardingCheck c{headend(), endpoint(), metric(), {}, cost, {}};
    for (const Waypoint& hop : drawn.waypoints) {
      if (hop.strict) c.strict[c.loose_hops.size()] = {hop.from, hop.address};
      c.loose_hops.push_back(hop.routers);
    }
    return c;
  }
  std::string headend() const { return t.isis_rid_sysid_mappings.at(*p.headend); }
  std::string endpoint() const { return t.isis_rid_sysid_mappings.at(*p.endpoint); }
  std::string metric() const {
    return drawn.policy.candidate_paths->front().metric.value_or("igp");
  }
  std::string policy() const {
    return where + *p.headend + " to " + *p.endpoint + " " + metric() + drawn.hops;
  }
};

// Every published list of a successful policy forwards at its aggregate metric. The engine's
// check, asked again of each list, says which of them it let pass on a gap in the data.
void check_lists(const Judged& j, const TopologyDatabase& db, Counts& counts, Findings& found) {
  const ForwardingCheck check = j.check(j.p.aggregate_metric);
  ForwardingCheck lenient = check;
  lenient.first_hops = path_first_hops(j.p.path_chunks->front(), check.headend, j.t);
  SpfCacheTable cache;
  const HeadendStruct headend = j.w.net.headend(check.headend);
  const EndpointDict endpoint = j.w.net.endpoint(check.endpoint);
  EngineCheck engine(headend, sid_test::kTopo, endpoint, db, cache, &j.p.candidate_paths->front(),
                     false);
  for (const SidList& list : j.p.sid_lists.value_or(std::vector<SidList>{})) {
    ++counts.lists;
    counts.global_lists += std::any_of(list.begin(), list.end(), [&](const SidSubObject& sid) {
      return sid.as_adj() && j.w.global_label(sid.as_adj()->sid_value);
    });
    const auto before = engine.gaps_met();
    engine.forwarding_lists({list}, static_cast<i32>(*j.p.aggregate_metric));
    for (std::size_t g = 0; g < EngineCheck::kGaps; ++g) {
      counts.gaps[g] += engine.gaps_met()[g] != before[g];
    }
    const test::Forwarded out = j.model.forward(list, lenient);
    if (out.ok()) {
      counts.first_label_elsewhere += !j.model.forward(list, check).ok();
      continue;
    }
    ++counts.faulty_lists;
    found.faults.push_back(j.policy() + ": " + describe(list) + " " + out.failure);
  }
}

// Where the model finds a list that forwards along the explicit path at the engine's cost of
// the path, the policy must succeed.
void check_path(const Judged& j, const TopologyDatabase& db, Counts& counts, Findings& found) {
  ++counts.paths;
  counts.strict += j.drawn.strict;
  counts.strict_around +=
      std::any_of(j.drawn.waypoints.begin(), j.drawn.waypoints.end(), [&](const Waypoint& hop) {
        return hop.strict && j.model.stretch(hop.from, hop.routers, "igp").routers.size() > 2;
      });
  counts.anycast += j.drawn.anycast;
  const bool back = comes_back(j.model, j.drawn, j.headend(), j.endpoint(), j.metric());
  counts.come_back += back;
  const std::string kinds = std::string(j.drawn.strict ? " strict" : "") +
                            (j.drawn.anycast ? " anycast" : "") + (back ? " back" : "");
  const SpfResult path =
      process_explicit_path(j.w.net.headend(j.headend()), j.w.net.endpoint(j.endpoint()),
                            sid_test::kTopo, db, &j.drawn.policy.candidate_paths->front());
  auto cost = path.distances ? path.distances->find(j.endpoint()) : DistanceMap::const_iterator{};
  if (!path.distances || cost == path.distances->end() || cost->second == kUnreachable) {
    ++counts.no_path;
    return;
  }
  ForwardingCheck check = j.check(cost->second);
  bool forked = false;
  check.loose_hops = kept_waypoints(j.model, j.drawn, j.headend(), j.metric(), forked);
  if (forked && j.model.cheapest_walk(check) != cost->second) {
    ++counts.forked_cost;
    return;
  }
  const ListSearch search = j.model.find_list(check);
  const std::string reason = j.p.candidate_paths->front().reason_failed.value_or("-");
  switch (search.outcome) {
    case ListSearch::kFound: {
      ++counts.found;
      const test::Forwarded own = j.model.forward(search.list, check);
      if (!own.ok()) {
        found.search.push_back(j.policy() + ": the search's " + describe(search.list) + " " +
                               own.failure);
      }
      if (j.p.success) {
        ++counts.found_resolved;
        break;
      }
      if (j.w.lan_loop) {
        ++counts.unresolved_lan_loop;
        break;
      }
      ++counts.unresolved_reasons[reason_kind(reason)];
      found.unresolved.push_back(j.policy() + (kinds.empty() ? "" : " [" + kinds.substr(1) + "]") +
                                 " (" + j.w.describe() + "): " + describe(search.list) +
                                 " forwards at " + std::to_string(cost->second) +
                                 ", the engine: \"" + reason + "\"");
      break;
    }
    case ListSearch::kNone:
      ++counts.none;
      // A published list that forwards at the path's cost is one the search should have found.
      for (const SidList& list : j.p.success ? *j.p.sid_lists : std::vector<SidList>{}) {
        if (j.model.forward(list, check).ok()) {
          found.search.push_back(j.policy() + ": none found, but " + describe(list) + " forwards");
        }
      }
      break;
    case ListSearch::kGaveUp:
      ++counts.gave_up;
      break;
  }
}

// Explicit paths drawn besides the policies of each network, from a stream of their own so that
// the policies drawn before stay as they were.
constexpr int kMorePaths = 4;

// Calculates `rounds` networks of `seed` and forwards every published list; notes the lists that
// fail and the explicit paths with a list that fail, one line each.
void check_seed(unsigned seed, int rounds, bool anycast_loose, Counts& counts, Findings& found) {
  std::mt19937 rng(seed);
  std::mt19937 paths(seed + 1000);
  std::mt19937 extras(seed + 2000);
  for (int round = 0; round < rounds; ++round) {
    const bool split = !anycast_loose && round % 3 == 2;
    const forwarding_test::Network w = split ? split_network(rng) : random_network(rng, extras);
    if (anycast_loose && w.anycast_addresses.empty()) continue;
    calc_test::Fixture f;
    f.topologies = w.net.db;
    const Topology& t = f.topologies.at(sid_test::kTopo);
    const LabelForwarding forwarding(t, "isis", t.isis_l2_nodes);
    for (int q = 0; q < 8 + kMorePaths; ++q) {
      Drawn drawn = q < 8 ? random_policy(rng, w, anycast_loose) : explicit_path(paths, w);
      const std::string name = "P" + std::to_string(q);
      if (split && q == 0) {  // the split itself
        drawn = Drawn{};
        drawn.policy = make_policy(1, 3, calc_test::candidate("dynamic", 10));
        drawn.policy.candidate_paths->front().metric = "te";
      }
      f.policies[name] = drawn.policy;
      CalcContext ctx = f.ctx();
      calculate_policy(name, f.policies, ctx, false);
      const Policy& p = f.policies.at(name);
      ++counts.policies;
      counts.lan_loop_policies += w.lan_loop;
      const CandidatePath& cp = p.candidate_paths->front();
      const Judged judged{
          w,     t, forwarding,
          drawn, p, "seed " + std::to_string(seed) + " round " + std::to_string(round) + " "};
      if (*cp.path_option == "explicit") check_path(judged, f.topologies, counts, found);
      if (!p.success) {
        ++counts.failed_reasons[reason_kind(cp.reason_failed.value_or("-"))];
        continue;
      }
      ++counts.succeeded;
      check_lists(judged, f.topologies, counts, found);
    }
  }
}

void print_reasons(const std::map<std::string, int>& reasons) {
  for (const auto& [reason, n] : reasons) std::cout << " \"" << reason << "\" " << n;
  std::cout << "\n";
}

// Calculates the policies of three seeds and expects every list to forward and every explicit
// path with a list that forwards to succeed; prints the counts.
void check_seeds(int rounds, bool anycast_loose) {
  Counts counts;
  Findings found;
  // The shortest-path runs print a line for some equal-cost ties at pseudonodes; not ours to show.
  testing::internal::CaptureStdout();
  for (unsigned seed : {1u, 2u, 3u}) check_seed(seed, rounds, anycast_loose, counts, found);
  testing::internal::GetCapturedStdout();
  std::cout << "forwarding: " << counts.policies << " policies (" << counts.lan_loop_policies
            << " across LANs linked both ways), " << counts.succeeded << " successful, "
            << counts.lists << " lists forwarded (" << counts.global_lists
            << " with a global adjacency label), " << counts.faulty_lists << " faulty ("
            << counts.first_label_elsewhere
            << " more with the first label for a path first hop off the IGP); failed policies:";
  print_reasons(counts.failed_reasons);
  std::cout << "explicit paths: " << counts.paths << " (" << counts.strict << " with strict hops, "
            << counts.strict_around << " of them with equal-cost branches around one, "
            << counts.anycast << " with anycast hops, " << counts.come_back << " come back, "
            << counts.no_path << " without a path, " << counts.forked_cost
            << " forked at a cost no walk has); a list that forwards: " << counts.found
            << " found (" << counts.found_resolved << " resolved), " << counts.none << " none, "
            << counts.gave_up << " gave up; failed though a list forwards ("
            << counts.unresolved_lan_loop << " more across LANs linked both ways):";
  print_reasons(counts.unresolved_reasons);
  std::cout << "lists the engine's check let pass on a gap: " << counts.gaps[0]
            << " at a LAN link without LAN adjacency SIDs, " << counts.gaps[1]
            << " at a label whose owner is outside the flooding domain, " << counts.gaps[2]
            << " at a link without the metric\n";
  testing::Test::RecordProperty("policies", counts.policies);
  testing::Test::RecordProperty("lists", counts.lists);
  testing::Test::RecordProperty("faulty_lists", counts.faulty_lists);
  for (std::size_t i = 0; i < found.faults.size() && i < 20; ++i) ADD_FAILURE() << found.faults[i];
  EXPECT_TRUE(found.faults.empty()) << found.faults.size() << " lists do not forward";
  for (const std::string& s : found.search) ADD_FAILURE() << "the model's search: " << s;
  for (std::size_t i = 0; i < found.unresolved.size() && i < 20; ++i) {
    ADD_FAILURE() << found.unresolved[i];
  }
  EXPECT_TRUE(found.unresolved.empty())
      << found.unresolved.size() << " explicit paths fail though a list forwards along them";
  // The networks must give the checks something to do.
  EXPECT_GT(counts.lists, counts.policies / 2);
  EXPECT_GT(counts.found, counts.paths / 2);
}

// Explicit paths whose loose hops a merged predecessor map would let a list jump over, and TE
// lists whose headend could take over a step checked for another anchor, among many others.
TEST(ForwardingProperty, PublishedListsForwardAlongTheComputedPath) { check_seeds(50, false); }

// An anycast loose hop whose nearest advertisers lie at different distances from the rest of the
// path: every list published through any of them must still cost the aggregate.
TEST(ForwardingProperty, ListsThroughAnAnycastLooseHopCostTheAggregate) { check_seeds(20, true); }

}  // namespace
}  // namespace qv
