// The built resolution against the walks as first written (sid_reference.h) on seeded random
// graphs: wherever the reference succeeds, or fails for a reason other than its walk limits, both
// give the same SidDict, the same debug lines and the same SPF-cache hits.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "calc/forwarding_check.h"
#include "calc/sid_fixture.h"
#include "calc/sid_reference.h"
#include "calc/sid_structure.h"

namespace qv {
namespace {

using namespace sid_test;

// Router ids are single letters; the few IS-IS pseudonodes are "P" and a letter.
std::string node_id(int i, bool pseudonode = false) {
  const std::string letter(1, static_cast<char>('A' + i));
  return pseudonode ? "P" + letter : letter;
}

Net random_net(std::mt19937& rng, int nodes, std::vector<std::string>& ids) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Net net;
  for (int i = 0; i < nodes; ++i) {
    const bool pseudonode = i > 1 && pick(7) == 0;
    ids.push_back(node_id(i, pseudonode));
    const std::string& id = ids.back();
    if (pseudonode) {
      net.pseudonode(id);
      continue;
    }
    // Mostly one shared SRGB; some routers on another, a few without one or with a small range.
    const int kind = pick(20);
    if (kind < 14) {
      net.node(id);
    } else if (kind < 18) {
      net.node(id, 20000);
    } else if (kind < 19) {
      net.node(id, 16000, 20);
    } else {
      net.node(id, std::nullopt, 8000);
    }
    if (pick(16) != 0) net.prefix_sid(id, pick(30));
  }
  int next_adj = 24000;
  for (int a = 0; a < nodes; ++a) {
    for (int b = a + 1; b < nodes; ++b) {
      if (pick(3) != 0) continue;
      const int copies = pick(4) == 0 ? 2 : 1;  // parallel links
      for (int c = 0; c < copies; ++c) {
        const std::string tag = c ? "#2" : "";
        for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
          IgpLink& l = net.link(ids[static_cast<std::size_t>(from)],
                                ids[static_cast<std::size_t>(to)], pick(4),  // ties and zero costs
                                pick(6) ? std::optional<i32>(next_adj++) : std::nullopt, tag);
          l.bgp_ls_attributes->te_default_metric = 1 + pick(5);
          if (pick(5) == 0) Net::add_adj(l, pick(30), true);
        }
      }
    }
  }
  // Anycast prefixes over random pairs, and a few larger groups.
  int k = 0;
  for (std::size_t a = 0; a < ids.size(); ++a) {
    for (std::size_t b = a + 1; b < ids.size(); ++b) {
      if (pick(2) == 0) {
        net.anycast_sid({ids[a], ids[b]}, 40 + pick(20), "9.9." + std::to_string(k++) + ".0/32");
      }
    }
  }
  for (int g = 0; g < 2; ++g) {
    std::vector<std::string> group;
    for (const std::string& id : ids) {
      if (pick(3) == 0) group.push_back(id);
    }
    if (group.size() >= 2) net.anycast_sid(group, 40 + g, "9.8." + std::to_string(g) + ".0/32");
  }
  return net;
}

// Equal-cost branches from A over middle routers to a far end, two levels deep, while A's IGP path
// leaves them through a detour Z; the middle routers often share anycast prefixes, SRGBs vary.
Net split_net(std::mt19937& rng, std::vector<std::string>& ids) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Net net;
  const int width = 2 + pick(3);
  ids = {"A", "Z", "Y"};
  std::vector<std::string> first, second;
  for (int i = 0; i < width; ++i) first.push_back(std::string(1, static_cast<char>('B' + i)));
  for (int i = 0; i < width; ++i) second.push_back(std::string(1, static_cast<char>('M' + i)));
  for (const auto* level : {&first, &second}) ids.insert(ids.end(), level->begin(), level->end());
  for (const std::string& id : ids) {
    net.node(id, pick(6) ? 16000 : 17000, pick(8) ? 8000 : 45);
    net.prefix_sid(id, 1 + pick(40));
  }
  auto drawn = [&](const std::string& a, const std::string& b) {
    net.link(a, b, 10, 24000 + pick(1000)).bgp_ls_attributes->te_default_metric = 10;
    net.link(b, a, 10, 24000 + pick(1000)).bgp_ls_attributes->te_default_metric = 10;
  };
  for (std::size_t i = 0; i < first.size(); ++i) {
    drawn("A", first[i]);
    drawn(first[i], second[i]);
    if (pick(2)) drawn(first[i], second[(i + 1) % second.size()]);
    drawn(second[i], "Y");
  }
  net.link("A", "Z", 5).bgp_ls_attributes->te_default_metric = 1000;
  net.link("Z", "Y", 5).bgp_ls_attributes->te_default_metric = 1000;
  for (const auto* level : {&first, &second}) {
    if (pick(4)) net.anycast_sid(*level, 40 + pick(10), "9.7." + std::to_string(pick(9)) + ".0/32");
  }
  return net;
}

