// Prefix-SID and anycast-SID lookups on a synthetic IS-IS topology of 5,000 nodes and 20,000
// prefixes, answered by scanning the prefix table and from the per-topology index.
//
// Prefixes: per node an IPv4 and an IPv6 loopback with a node SID (10,000), 9,500 interface
// prefixes without SID, and 500 anycast prefixes shared by two nodes each.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "path/sid_lookups.h"
#include "path/topology_index.h"

namespace {

using qv::i32;
using qv::IgpPrefix;

// Times SID lookups on one fixed IS-IS prefix table, both with and without a TopologyIndexCache in
// scope, and also times building the per-topology index itself. Fixture builds the table once, and
// fixture hands out that shared copy. prefix_sid cycles through node loopbacks, anycast_sid cycles
// through anycast groups, and anycast_sid_absent repeats a group that shares no prefix. Each
// variant takes a flag and constructs the cache only when it is set; otherwise the scan and
// indexed cases make identical calls.
constexpr int kNodes = 5000;
constexpr int kInterfacePrefixes = 9500;
constexpr int kAnycastPrefixes = 500;

std::string system_id(int i) {
  char buf[32];
  // For i = 12345 the id is 0000.0001.2345.
  std::snprintf(buf, sizeof buf, "0000.%04d.%04d", i / 10000, i % 10000);
  return buf;
}

std::string v4(int a, int b) {
  return "10." + std::to_string(a) + "." + std::to_string(b / 256) + "." + std::to_string(b % 256) +
         "/32";
}

IgpPrefix advertisement(const std::string& node, std::optional<i32> sid, bool node_flag) {
  IgpPrefix p;
  p.igp_router_id = node;
  if (sid) {
    // Only advertisements with a SID get attributes; interface prefixes pass nullopt and carry
    // none.
    auto& ps = p.bgp_ls_attributes.emplace().prefix_sid.emplace();
    ps.prefix_sid = *sid;
    ps.prefix_flags.node = node_flag;
    ps.prefix_flags.readvertisement = false;
  }
  return p;
}

struct Fixture {
  qv::TopologyDatabase db;
  std::vector<std::string> nodes;
  std::vector<std::vector<std::string>> anycast_groups;

  Fixture() {
    qv::Topology& t = db[1];
    for (int i = 0; i < kNodes; ++i) {
      nodes.push_back(system_id(i));
      // Node i's IPv4 loopback carries SID i and its IPv6 loopback SID 10000 + i, both with the
      // node flag set.
      t.isis_prefixes[v4(0, i)] = {advertisement(nodes.back(), i, true)};
      t.isis_prefixes["2001:db8::" + std::to_string(i) + "/128"] = {
          advertisement(nodes.back(), 10000 + i, true)};
    }
    for (int i = 0; i < kInterfacePrefixes; ++i) {
      // Node i % 5000 owns interface prefix i, so nodes 0 to 4499 own two and the rest own one.
      t.isis_prefixes[v4(1, i)] = {
          advertisement(nodes[static_cast<std::size_t>(i % kNodes)], std::nullopt, false)};
    }
    for (int i = 0; i < kAnycastPrefixes; ++i) {
      const std::string& a = nodes[static_cast<std::size_t>(2 * i)];
      const std::string& b = nodes[static_cast<std::size_t>(2 * i + 1)];
      // Anycast SID 20000 + i is advertised by nodes 2i and 2i + 1 without the node flag, so only
      // the first 1,000 nodes belong to any group.
      t.isis_prefixes[v4(2, i)] = {advertisement(a, 20000 + i, false),
                                   advertisement(b, 20000 + i, false)};
      // The group lists its two nodes in reverse of their advertisement order.
      anycast_groups.push_back({b, a});
    }
    // 10,000 loopbacks, 9,500 interface prefixes and 500 anycast prefixes reach 20,000 only if no
    // key collided, so a collision aborts before any timing.
    if (t.isis_prefixes.size() != 20000) std::abort();
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void prefix_sid(benchmark::State& state, bool indexed) {
  const Fixture& f = fixture();
  std::optional<qv::TopologyIndexCache> cache;
  if (indexed) cache.emplace();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& node = f.nodes[i++ % f.nodes.size()];
    auto r = qv::get_prefix_sid(node, "isis", "ipv4", 1, f.db);
    // Marks the benchmark as failed rather than timing a lookup that found nothing.
    if (!r) state.SkipWithError("no prefix SID");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void anycast_sid(benchmark::State& state, bool indexed) {
  const Fixture& f = fixture();
  std::optional<qv::TopologyIndexCache> cache;
  if (indexed) cache.emplace();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& group = f.anycast_groups[i++ % f.anycast_groups.size()];
    auto r = qv::get_anycast_sid(group, "isis", "ipv4", 1, f.db);
    if (!r) state.SkipWithError("no anycast SID");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// A group without a shared prefix: the scan reads the whole table.
void anycast_sid_absent(benchmark::State& state, bool indexed) {
  const Fixture& f = fixture();
  std::optional<qv::TopologyIndexCache> cache;
  if (indexed) cache.emplace();
  // Nodes 4000 and 4001 lie outside the first 1,000 nodes that the anycast groups use, so no
  // prefix is advertised by both.
  const std::vector<std::string> group{f.nodes[4000], f.nodes[4001]};
  for (auto _ : state) {
    auto r = qv::get_anycast_sid(group, "isis", "ipv4", 1, f.db);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

void index_build(benchmark::State& state) {
  const qv::Topology& t = fixture().db.at(1);
  for (auto _ : state) {
    qv::TopologyIndex index = qv::build_topology_index(t);
    benchmark::DoNotOptimize(index);
  }
}

BENCHMARK_CAPTURE(prefix_sid, scan, false)->Unit(benchmark::kMicrosecond);
// The indexed cases keep the default nanosecond unit.
BENCHMARK_CAPTURE(prefix_sid, indexed, true);
BENCHMARK_CAPTURE(anycast_sid, scan, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(anycast_sid, indexed, true);
BENCHMARK_CAPTURE(anycast_sid_absent, scan, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(anycast_sid_absent, indexed, true);
BENCHMARK(index_build)->Unit(benchmark::kMillisecond);

}  // namespace
