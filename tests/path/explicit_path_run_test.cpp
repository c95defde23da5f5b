// The compact explicit path against the text maps of process_explicit_path on seeded maps: IS-IS
// with level-1, level-2 and level-1-2 nodes, pseudonodes, parallel links and equal-cost ties;
// OSPF with LANs behind DR addresses; anycast and unresolvable hop addresses; strict, loose and
// exclude hops, paths that come back over earlier nodes, constraints and single-path mode. The
// run's text maps must equal the reference's, its distance_of must answer every id as the
// reference map does, and the lines written must be the same. A null run is allowed only when
// the maps name what the view cannot hold; `text` then carries the reference's maps.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "path/compiled_view.h"
#include "path/explicit_path.h"
#include "path/spf_domain.h"
#include "path/spf_run.h"
#include "support/seeded_gen.h"

namespace qv::explicit_path_run_test {
namespace {

using test::Gen;

constexpr i32 kTopo = 3;

struct Case {
  TopologyDatabase db;
  HeadendStruct headend;
  EndpointDict endpoint;
  std::optional<CandidatePath> cp;
};

struct MapBuilder {
  Gen& g;
  bool isis;
  Topology& t;
  std::vector<std::string> routers;
  std::vector<std::string> addresses;  // loopbacks and anycast addresses, some unadvertised
  int serial = 0;

  LinkTable& links() { return isis ? t.isis_links : t.ospf_links; }
  const std::string& pick_router() { return g.pick(routers); }

  IgpLink link(const std::string& from, const std::string& to, i32 metric) {
    IgpLink l;
    ++serial;
    static const std::vector<std::string> kLevels = {"L1", "L2", "L2", "xx"};
    l.route_key = "rk__" + g.pick(kLevels) + "#" + std::to_string(serial);
    l.igp_router_id = from;
    l.remote_igp_router_id = to;
    l.ipv4_neighbor_address = "10." + std::to_string(serial / 250) + "." +
                              std::to_string(serial % 250) + "." + std::to_string(g.between(1, 2));
    if (g.chance(0.15)) l.ipv6_neighbor_address = "2001::" + std::to_string(serial);
    if (g.chance(0.1)) l.multi_topology_id = g.chance(0.5) ? 0 : 2;
    if (g.chance(0.97)) {
      IgpLinkBgpLsAttributes a;
      if (g.chance(0.96)) a.igp_metric = metric;
      if (g.chance(0.95)) a.te_default_metric = g.between(1, 3);
      if (g.chance(0.3)) a.admin_group = g.chance(0.5) ? "0x1" : "0x2";
      if (g.chance(0.2)) a.srlg = std::vector<i64>{g.between(1, 3)};
      if (g.chance(0.2)) a.lsattr_local_link_id = g.between(1, 2);
      // Short lists make the constraint test write its line.
      if (g.chance(0.8)) a.unreserved_bandwidth = std::vector<i64>(g.chance(0.9) ? 8 : 3, 1000);
      l.bgp_ls_attributes = std::move(a);
    }
    return l;
  }

  // Both directions, mostly with the same metric; small metrics make ties.
  void connect(const std::string& a, const std::string& b) {
    const i32 m = g.chance(0.1) ? g.between(4, 40) : g.between(0, 3);
    links()[a].push_back(link(a, b, m));
    if (g.chance(0.9)) links()[b].push_back(link(b, a, g.chance(0.85) ? m : g.between(0, 3)));
  }

