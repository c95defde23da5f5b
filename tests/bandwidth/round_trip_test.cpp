/*
 * Checks that reserve_bandwidth followed by kick_policy, for the same policy, path and candidate,
 * leaves every link and egress peer as it was, over 400 seeded random cases. RandomCase draws the
 * whole input from one generator in its constructor, so a seed reproduces the same network,
 * chunks, endpoint and candidate. expect_same_state compares the result with a copy taken before
 * the reservation and treats empty priority lists as absent. Odd seeds run with a
 * ResourceIndexScope open, and it is closed before the comparison.
 */
#include <gtest/gtest.h>

#include <random>

#include "bandwidth/release.h"
#include "bandwidth/reservation.h"
#include "bandwidth/resource_index.h"
#include "bandwidth_fixture.h"

namespace qv::bw_test {
namespace {

// Random networks and paths: IS-IS and OSPF chunks over routers, pseudonodes and hops without
// links, multi-topology chunks, egress hops and egress endpoints with bandwidth groups, short
// value lists, lists missing, and other policies listed (long lists too, so that the run index is
// used when one is open).
class RandomCase {
 public:
  // All drawing happens in build(), in a fixed order, so changing any draw shifts every later draw
  // for that seed. rng_ is declared last but is already constructed when the body runs.
  explicit RandomCase(unsigned seed) : rng_(seed) { build(); }

  TopologyDatabase db;
  EpeTopology epe;
  std::optional<std::vector<PathChunk>> chunks;
  std::optional<EndpointDict> endpoint;
  CandidatePath candidate;

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool chance(int percent) { return pick(1, 100) <= percent; }

  // One time in twenty there are no values. One list in five is short, with 3 to 7 entries, and
  // the rest have eight. Entries range from -20 to 200, so both negative values and values below
  // the request occur.
  std::optional<Values> values() {
    if (chance(5)) return std::nullopt;
    Values v(static_cast<std::size_t>(chance(20) ? pick(3, 7) : 8));
    for (auto& x : v) x = pick(-20, 200);
    return v;
  }

  // Each priority from 0 to 7 is present with a 60% chance. Of the present ones, 15% hold 16 to 40
  // names drawn from 51, so long lists with repeats reach the run index; the others hold 0 to 3
  // names.
  std::optional<Listing> listing() {
    if (chance(30)) return std::nullopt;
    Listing l;
    for (int p = 0; p < 8; ++p) {
      if (!chance(60)) continue;
      auto& names = l[p];
      int n = chance(15) ? pick(16, 40) : pick(0, 3);
      for (int i = 0; i < n; ++i) names.push_back("X" + std::to_string(pick(0, 50)));
    }
    return l;
  }

  // Of nodes 0 to 7, only node 4 takes the second id form. For IS-IS that is the 01 suffix, which
  // the walk treats as a pseudonode.
  std::string node_id(bool isis, int i) {
    if (isis) return "N" + std::to_string(i) + (i % 5 == 4 ? "01" : "00");
    return i % 5 == 4 ? "10.0.0." + std::to_string(i) + "d10.9.9.9" : "10.0.0." + std::to_string(i);
  }

  // Builds a chunk over eight nodes in topology topo and fills the IS-IS or OSPF link table as it
  // goes. Node 3 never gets a table entry, so a hop there finds no links. Keys are unique per node
  // and fanout slot, and all links made for one slot share a random local link id, which lets a
  // multi-topology link find its parent.
  PathChunk random_igp_chunk(i32 topo) {
    bool isis = chance(60);
    LinkTable& table = isis ? db[topo].isis_links : db[topo].ospf_links;
    std::optional<i32> mt = isis && chance(25) ? std::optional<i32>(2) : std::nullopt;
    const int n = 8;
    NexthopMap next;
    for (int i = 0; i < n; ++i) {
      std::string id = node_id(isis, i);
      bool has_links = i != 3;
      std::vector<IgpLink>* links = has_links ? &table[id] : nullptr;
      int fanout = pick(0, 2);
      for (int k = 0; k < fanout; ++k) {
        int to = pick(0, n - 1);
        std::string key = id + ">" + std::to_string(to) + "#" + std::to_string(k);
        next[id][key] = node_id(isis, to);
        if (!links || chance(10)) continue;  // a next-hop entry without its link
        int local_id = pick(1, 1000000);
        auto make = [&](const std::string& k2, std::optional<i32> mt_id) {
          IgpLink l = bw_link(k2, values(), listing());
          if (chance(5)) l.bgp_ls_attributes.reset();
          if (l.bgp_ls_attributes) l.bgp_ls_attributes->lsattr_local_link_id = local_id;
          l.multi_topology_id = mt_id;
          return l;
        };
        links->push_back(make(key, mt));
        // With an MT id, a parent link without an MT id but with the same local id is usually
        // added after the child.
        if (mt && chance(80)) links->push_back(make(key + "-parent", std::nullopt));
        if (chance(10)) links->push_back(make(key, mt));  // a parallel link of the same key
      }
    }
    // One or two heads, which may be the same node.
    std::vector<std::string> heads{node_id(isis, pick(0, n - 1))};
    if (chance(20)) heads.push_back(node_id(isis, pick(0, n - 1)));
    return igp_chunk(isis ? "isis" : "ospf", heads, std::move(next), mt, topo);
  }

