/*
 * Checks that the prefix-SID, anycast-SID and router-id lookups give the same answers whether or
 * not a TopologyIndexCache is alive, and how such a cache becomes active and is invalidated.
 * RandomTopology builds seeded topologies for id 1, all_answers turns every lookup over four nodes
 * and 85 node groups into strings, and AnswersAsTheScanDoes runs it once without a cache and once
 * with one in scope. Constructing a cache makes it the active one, an inner cache shadows it until
 * destroyed, and after each edit the tests call invalidate or invalidate_all before reading again.
 */
#include "path/topology_index.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "path/node_lookups.h"
#include "path/sid_lookups.h"

namespace {

using qv::i32;
using qv::IgpPrefix;
using qv::PrefixAttributeFlags;
using qv::Topology;
using qv::TopologyDatabase;
using qv::TopologyIndexCache;

const std::vector<std::string> kNodes{"A", "B", "C", "D"};

// Random advertisements over a few nodes, with every flag combination likely, so that the
// indexed lookups meet the same ties and exclusions as the scans.
class RandomTopology {
 public:
  // A fixed mt19937 seed makes each topology reproducible, so the seed in a failure message
  // rebuilds it.
  explicit RandomTopology(unsigned seed) : rng_(seed) {}

  Topology make() {
    Topology t;
    // Keys come from 30 numbers in two families, so 40 draws often repeat a key and replace its
    // earlier list.
    for (int i = 0; i < 40; ++i) {
      t.isis_prefixes[prefix_text()] = advertisements();
      t.ospf_prefixes[prefix_text()] = advertisements();
    }
    for (int i = 0; i < 6; ++i) {
      t.isis_rid_sysid_mappings["10.0.0." + std::to_string(pick(20))] = "sys" + kNodes[pick(4)];
    }
    return t;
  }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // chance(30) is true for 30 of the 100 values pick(100) draws, namely 0 to 29.
  bool chance(int percent) { return pick(100) < static_cast<std::size_t>(percent); }
  // Absent with absent_percent, otherwise true with true_percent: tri(15, 50) leaves the flag
  // unset 15% of the time and sets it in half of the rest.
  std::optional<bool> tri(int absent_percent, int true_percent) {
    if (chance(absent_percent)) return std::nullopt;
    return chance(true_percent);
  }

  std::string prefix_text() {
    std::string n = std::to_string(pick(30));
    return chance(30) ? "2001:db8::" + n + "/128" : "10.1.0." + n + "/32";
  }

  IgpPrefix advertisement() {
    IgpPrefix p;
    p.igp_router_id = kNodes[pick(kNodes.size())];
    if (chance(50)) p.multi_topology_id = static_cast<i32>(pick(3));
    // About 5% of advertisements carry no attributes and another 5% attributes without a SID, so
    // the lookups meet both gaps.
    if (chance(5)) return p;
    p.bgp_ls_attributes.emplace();
    if (chance(60)) {
      p.bgp_ls_attributes->prefix_attribute_flags = PrefixAttributeFlags{};
      p.bgp_ls_attributes->prefix_attribute_flags->node = chance(50);
    }
    if (chance(5)) return p;
    auto& sid = p.bgp_ls_attributes->prefix_sid.emplace();
    sid.prefix_sid = static_cast<i32>(pick(3));
    auto& f = sid.prefix_flags;
    f.node = tri(15, 50);
    f.readvertisement = tri(10, 10);
    f.mapping_server = tri(10, 10);
    f.nophp = chance(10);
    f.expnull = chance(40);
    f.local = chance(10);
    return p;
  }

  std::vector<IgpPrefix> advertisements() {
    std::vector<IgpPrefix> list;
    // One advertisement half the time, otherwise 2 or 3, since pick(2) adds 0 or 1.
    std::size_t n = chance(50) ? 1 : 2 + pick(2);
    for (std::size_t i = 0; i < n; ++i) list.push_back(advertisement());
    // Anycast needs equal SIDs on every advertisement; make that common.
    if (chance(60)) {
      for (IgpPrefix& p : list) {
        if (p.bgp_ls_attributes && p.bgp_ls_attributes->prefix_sid) {
          p.bgp_ls_attributes->prefix_sid->prefix_sid = 9;
        }
      }
    }
    return list;
  }