  void advertise(const std::string& address, const std::string& router) {
    IgpPrefix p;
    p.igp_router_id = router;
    if (g.chance(0.1)) p.multi_topology_id = 2;
    p.bgp_ls_attributes.emplace();
    if (g.chance(0.95)) {
      p.bgp_ls_attributes->prefix_sid.emplace();
      p.bgp_ls_attributes->prefix_sid->prefix_sid = g.chance(0.95) ? serial + 100 : 0;
    }
    (isis ? t.isis_prefixes : t.ospf_prefixes)[address].push_back(std::move(p));
  }
};

Node node(Gen& g, bool pseudonode = false) {
  Node n;
  n.pseudonode = pseudonode;
  if (g.chance(0.8)) {
    n.bgp_ls_attributes.emplace();
    n.bgp_ls_attributes->isis_area_id = g.chance(0.9) ? "49.0001" : "49.0002";
    if (g.chance(0.05)) n.bgp_ls_attributes->node_flags = NodeFlags{true};
  }
  n.ospf_area_id = g.chance(0.9) ? "0.0.0.1" : "0.0.0.2";
  return n;
}

void add_isis(MapBuilder& m, int count) {
  Topology& t = m.t;
  Gen& g = m.g;
  for (int i = 0; i < count; ++i) {
    const std::string id = "0000.0000." + std::to_string(1000 + i);
    m.routers.push_back(id);
    if (g.chance(0.96)) t.isis_l2_nodes[id] = node(g);
    if (g.chance(0.3)) t.isis_l1_nodes[id] = node(g);
    if (g.chance(0.15)) t.isis_l1_l2_nodes[id] = node(g);
  }
  // Pseudonodes: a LAN whose members reach each other through it at no cost.
  for (int i = g.between(0, 2); i > 0; --i) {
    const std::string lan = m.pick_router() + ".0" + std::to_string(i);
    t.isis_l2_nodes[lan] = node(g, true);
    if (g.chance(0.3)) t.isis_l1_nodes[lan] = node(g, true);
    for (int k = g.between(2, 4); k > 0; --k) {
      const std::string member = m.pick_router();
      m.links()[member].push_back(m.link(member, lan, g.between(1, 3)));
      m.links()[lan].push_back(m.link(lan, member, 0));
    }
  }
}

void add_ospf(MapBuilder& m, int count) {
  Topology& t = m.t;
  Gen& g = m.g;
  for (int i = 0; i < count; ++i) {
    const std::string id = "1.1." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
    m.routers.push_back(id);
    if (g.chance(0.96)) t.ospf_area_0_nodes[id] = node(g);
    if (g.chance(0.2)) t.ospf_area_non_0_nodes[id] = node(g);
    if (g.chance(0.1)) t.ospf_abr_nodes[id] = node(g);
  }
  // LANs: routers reach "<DR>d<DR address>" over links naming the DR and its address.
  for (int i = g.between(0, 2); i > 0; --i) {
    const std::string dr = m.pick_router();
    const std::string dr_address = "10.200." + std::to_string(i) + ".1";
    const std::string lan = dr + "d" + dr_address;
    t.ospf_area_0_nodes[lan] = node(g, true);
    for (int k = g.between(2, 4); k > 0; --k) {
      const std::string member = m.pick_router();
      IgpLink to_lan = m.link(member, dr, g.between(1, 3));
      to_lan.remote_ospf_dr_address = dr_address;
      m.links()[member].push_back(std::move(to_lan));
      IgpLink from_lan = m.link(lan, member, 0);
      from_lan.ipv4_neighbor_address = "10.200." + std::to_string(i) + "." + std::to_string(k + 1);
      m.links()[lan].push_back(std::move(from_lan));
    }
  }
}

Case random_case(u64 seed) {
  Gen g(seed);
  Case c;
  const bool isis = g.chance(0.55);
  MapBuilder m{g, isis, c.db[kTopo], {}, {}, 0};
  const int count = g.chance(0.1) ? g.between(40, 90) : g.between(3, 18);
  if (isis) {
    add_isis(m, count);
  } else {
    add_ospf(m, count);
  }
  // A connected core with chords, parallel links and now and then a link out of every table.
  for (std::size_t i = 1; i < m.routers.size(); ++i) {
    m.connect(m.routers[i],
              m.routers[static_cast<std::size_t>(g.between(0, static_cast<int>(i) - 1))]);
  }
  for (int i = g.between(count / 2, 2 * count); i > 0; --i) {
    m.connect(m.pick_router(), m.pick_router());
  }
  for (int i = g.between(0, 3); i > 0; --i) {
    const std::string a = m.pick_router(), b = m.pick_router();
    m.connect(a, b);
    m.connect(a, b);
  }
  if (g.chance(0.1)) m.connect(m.pick_router(), "9.9.9.9");

  for (std::size_t i = 0; i < m.routers.size(); ++i) {
    const std::string address = "10.255.0." + std::to_string(i + 1);
    m.addresses.push_back(address);
    if (g.chance(0.95)) m.advertise(address, m.routers[i]);
  }
  for (int i = g.between(0, 2); i > 0; --i) {
    const std::string address = "10.254.0." + std::to_string(i);
    m.addresses.push_back(address);
    for (int k = g.between(2, 3); k > 0; --k) m.advertise(address, m.pick_router());
  }
  m.addresses.push_back("192.0.2.1");  // advertised by nobody

  static const std::vector<std::string> kIsisLevels = {"l2", "l2", "l2", "l2", "l2", "l1", "l1_l2"};
  static const std::vector<std::string> kOspfLevels = {"area_0", "area_0",     "area_0", "area_0",
                                                       "area_0", "area_non_0", "abr"};
  const std::string protocol = isis ? "isis" : "ospf";
  const std::vector<std::string>& levels = isis ? kIsisLevels : kOspfLevels;
  c.headend = {m.pick_router(), protocol, g.pick(levels)};
  c.endpoint.endpoint = g.chance(0.03) ? "9.9.9.9" : m.pick_router();
  c.endpoint.af = "ipv4";
  c.endpoint.link_type = "node";
  c.endpoint.protocol = protocol;
  c.endpoint.topology_id = kTopo;
  if (g.chance(0.97)) c.endpoint.level = g.pick(levels);
  if (g.chance(0.05)) c.endpoint.mt_id = 2;
  if (g.chance(0.05)) return c;  // no candidate path: one run

  CandidatePath cp;
  cp.path_option = "explicit";
  cp.setup_priority = 7;
  if (g.chance(0.3)) cp.metric = g.pick(std::vector<std::string>{"igp", "te", "hop-count"});
  if (g.chance(0.3)) cp.multipath_limit = 1;
  if (g.chance(0.1)) cp.rsvp_te = true;
  if (g.chance(0.1)) cp.exclude_affinity_value = "0x2";
  if (g.chance(0.05)) cp.exclude_srlg_list = std::vector<i64>{1};
  if (g.chance(0.05)) cp.bandwidth = 100;

  // Hops mostly follow a walk over the map, so that strict hops name a link of the node reached.
  std::vector<ExplicitPathIndex> hops;
  std::string at = c.headend.node_id;
  std::vector<std::string> passed = {at};
  for (int i = g.between(0, 5); i > 0; --i) {
    const int kind = g.between(0, 99);
    ExplicitPathIndex hop{static_cast<i32>(hops.size() + 1), std::nullopt, std::nullopt};
    auto list = m.links().find(at);
    if (kind < 35 && list != m.links().end() && !list->second.empty()) {
      const IgpLink& l = g.pick(list->second);
      hop.index_type = "strict";
      hop.ip_address = l.ipv6_neighbor_address && g.chance(0.5) ? *l.ipv6_neighbor_address
                                                                : *l.ipv4_neighbor_address;
      at = l.remote_igp_router_id;
      // A router on the LAN behind the link.
      auto lan = l.remote_ospf_dr_address
                     ? m.links().find(l.remote_igp_router_id + "d" + *l.remote_ospf_dr_address)
                     : m.links().end();
      if (lan != m.links().end() && !lan->second.empty() && g.chance(0.7)) {
        const IgpLink& member = g.pick(lan->second);
        hop.ip_address = member.ipv4_neighbor_address;
        at = member.remote_igp_router_id;
      }
    } else if (kind < 75) {
      hop.index_type = "loose";
      // Back to a node passed earlier now and then.
      const std::size_t r =
          static_cast<std::size_t>(g.between(0, static_cast<int>(m.routers.size()) - 1));
      if (g.chance(0.2)) {
        const std::string& back = g.pick(passed);
        auto it = std::find(m.routers.begin(), m.routers.end(), back);
        hop.ip_address = it == m.routers.end()
                             ? g.pick(m.addresses)
                             : m.addresses[static_cast<std::size_t>(it - m.routers.begin())];
        at = back;
      } else if (g.chance(0.85)) {
        hop.ip_address = m.addresses[r];
        at = m.routers[r];
      } else {
        hop.ip_address = g.pick(m.addresses);
      }
    } else if (kind < 92) {
      hop.index_type = "exclude";
      hop.ip_address = g.pick(m.addresses);
    } else if (kind < 96) {
      hop.index_type = "strict";
      hop.ip_address = "10.99.99.99";
    } else if (kind < 98) {
      hop.ip_address = g.pick(m.addresses);  // no type: skipped
    } else {
      hop.index_type = "Loose";
      hop.ip_address = g.pick(m.addresses);
    }
    passed.push_back(at);
    hops.push_back(std::move(hop));
  }
  if (g.chance(0.2)) c.endpoint.endpoint = at;
  cp.explicit_path_indexes = std::move(hops);
  c.cp = std::move(cp);
  return c;
}

// Every predecessor entry names a link of its predecessor's slice in the view.
bool links_in_slices(const SpfRun& run) {
  const CompiledView& v = *run.view;
  for (u32 n = 0; n < v.node_count(); ++n) {
    for (const PredEntry& e : run.preds_of(n)) {
      if (e.node >= v.node_count() || e.link < v.first_link[e.node] ||
          e.link >= v.first_link[e.node + 1]) {
        return false;
      }
    }
  }
  return true;
}

// Whether the predecessors name a node outside the node table of the endpoint's domain.
bool names_node_outside(const PrevMap& prev, const Topology& t, const EndpointDict& endpoint,
                        const HeadendStruct& headend) {
  const NodeTable& nodes = domain_nodes(t, *choose_spf_domain(endpoint, headend.level));
  for (const auto& [id, list] : prev) {
    if (!nodes.count(id)) return true;
    for (const auto& [p, link] : list) {
      if (!nodes.count(p)) return true;
    }
  }
  return false;
}

TEST(ExplicitPathRun, EqualsTheTextMaps) {
  int compared = 0, failed = 0, without_level = 0, outside_view = 0, outside_key = 0;
  for (u64 seed = 1; seed <= 6000; ++seed) {
    const Case c = random_case(seed);
    const CandidatePath* cp = c.cp ? &*c.cp : nullptr;
    // Recalculation runs share compiled views; single calls compile their own.
    std::optional<CompiledViewCache> views;
    if (seed % 2 == 0) views.emplace();

    testing::internal::CaptureStdout();
    const SpfResult ref = process_explicit_path(c.headend, c.endpoint, kTopo, c.db, cp);
    const std::string ref_lines = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    SpfResult text;
    const std::shared_ptr<const SpfRun> run =
        explicit_path_run(c.headend, c.endpoint, kTopo, c.db, cp, &text);
    ASSERT_EQ(testing::internal::GetCapturedStdout(), ref_lines) << "seed " << seed;

    if (!ref.distances) {
      ASSERT_FALSE(run) << "seed " << seed;
      ASSERT_FALSE(text.distances) << "seed " << seed;
      ASSERT_FALSE(text.prev) << "seed " << seed;
      ++failed;
      continue;
    }
    if (!run) {
      ASSERT_TRUE(text.distances && text.prev) << "seed " << seed;
      ASSERT_EQ(*text.distances, *ref.distances) << "seed " << seed;
      ASSERT_EQ(*text.prev, *ref.prev) << "seed " << seed;
      if (!c.endpoint.level) {
        ++without_level;
        continue;
      }
      // The links come from the view's protocol: only a node can lie outside it.
      ASSERT_TRUE(names_node_outside(*ref.prev, c.db.at(kTopo), c.endpoint, c.headend))
          << "seed " << seed;
      ++outside_view;
      continue;
    }
    ++compared;
    ASSERT_FALSE(text.distances) << "seed " << seed;
    ASSERT_EQ(*run->distance_map(), *ref.distances) << "seed " << seed;
    ASSERT_EQ(*run->prev_map(), *ref.prev) << "seed " << seed;
    ASSERT_TRUE(links_in_slices(*run)) << "seed " << seed;
    if (run->outside) ++outside_key;
    // Keys and non-keys alike, ids of every table included.
    std::vector<std::string> ids = {"9.9.9.9", "nowhere", c.headend.node_id, c.endpoint.endpoint};
    for (const auto& [id, d] : *ref.distances) ids.push_back(id);
    for (const auto& [id, list] : c.db.at(kTopo).isis_links) ids.push_back(id);
    for (const auto& [id, list] : c.db.at(kTopo).ospf_links) ids.push_back(id);
    for (const std::string& id : ids) {
      auto it = ref.distances->find(id);
      const std::optional<i32> expected =
          it == ref.distances->end() ? std::nullopt : std::optional<i32>(it->second);
      ASSERT_EQ(run->distance_of(id), expected) << "seed " << seed << " id " << id;
    }
  }
  std::printf(
      "compact %d, failed %d, null without a level %d, null outside the view %d, "
      "endpoint outside the view %d\n",
      compared, failed, without_level, outside_view, outside_key);
  EXPECT_GT(compared, 2000);
  EXPECT_LT(without_level + outside_view, compared / 10);
}

}  // namespace
}  // namespace qv::explicit_path_run_test