  // Routers E0 to E2 get peers whose addresses come from only three, so a router can list one
  // address twice. Bandwidth groups 0 to 2 let peers of different routers share a group.
  void add_routers() {
    for (int r = 0; r < 3; ++r) {
      auto& peers = epe.configured_egress_nodes["E" + std::to_string(r)];
      for (int i = 0; i < pick(1, 3); ++i) {
        ConfiguredEgressPeer p = peer("192.0.2." + std::to_string(pick(1, 3)), values());
        if (chance(60)) p.bandwidth_group = pick(0, 2);
        p.provisioned_policies = listing();
        peers.push_back(std::move(p));
      }
    }
  }

  std::string random_router() { return "E" + std::to_string(pick(0, 3)); }  // E3 is unknown
  std::string random_address() { return "192.0.2." + std::to_string(pick(1, 3)); }

  // Draws up to four chunks: 30% are egress hops and the rest are IGP chunks in topology 1 to 3.
  // The chunks are kept half the time. An endpoint is drawn 60% of the time, and half of those
  // reuse the last egress hop's peer when there is one.
  void build() {
    add_routers();
    std::vector<PathChunk> list;
    std::string last_router, last_address;
    for (int i = 0, n = pick(0, 4); i < n; ++i) {
      if (chance(30)) {
        last_router = random_router();
        last_address = random_address();
        list.push_back(egress_chunk(last_router, last_address));
        if (chance(10)) list.back().epe_endpoint.reset();
      } else {
        list.push_back(random_igp_chunk(pick(1, 3)));  // topology 3 stays unknown
      }
    }
    if (chance(50)) chunks = std::move(list);
    if (chance(60)) {
      bool again = !last_router.empty() && chance(50);  // the last egress hop's peer once more
      endpoint = egress_endpoint(again ? last_router : random_router(),
                                 again ? last_address : random_address());
      if (chance(10)) endpoint->link_type = "node";
    }
    // The bandwidth is always positive; setup and hold each run from -1 to 7.
    candidate = cp(pick(1, 120), pick(-1, 7), pick(-1, 7));
    // random_igp_chunk created topology 3 through operator[]; erasing it leaves chunks that name a
    // topology the database does not have.
    db.erase(3);
  }

  std::mt19937 rng_;
};

using Listings = std::optional<Listing>;

// Absent and empty lists mean the same: a reservation may leave empty lists and maps behind.
Listing held(const Listings& l) {
  Listing out;
  if (!l) return out;
  for (const auto& [p, names] : *l) {
    if (!names.empty()) out[p] = names;
  }
  return out;
}

// Walks the first state and looks up the second by the same topology, node and position, so both
// must have the same shape, and at() throws if a node or router is missing from the second. Link
// attributes and peer values must match exactly; listings are compared through held().
void expect_same_state(const TopologyDatabase& a, const EpeTopology& ea, const TopologyDatabase& b,
                       const EpeTopology& eb) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [topo, t] : a) {
    for (const LinkTable* table : {&t.isis_links, &t.ospf_links}) {
      const LinkTable& other =
          table == &t.isis_links ? b.at(topo).isis_links : b.at(topo).ospf_links;
      for (const auto& [node, links] : *table) {
        for (std::size_t i = 0; i < links.size(); ++i) {
          const IgpLink& x = links[i];
          const IgpLink& y = other.at(node)[i];
          EXPECT_EQ(x.bgp_ls_attributes, y.bgp_ls_attributes) << x.route_key;
          EXPECT_EQ(held(x.provisioned_policies), held(y.provisioned_policies)) << x.route_key;
        }
      }
    }
  }
  for (const auto& [router, peers] : ea.configured_egress_nodes) {
    for (std::size_t i = 0; i < peers.size(); ++i) {
      const auto& x = peers[i];
      const auto& y = eb.configured_egress_nodes.at(router)[i];
      EXPECT_EQ(x.unreserved_bandwidth, y.unreserved_bandwidth) << router << " " << x.remote_ip;
      EXPECT_EQ(held(x.provisioned_policies), held(y.provisioned_policies)) << router;
    }
  }
}

// Reserving and then kicking the same policy along the same path gives every value back, whether
// the reservation held or failed; so does it with the run index open.
TEST(RoundTrip, ReserveThenKickRestoresEveryValue) {
  // Both counters must exceed 40, so the cases are known to cover reservations that held as well
  // as ones that failed.
  int held_count = 0, failed_count = 0;
  for (unsigned seed = 0; seed < 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomCase c(seed);
    const TopologyDatabase db_before = c.db;
    const EpeTopology epe_before = c.epe;
    std::optional<ResourceIndexScope> index;
    // Odd seeds run with the run index open. Seeds divisible by 3 pass true as the last argument
    // of both calls.
    if (seed % 2 == 1) index.emplace();
    NullLogSink log;
    Reservation r =
        reserve_bandwidth("P", c.chunks, c.endpoint, c.candidate, c.db, c.epe, log, seed % 3 == 0);
    (r.ok ? held_count : failed_count)++;
    // The kick runs whether or not the reservation held.
    kick_policy("P", c.chunks, c.endpoint, c.candidate, c.db, c.epe, log, seed % 3 == 0);
    index.reset();  // its removals reach the lists when it closes
    expect_same_state(c.db, c.epe, db_before, epe_before);
    // Stops at the first failing seed, so one fault does not flood the output.
    if (HasFailure()) break;
  }
  EXPECT_GT(held_count, 40) << "the cases should exercise held reservations";
  EXPECT_GT(failed_count, 40) << "and failed ones";
}

}  // namespace
}  // namespace qv::bw_test