  std::mt19937 rng_;
};

// Every ordered node list of length 0 to 3, repeats allowed: 1 + 4 + 16 + 64 = 85 groups, starting
// with the empty one.
std::vector<std::vector<std::string>> all_groups() {
  std::vector<std::vector<std::string>> groups{{}};
  std::vector<std::vector<std::string>> last{{}};
  for (int size = 1; size <= 3; ++size) {
    std::vector<std::vector<std::string>> next;
    for (const auto& g : last) {
      for (const std::string& n : kNodes) {
        next.push_back(g);
        next.back().push_back(n);
      }
    }
    groups.insert(groups.end(), next.begin(), next.end());
    last = next;
  }
  return groups;
}

// Every answer of the prefix and router-id lookups, in a fixed order.
std::vector<std::string> all_answers(const TopologyDatabase& db) {
  std::vector<std::string> out;
  // "bgp" and "x" are included so answers to unknown protocol and address-family words are
  // compared too.
  const char* protocols[] = {"isis", "ospf", "bgp"};
  const char* afs[] = {"ipv4", "ipv6", "x"};
  for (const char* protocol : protocols) {
    for (const char* af : afs) {
      for (const std::string& node : kNodes) {
        // Each answer records the SID as JSON with its multi-topology id or "-", or "none"; 9
        // protocol and family pairs times (4 + 85) plus 4 router ids give 805 strings per
        // topology.
        auto r = qv::get_prefix_sid(node, protocol, af, 1, db);
        out.push_back(r ? qv::json::to_json(r->first) + " mt " +
                              (r->second ? std::to_string(*r->second) : "-")
                        : "none");
      }
      for (const auto& group : all_groups()) {
        auto r = qv::get_anycast_sid(group, protocol, af, 1, db);
        out.push_back(r ? qv::json::to_json(*r) : "none");
      }
    }
  }
  for (const std::string& node : kNodes) {
    out.push_back(qv::get_bgp_router_id_by_system_id("sys" + node, 1, db).value_or("none"));
  }
  return out;
}

TEST(TopologyIndex, AnswersAsTheScanDoes) {
  int found = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    TopologyDatabase db{{1, RandomTopology(seed).make()}};
    std::vector<std::string> scanned = all_answers(db);
    // Constructing the cache makes it active, as CacheLifecycle checks, so the second pass goes
    // through the index.
    TopologyIndexCache cache;
    std::vector<std::string> indexed = all_answers(db);
    ASSERT_EQ(indexed, scanned) << "seed " << seed;
    for (const std::string& s : scanned) found += s != "none";
  }
  EXPECT_GT(found, 1000);  // the fixtures do exercise answers, not only absences
}

IgpPrefix sid_of(const std::string& node, i32 sid) {
  IgpPrefix p;
  p.igp_router_id = node;
  auto& ps = p.bgp_ls_attributes.emplace().prefix_sid.emplace();
  ps.prefix_sid = sid;
  ps.prefix_flags.node = true;
  ps.prefix_flags.readvertisement = false;
  return p;
}

TEST(TopologyIndex, CacheLifecycle) {
  TopologyDatabase db{{1, Topology{}}};
  db[1].isis_prefixes["10.0.0.1/32"] = {sid_of("A", 1)};
  auto sid = [&db] {
    auto r = qv::get_prefix_sid("A", "isis", "ipv4", 1, db);
    return r ? r->first.sid_value : -1;
  };
  {
    TopologyIndexCache cache;
    EXPECT_EQ(TopologyIndexCache::active(), &cache);
    EXPECT_EQ(sid(), 1);
    db[1].isis_prefixes["10.0.0.1/32"] = {sid_of("A", 2)};
    // After the advertisement is replaced, invalidate(1) lets the next lookup see SID 2.
    cache.invalidate(1);
    EXPECT_EQ(sid(), 2);
    db[1].isis_prefixes.erase("10.0.0.1/32");
    // With the prefix erased and every topology invalidated, the lookup finds nothing and sid()
    // returns -1.
    cache.invalidate_all();
    EXPECT_EQ(sid(), -1);
    {
      TopologyIndexCache inner;
      EXPECT_EQ(TopologyIndexCache::active(), &inner);
    }
    EXPECT_EQ(TopologyIndexCache::active(), &cache);
  }
  // Without a cache every call scans the current state.
  EXPECT_EQ(TopologyIndexCache::active(), nullptr);
  db[1].isis_prefixes["10.0.0.1/32"] = {sid_of("A", 3)};
  EXPECT_EQ(sid(), 3);
}

}  // namespace