std::vector<u32> hits(const SpfCacheTable& cache) {
  std::vector<u32> out;
  for (const auto& [topology, entries] : cache) {
    for (const auto& [node, entry] : entries) out.push_back(entry.hits);
  }
  return out;
}

bool ttl(const SidDict& d) { return d.error && d.error->rfind("TTL exceeded", 0) == 0; }

TEST(SidDifferential, RandomGraphs) {
  std::mt19937 rng(2024);
  const CandidatePath te = dynamic_te();
  int compared = 0, succeeded = 0, skipped = 0;
  for (int round = 0; round < 2000; ++round) {
    const int nodes = 3 + static_cast<int>(rng() % 7);
    std::vector<std::string> ids;
    const bool split = round % 4 == 3;
    const Net net = split ? split_net(rng, ids) : random_net(rng, nodes, ids);
    const bool dynamic = split || rng() % 2 == 0;
    SpfCacheTable ref_cache, cache;
    // Several resolutions share each cache, as within one run.
    for (int q = 0; q < 4; ++q) {
      auto any_node = [&] { return ids[rng() % ids.size()]; };
      const std::string h = split && q == 0 ? "A" : any_node();
      std::string e = split && q == 0 ? "Y" : any_node();
      if (e == h && rng() % 8 != 0) e = any_node();
      const HeadendStruct headend = net.headend(h);
      const EndpointDict endpoint = net.endpoint(e);
      const CandidatePath* cp = dynamic ? &te : nullptr;
      LinesSink ref_lines, lines;
      SidDict expected;
      bool limited = false;
      try {
        const auto forwards = [&](const SidDict& d) {
          return ForwardingCheck(headend, kTopo, endpoint, net.db, ref_cache, cp, false)
              .forwards_all(d.sid_structure, d.metric);
        };
        const auto first_label = [&](const std::string& node) {
          return ForwardingCheck(headend, kTopo, endpoint, net.db, ref_cache, cp, false)
              .first_hop_srgb(node);
        };
        expected = reference::resolve_sid_structure(&headend, kTopo, endpoint, net.db, cp,
                                                    ref_cache, ref_lines, true, forwards, false,
                                                    &limited, first_label);
      } catch (const reference::TooDeep&) {
        ++skipped;
        break;  // the caches part ways
      }
      const SidDict got = resolve_sid_structure(&headend, kTopo, endpoint, net.db, cp, cache,
                                                nullptr, nullptr, lines, true)
                              .sid_dict;
      if (ttl(expected)) {
        ++skipped;
        break;
      }
      ++compared;
      succeeded += expected.success;
      ASSERT_EQ(got, expected) << "round " << round << " " << h << " to " << e;
      ASSERT_EQ(lines.lines, ref_lines.lines) << "round " << round;
      // The built walk retries a walk cut at its limit with a bound of its own: more comparisons.
      if (limited) break;
      ASSERT_EQ(hits(cache), hits(ref_cache)) << "round " << round;
    }
  }
  // The graphs must exercise both outcomes.
  EXPECT_GT(succeeded, 1000);
  EXPECT_GT(compared - succeeded, 500);
  RecordProperty("skipped", skipped);
}

}  // namespace
}  // namespace qv
