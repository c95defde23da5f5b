// The built SID-structure resolution against its copy as it stood before the integer rewrite
// (resolution_reference.h). Seeded maps: random geometric (long paths), ring with chords, grids
// of equal costs (the large ones overflow the unbounded walks; some with TE metrics of their own),
// lines and ladders at the walks' limits, LANs; with anycast groups, parallel and zero-cost links,
// routers without SRGB or prefix SID, in IS-IS and OSPF. One list of policies per map (plain,
// dynamic with constraints, explicit with loose, strict and exclude hops, some that fail) is
// resolved in order by both sides, each with its own SPF cache, compiled views and constrained-run
// memo as a run has, with debug on and then off. After every call the result, every log line,
// every printed line and the SPF cache (hits included) must be equal.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "calc/resolution_reference.h"
#include "calc/segment_join.h"
#include "calc/segment_join_reference.h"
#include "calc/sid_fixture.h"
#include "calc/sid_structure.h"
#include "path/compiled_view.h"
#include "path/explicit_path.h"
#include "path/run_caches.h"
#include "path/spf.h"

namespace qv::resolution_test {
namespace {

using namespace sid_test;

using Resolve = SidResolution (*)(const HeadendStruct*, i32, const EndpointDict&,
                                  const TopologyDatabase&, const CandidatePath*, SpfCacheTable&,
                                  const DisjointGroupTable*, const MeshDisjointGroupTable*,
                                  LogSink&, bool, ConstrainedRunMemo*, bool, std::size_t);

struct Request {
  std::optional<std::string> headend;  // absent: a policy without headend
  std::string endpoint;
  std::optional<CandidatePath> candidate_path;
  bool headend_reads_first = false;
  std::string text;  // for messages
};

struct DrawnMap {
  std::string family;
  Net net;
  std::vector<std::string> routers;
  std::vector<Request> policies;
};

// Draws a map's routers, links and SIDs; router ids look like those of the protocol.
class Drawing {
 public:
  Drawing(std::mt19937& rng, bool isis) : rng_(rng), isis_(isis) {
    map_.net = Net(isis ? "isis" : "ospf");
  }

  // Every router with the common SRGB and a node SID, every link with an adjacency SID: nothing
  // fails for want of a SID, so the walks go as far as the paths do.
  bool complete = false;
  int zero_cost_percent = 3;

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string router_id(int n) const {
    char id[32];
    if (isis_) {
      std::snprintf(id, sizeof id, "0000.0000.%04d.00", n);
    } else {
      std::snprintf(id, sizeof id, "10.0.%d.%d", n / 200, n % 200 + 1);
    }
    return id;
  }

  // Router n with (mostly) one shared SRGB and a node SID of index n + 1; a few have another SRGB,
  // a small range, none at all, or no prefix SID.
  std::string router(int n) {
    const std::string id = router_id(n);
    const int kind = complete ? 0 : pick(40);
    if (kind < 32) {
      map_.net.node(id);
    } else if (kind < 36) {
      map_.net.node(id, 20000);
    } else if (kind < 38) {
      map_.net.node(id, 16000, 64);
    } else {
      map_.net.node(id, std::nullopt, std::nullopt);
    }
    if (complete || pick(30) != 0) map_.net.prefix_sid(id, n + 1, loopback(id));
    map_.routers.push_back(id);
    return id;
  }
  static std::string loopback(const std::string& id) { return "1.1." + id + "/32"; }

  // Links both ways with an adjacency SID each (now and then none, or a global one too), a TE
  // metric close to the IGP's unless given, SRLGs and admin groups for the constraints.
  void both(const std::string& a, const std::string& b, i32 igp, const std::string& tag = "",
            std::optional<i32> te_metric = std::nullopt) {
    const i32 te = te_metric ? *te_metric : igp == 0 ? 0 : std::max(1, igp + pick(3) - 1);
    const i64 srlg = pick(6);
    const int group = pick(4);
    for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
      IgpLink& l =
          map_.net.link(from, to, igp,
                        complete || pick(12) ? std::optional<i32>(next_adj_++) : std::nullopt, tag);
      auto& attrs = *l.bgp_ls_attributes;
      attrs.te_default_metric = te;
      if (!complete && pick(10) == 0) Net::add_adj(l, pick(60), true);
      if (srlg) attrs.srlg = std::vector<i64>{srlg};
      if (group) attrs.admin_group = "0x" + std::to_string(group);
    }
  }

  // Links between routers: a second, parallel pair now and then, a zero cost now and then.
  void connect(const std::string& a, const std::string& b, i32 igp) {
    both(a, b, chance(zero_cost_percent) ? 0 : igp);
    if (chance(8)) both(a, b, igp + pick(2), "#2");
  }

  // A LAN of `members` (the first is its designated router): an IS-IS pseudonode or an OSPF LAN
  // id, links into it carrying LAN adjacency SIDs towards every other member, links out at 0.
  std::string lan(const std::vector<std::string>& members, int k) {
    std::string p;
    if (isis_) {
      p = members.front().substr(0, 15) + (k < 10 ? "0" : "") + std::to_string(k);
    } else {
      p = members.front() + "d10.200." + std::to_string(k) + ".1";
    }
    map_.net.pseudonode(p);
    for (const std::string& m : members) {
      IgpLink& in = map_.net.link(m, isis_ ? p : members.front(), 1 + pick(3), std::nullopt,
                                  "#lan" + std::to_string(k));
      if (!isis_) in.remote_ospf_dr_address = "10.200." + std::to_string(k) + ".1";
      in.bgp_ls_attributes->te_default_metric = 1 + pick(3);
      auto& sids = in.bgp_ls_attributes->lan_adj_sids.emplace();
      for (const std::string& other : members) {
        if (other == m) continue;
        LanAdjSid s;
        s.adj_flags.value = true;
        s.adj_flags.local = true;
        s.neighbor_router_id = other;
        s.lan_adj_sid = next_adj_++;
        sids.push_back(s);
      }
      map_.net.link(p, m, 0);
    }
    return p;
  }

  // A link from one LAN to another, as when a pseudonode lists another.
  void link_lans(const std::string& from, const std::string& to) { map_.net.link(from, to, 0); }

  // Anycast prefixes over a few random groups of routers.
  void anycast_groups() {
    const int groups = 1 + pick(4);
    for (int g = 0; g < groups; ++g) {
      std::vector<std::string> group;
      const int size = 2 + pick(3);
      for (int i = 0; i < size; ++i) {
        const std::string& id = any_router();
        if (std::find(group.begin(), group.end(), id) == group.end()) group.push_back(id);
      }
      if (group.size() >= 2) {
        map_.net.anycast_sid(group, 7000 + g, "9.9." + std::to_string(g) + ".0/32");
        anycast_.push_back("9.9." + std::to_string(g) + ".0/32");
      }
    }
  }

  const std::string& any_router() {
    return map_.routers[static_cast<std::size_t>(pick(static_cast<int>(map_.routers.size())))];
  }

  CandidatePath dynamic() {
    CandidatePath cp;
    cp.path_option = "dynamic";
    cp.setup_priority = 0;
    const int metric = pick(6);
    if (metric < 3) cp.metric = "te";
    if (metric == 3) cp.metric = "igp";
    if (metric == 4) cp.metric = "hop-count";
    if (chance(20)) cp.exclude_srlg_list = std::vector<i64>{1 + pick(5)};
    if (chance(15)) cp.exclude_affinity_value = "0x" + std::to_string(1 + pick(3));
    if (chance(10)) {
      cp.include_constraint = chance(50) ? "any" : "all";
      cp.include_affinity_value = "0x" + std::to_string(1 + pick(3));
    }
    if (chance(10)) cp.multipath_limit = 1;
    if (chance(10)) cp.disjoint = Disjoint{1 + pick(3), true, chance(50), chance(50), {}, {}};
    return cp;
  }

  // Hops from the headend: loose to a router's loopback or an anycast address, strict over a link
  // of the current router, exclude; now and then one that cannot resolve.
  CandidatePath explicit_path(const std::string& headend) {
    CandidatePath cp;
    cp.path_option = "explicit";
    cp.setup_priority = 0;
    if (chance(40)) cp.metric = "te";
    if (chance(10)) cp.multipath_limit = 1;
    std::vector<ExplicitPathIndex> hops;
    std::string current = headend;
    const int count = 1 + pick(3);
    for (int i = 0; i < count; ++i) {
      const int kind = pick(20);
      std::string type = "loose", address;
      if (kind < 10) {
        current = any_router();
        address = loopback(current);
      } else if (kind < 16) {
        type = "strict";
        const LinkTable& links =
            map_.net.isis() ? map_.net.topology().isis_links : map_.net.topology().ospf_links;
        auto own = links.find(current);
        if (own == links.end() || own->second.empty()) break;
        const IgpLink& l =
            own->second[static_cast<std::size_t>(pick(static_cast<int>(own->second.size())))];
        address = l.ipv4_neighbor_address.value_or("");
        current = l.remote_igp_router_id;
      } else if (kind < 17) {
        type = "exclude";
        address = loopback(any_router());
      } else if (kind < 18 && !anycast_.empty()) {
        address = anycast_[static_cast<std::size_t>(pick(static_cast<int>(anycast_.size())))];
      } else if (kind < 19) {
        address = "192.0.2.1/32";  // nobody's
      } else {
        type = "strict";
        address = "10.nowhere";
      }
      hops.push_back({i + 1, type, address});
    }
    cp.explicit_path_indexes = std::move(hops);
    return cp;
  }

  // `count` policies between random routers (the pairs given first), `dynamic_percent` of them
  // with a dynamic candidate path, a fifth with an explicit one; a few without headend, a few
  // from a router to itself, a few whose headend reads the first label itself.
  void policies(int count, const std::vector<std::pair<std::string, std::string>>& pairs = {},
                int dynamic_percent = 30) {
    for (int i = 0; i < count; ++i) {
      Request p;
      if (static_cast<std::size_t>(i) < pairs.size()) {
        p.headend = pairs[static_cast<std::size_t>(i)].first;
        p.endpoint = pairs[static_cast<std::size_t>(i)].second;
      } else {
        p.headend = any_router();
        p.endpoint = any_router();
        if (*p.headend == p.endpoint && pick(6) != 0) p.endpoint = any_router();
        if (pick(60) == 0) p.headend.reset();
      }
      const int kind = pick(100);
      if (kind < dynamic_percent) {
        p.candidate_path = dynamic();
      } else if (kind < dynamic_percent + 20 && p.headend) {
        p.candidate_path = explicit_path(*p.headend);
      }
      p.headend_reads_first = pick(12) == 0;
      p.text = p.headend.value_or("(none)") + " to " + p.endpoint;
      if (p.candidate_path) {
        p.text += " " + *p.candidate_path->path_option;
        if (p.candidate_path->explicit_path_indexes) {
          for (const ExplicitPathIndex& h : *p.candidate_path->explicit_path_indexes) {
            p.text += " " + *h.index_type + " " + *h.ip_address;
          }
        }
      }
      if (p.headend_reads_first) p.text += " (headend reads first)";
      map_.policies.push_back(std::move(p));
    }
  }

  // `count` policies whose explicit path goes back and forth a dozen times or more, as a hostile
  // configuration can send it: loose hops alternating a router (now and then an anycast address)
  // and the headend, or strict hops over one of the headend's links and back. Drawn after the
  // other policies, which stay as they were drawn.
  void back_and_forth(int count) {
    const LinkTable& links =
        map_.net.isis() ? map_.net.topology().isis_links : map_.net.topology().ospf_links;
    for (int i = 0; i < count; ++i) {
      Request p;
      const std::string headend = any_router();
      p.headend = headend;
      p.endpoint = any_router();
      CandidatePath cp;
      cp.path_option = "explicit";
      cp.setup_priority = 0;
      if (chance(40)) cp.metric = "te";
      if (chance(10)) cp.multipath_limit = 1;
      std::string type = "loose";
      std::string there = loopback(any_router());
      std::string back = loopback(headend);
      if (!anycast_.empty() && chance(25)) {
        there = anycast_[static_cast<std::size_t>(pick(static_cast<int>(anycast_.size())))];
      }
      auto own = links.find(headend);
      if (chance(30) && own != links.end() && !own->second.empty()) {
        const IgpLink& l =
            own->second[static_cast<std::size_t>(pick(static_cast<int>(own->second.size())))];
        auto far = links.find(l.remote_igp_router_id);
        if (far != links.end()) {
          for (const IgpLink& r : far->second) {
            if (r.remote_igp_router_id != headend) continue;
            type = "strict";
            there = l.ipv4_neighbor_address.value_or("");
            back = r.ipv4_neighbor_address.value_or("");
            break;
          }
        }
      }
      std::vector<ExplicitPathIndex> hops;
      const int n = 9 + pick(24);
      for (int k = 0; k < n; ++k) hops.push_back({k + 1, type, k % 2 == 0 ? there : back});
      cp.explicit_path_indexes = std::move(hops);
      p.candidate_path = std::move(cp);
      p.headend_reads_first = pick(12) == 0;
      p.text = headend + " to " + p.endpoint + " back and forth " + std::to_string(n) + " " + type +
               " " + there + " " + back;
      map_.policies.push_back(std::move(p));
    }
  }

  DrawnMap done(std::string family) {
    map_.family = std::move(family) + (isis_ ? " isis" : " ospf");
    return std::move(map_);
  }

 private:
  std::mt19937& rng_;
  DrawnMap map_;
  bool isis_;
  std::vector<std::string> anycast_;
  i32 next_adj_ = 24000;
};

// Routers on the unit square, each linked to its three nearest; then the component of the first
// is joined to the nearest router outside it until all are one. Metrics grow with the distance,
// so paths take many short hops.
DrawnMap geometric(std::mt19937& rng, bool isis, int n) {
  Drawing d(rng, isis);
  d.zero_cost_percent = 0;  // a zero-cost pair on a long path makes its walk circle
  std::uniform_real_distribution<double> coordinate(0, 1);
  std::vector<std::pair<double, double>> at;
  for (int i = 0; i < n; ++i) {
    d.router(i);
    at.emplace_back(coordinate(rng), coordinate(rng));
  }
  auto dist = [&](int a, int b) {
    const auto [ax, ay] = at[static_cast<std::size_t>(a)];
    const auto [bx, by] = at[static_cast<std::size_t>(b)];
    return std::hypot(ax - bx, ay - by);
  };
  auto id = [&](int i) { return d.router_id(i); };
  std::vector<std::pair<int, int>> linked;
  std::vector<std::vector<int>> neighbours(static_cast<std::size_t>(n));
  auto add = [&](int a, int b) {
    const std::pair<int, int> key = std::minmax(a, b);
    if (std::find(linked.begin(), linked.end(), key) != linked.end()) return;
    linked.push_back(key);
    neighbours[static_cast<std::size_t>(a)].push_back(b);
    neighbours[static_cast<std::size_t>(b)].push_back(a);
    d.connect(id(a), id(b), 1 + static_cast<i32>(dist(a, b) * 100));
  };
  for (int i = 0; i < n; ++i) {
    std::vector<int> others;
    for (int j = 0; j < n; ++j) {
      if (j != i) others.push_back(j);
    }
    std::partial_sort(others.begin(), others.begin() + 3, others.end(),
                      [&](int a, int b) { return dist(i, a) < dist(i, b); });
    for (int k = 0; k < 3; ++k) add(i, others[static_cast<std::size_t>(k)]);
  }
  for (;;) {
    std::vector<bool> joined(static_cast<std::size_t>(n), false);
    std::vector<int> todo = {0};
    joined[0] = true;
    while (!todo.empty()) {
      const int a = todo.back();
      todo.pop_back();
      for (int b : neighbours[static_cast<std::size_t>(a)]) {
        if (!joined[static_cast<std::size_t>(b)]) {
          joined[static_cast<std::size_t>(b)] = true;
          todo.push_back(b);
        }
      }
    }
    std::optional<std::pair<int, int>> nearest;
    for (int a = 0; a < n; ++a) {
      for (int b = 0; b < n; ++b) {
        if (!joined[static_cast<std::size_t>(a)] || joined[static_cast<std::size_t>(b)]) continue;
        if (!nearest || dist(a, b) < dist(nearest->first, nearest->second)) nearest = {a, b};
      }
    }
    if (!nearest) break;
    add(nearest->first, nearest->second);
  }
  d.anycast_groups();
  // The two routers farthest apart first, for the longest path.
  int fa = 0, fb = 1;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (dist(i, j) > dist(fa, fb)) fa = i, fb = j;
    }
  }
  d.policies(40, {{id(fa), id(fb)}, {id(fb), id(fa)}});
  d.back_and_forth(2);
  return d.done("geometric");
}

// A ring of links costing 1 to 3, with chords of up to 12 across it.
DrawnMap ring(std::mt19937& rng, bool isis, int n) {
  Drawing d(rng, isis);
  for (int i = 0; i < n; ++i) d.router(i);
  for (int i = 0; i < n; ++i) d.connect(d.router_id(i), d.router_id((i + 1) % n), 1 + d.pick(3));
  const int chords = n / 5;
  for (int c = 0; c < chords; ++c) {
    const int a = d.pick(n), b = d.pick(n);
    if (a != b) d.connect(d.router_id(a), d.router_id(b), 1 + d.pick(12));
  }
  d.anycast_groups();
  d.policies(40, {{d.router_id(0), d.router_id(n / 2)}});
  d.back_and_forth(6);
  return d.done("ring");
}

enum class GridMetrics {
  kUnit,      // unit IGP metrics, TE ones close to them
  kTeUnit,    // unit TE metrics, drawn IGP ones
  kCorridor,  // unit IGP metrics; TE metrics cheap only along the border and over a bypass
};

// A grid without zero costs or parallel links: between two routers every shortest path is one of
// very many of equal cost. Besides the corners, pairs a quarter to half the side apart each
// way: on a large grid their paths branch far more than 255 times over fewer than 255 routers. With
// TE metrics of their own, mostly dynamic TE paths, which the IGP's paths then rarely follow. In
// the corridor a bypass router links two corners at the IGP cost of the grid between them and
// cheaper on TE: from the first corner the IGP's paths spread over the whole grid, where the
// walk of a comparison gives up.
DrawnMap grid(std::mt19937& rng, bool isis, int w, int h, int policies, GridMetrics metrics) {
  Drawing d(rng, isis);
  d.complete = metrics != GridMetrics::kUnit;
  auto at = [&](int x, int y) { return d.router_id(y * w + x); };
  for (int i = 0; i < w * h; ++i) d.router(i);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
        const int x2 = x + dx, y2 = y + dy;
        if (x2 >= w || y2 >= h) continue;
        if (metrics == GridMetrics::kUnit) {
          d.both(at(x, y), at(x2, y2), 1);
        } else if (metrics == GridMetrics::kTeUnit) {
          d.both(at(x, y), at(x2, y2), 1 + d.pick(4), "", 1);
        } else {
          const bool border =
              (y == y2 && (y == 0 || y == h - 1)) || (x == x2 && (x == 0 || x == w - 1));
          d.both(at(x, y), at(x2, y2), 1, "", border ? 1 : 4);
        }
      }
    }
  }
  if (metrics == GridMetrics::kCorridor) {
    const std::string bypass = d.router(w * h);
    d.both(at(0, 0), bypass, 1, "", 1);
    d.both(bypass, at(w - 1, h - 1), w + h - 3, "", 1);
  }
  d.anycast_groups();
  std::vector<std::pair<std::string, std::string>> pairs = {{at(0, 0), at(w - 1, h - 1)},
                                                            {at(w - 1, 0), at(0, h - 1)}};
  const int span = std::min(w, h) / 2;
  for (int k = 0; k < policies / 2; ++k) {
    const int x = d.pick(w - span), y = d.pick(h - span);
    const int dx = span / 2 + 1 + d.pick(span - span / 2);
    const int dy = span / 2 + 1 + d.pick(span - span / 2);
    pairs.emplace_back(at(x, y), at(x + dx, y + dy));
  }
  const bool te = metrics != GridMetrics::kUnit;
  d.policies(policies, pairs, te ? 80 : 30);
  d.back_and_forth(policies / 5);
  const char* name = metrics == GridMetrics::kUnit     ? "grid "
                     : metrics == GridMetrics::kTeUnit ? "TE grid "
                                                       : "corridor grid ";
  return d.done(name + std::to_string(w) + "x" + std::to_string(h));
}

// `width` lines of `length` routers side by side, each router linked to the next one and to the
// one beside it, every metric 1 and nothing missing: between the corners, every router lies on a
// shortest path.
DrawnMap ladder(std::mt19937& rng, bool isis, int width, int length) {
  Drawing d(rng, isis);
  d.complete = true;
  auto at = [&](int x, int y) { return d.router_id(y * width + x); };
  for (int i = 0; i < width * length; ++i) d.router(i);
  for (int y = 0; y < length; ++y) {
    for (int x = 0; x < width; ++x) {
      if (x + 1 < width) d.both(at(x, y), at(x + 1, y), 1, "", 1);
      if (y + 1 < length) d.both(at(x, y), at(x, y + 1), 1, "", 1);
    }
  }
  const std::string first = at(0, 0), last = at(width - 1, length - 1);
  const std::string other_first = at(width - 1, 0), other_last = at(0, length - 1);
  d.policies(4,
             {{first, last}, {last, first}, {other_first, other_last}, {other_last, other_first}});
  return d.done((width == 1 ? "line of " : "ladder of ") + std::to_string(width * length));
}

// A line of routers, some of them sharing LANs; now and then one LAN behind another.
DrawnMap lans(std::mt19937& rng, bool isis, int n) {
  Drawing d(rng, isis);
  for (int i = 0; i < n; ++i) d.router(i);
  for (int i = 0; i + 1 < n; ++i) d.connect(d.router_id(i), d.router_id(i + 1), 1 + d.pick(4));
  std::vector<std::string> made;
  const int count = 2 + d.pick(4);
  for (int k = 1; k <= count; ++k) {
    std::vector<std::string> members;
    const int size = 2 + d.pick(3);
    for (int i = 0; i < size; ++i) {
      const std::string& id = d.any_router();
      if (std::find(members.begin(), members.end(), id) == members.end()) members.push_back(id);
    }
    if (members.size() >= 2) made.push_back(d.lan(members, k));
  }
  if (made.size() >= 2 && d.chance(50)) d.link_lans(made[0], made[1]);
  d.anycast_groups();
  d.policies(40, {{d.router_id(0), d.router_id(n - 1)}});
  d.back_and_forth(6);
  return d.done("lans");
}

// What a call leaves behind: its result, its log lines and printed lines, and the SPF cache after
// it.
struct CacheRow {
  i32 topology;
  std::string source, protocol, level;
  u32 hits;
  bool held;
  bool operator==(const CacheRow&) const = default;
};
struct CallOutput {
  SidResolution resolution;
  std::vector<std::string> lines;
  std::vector<CacheRow> cache;
};

class Recorder : public LogSink {
 public:
  void log(std::string_view category, std::string_view level, std::string_view text) override {
    lines.push_back(std::string(category) + " " + std::string(level) + " " + std::string(text));
  }
  std::vector<std::string> lines;
};

// Every policy of the map in order, as one run resolves them: one SPF cache, one set of compiled
// views (active for the whole side) and one constrained-run memo.
std::vector<CallOutput> resolve_all(Resolve resolve, const DrawnMap& m, bool debug) {
  CompiledViewCache views;
  SpfCacheTable spf_cache;
  ConstrainedRunMemo constrained_runs;
  std::vector<CallOutput> out;
  for (const Request& p : m.policies) {
    Recorder log;
    const std::optional<HeadendStruct> headend =
        p.headend ? std::optional(m.net.headend(*p.headend)) : std::nullopt;
    CallOutput call;
    // Diagnostics of the searches go to standard output: they are outputs too.
    testing::internal::CaptureStdout();
    call.resolution =
        resolve(headend ? &*headend : nullptr, kTopo, m.net.endpoint(p.endpoint), m.net.db,
                p.candidate_path ? &*p.candidate_path : nullptr, spf_cache, nullptr, nullptr, log,
                debug, &constrained_runs, p.headend_reads_first, kPolicyRecordLimit);
    call.lines = std::move(log.lines);
    const std::string printed = testing::internal::GetCapturedStdout();
    for (std::size_t at = 0; at < printed.size();) {
      const std::size_t end = std::min(printed.find('\n', at), printed.size());
      call.lines.push_back("stdout " + printed.substr(at, end - at));
      at = end + 1;
    }
    for (const auto& [topology, entries] : spf_cache) {
      for (const auto& [source, entry] : entries) {
        call.cache.push_back(
            {topology, source, entry.protocol, entry.level, entry.hits, entry.run != nullptr});
      }
    }
    out.push_back(std::move(call));
  }
  return out;
}

template <class Map>
std::string first_map_difference(const std::string& what, const Map& got, const Map& want) {
  auto g = got.begin();
  auto w = want.begin();
  for (; g != got.end() && w != want.end(); ++g, ++w) {
    if (*g == *w) continue;
    return what + ": built " + testing::PrintToString(*g) + ", reference " +
           testing::PrintToString(*w);
  }
  if (g != got.end()) return what + ": built has more, " + testing::PrintToString(*g);
  if (w != want.end()) return what + ": reference has more, " + testing::PrintToString(*w);
  return what + ": equal";
}

std::string first_difference(const SidResolution& got, const SidResolution& want) {
  const SidDict& a = got.sid_dict;
  const SidDict& b = want.sid_dict;
  auto text = [](const auto& v) { return testing::PrintToString(v); };
  if (a.endpoint != b.endpoint) return "endpoint " + a.endpoint + " / " + b.endpoint;
  if (a.error != b.error) return "error " + text(a.error) + " / " + text(b.error);
  if (a.metric != b.metric) return "metric " + text(a.metric) + " / " + text(b.metric);
  if (a.success != b.success) return "success " + text(a.success) + " / " + text(b.success);
  if (a.sl_structure != b.sl_structure) {
    if (!a.sl_structure || !b.sl_structure) return "SL structure present on one side only";
    return first_map_difference("SL structure", *a.sl_structure, *b.sl_structure);
  }
  if (a.sid_structure != b.sid_structure) {
    if (!a.sid_structure || !b.sid_structure) return "SID structure present on one side only";
    return first_map_difference("SID structure", *a.sid_structure, *b.sid_structure);
  }
  if (a.nexthops != b.nexthops) {
    if (!a.nexthops || !b.nexthops) return "next hops present on one side only";
    return first_map_difference("next hops", a.nexthops->to_map(), b.nexthops->to_map());
  }
  for (std::size_t i = 0; i < std::min(got.walked_links.size(), want.walked_links.size()); ++i) {
    const LinkUsage& x = got.walked_links[i];
    const LinkUsage& y = want.walked_links[i];
    if (!(x == y)) {
      return "walked link " + std::to_string(i) + ": " + x.from + " " + x.route_key + " / " +
             y.from + " " + y.route_key;
    }
  }
  return "walked links: " + std::to_string(got.walked_links.size()) + " / " +
         std::to_string(want.walked_links.size());
}

struct Counts {
  int maps = 0, policies = 0, resolutions = 0;
  long lines = 0, cache_rows = 0;
};

// Resolves the map's policies on both sides, debug on and off; the first mismatch fails.
void compare_sides(const DrawnMap& m, unsigned seed, Counts& counts) {
  ++counts.maps;
  counts.policies += static_cast<int>(m.policies.size());
  for (const bool debug : {true, false}) {
    const std::vector<CallOutput> want =
        resolve_all(&resolution_reference::reference_resolve_sid_structure, m, debug);
    const std::vector<CallOutput> got = resolve_all(&resolve_sid_structure, m, debug);
    for (std::size_t i = 0; i < m.policies.size(); ++i) {
      const std::string where = "seed " + std::to_string(seed) + ", " + m.family + ", debug " +
                                (debug ? "on" : "off") + ", policy " + std::to_string(i) + " (" +
                                m.policies[i].text + ")";
      ++counts.resolutions;
      ASSERT_TRUE(got[i].resolution == want[i].resolution)
          << where << ": " << first_difference(got[i].resolution, want[i].resolution);
      const auto& gl = got[i].lines;
      const auto& wl = want[i].lines;
      for (std::size_t k = 0; k < std::max(gl.size(), wl.size()); ++k) {
        ASSERT_TRUE(k < gl.size() && k < wl.size() && gl[k] == wl[k])
            << where << ": log line " << k
            << "\n  built:     " << (k < gl.size() ? gl[k] : "(none)")
            << "\n  reference: " << (k < wl.size() ? wl[k] : "(none)");
      }
      counts.lines += static_cast<long>(wl.size());
      ASSERT_EQ(got[i].cache.size(), want[i].cache.size()) << where << ": SPF cache entries";
      for (std::size_t k = 0; k < want[i].cache.size(); ++k) {
        const CacheRow& g = got[i].cache[k];
        const CacheRow& w = want[i].cache[k];
        ASSERT_TRUE(g == w) << where << ": SPF cache entry of " << w.source << ": built "
                            << g.source << " " << g.protocol << " " << g.level << " hits " << g.hits
                            << (g.held ? " held" : "") << ", reference " << w.source << " "
                            << w.protocol << " " << w.level << " hits " << w.hits
                            << (w.held ? " held" : "");
      }
      counts.cache_rows += static_cast<long>(want[i].cache.size());
    }
  }
}

// Each family draws one map per seed; `k` is the seed's place in the list.
struct Family {
  std::function<DrawnMap(std::mt19937&, bool isis, int k)> draw;
  std::vector<unsigned> seeds;
};

int below(std::mt19937& rng, int n) { return static_cast<int>(rng() % unsigned(n)); }

std::vector<Family> families() {
  return {
      {[](std::mt19937& rng, bool isis, int) {
         return geometric(rng, isis, 150 + below(rng, 300));
       },
       {1, 2, 3, 4, 5, 6}},
      {[](std::mt19937& rng, bool isis, int) { return ring(rng, isis, 20 + below(rng, 40)); },
       {11, 12, 13, 14}},
      {[](std::mt19937& rng, bool isis, int) {
         return grid(rng, isis, 3 + below(rng, 6), 3 + below(rng, 6), 30, GridMetrics::kUnit);
       },
       {21, 22, 23, 24}},
      {[](std::mt19937& rng, bool isis, int) {
         const int side = 20 + below(rng, 6);
         return grid(rng, isis, side, side, 12, GridMetrics::kUnit);
       },
       {31, 32}},
      {[](std::mt19937& rng, bool isis, int) {
         return grid(rng, isis, 4 + below(rng, 8), 4 + below(rng, 8), 30, GridMetrics::kTeUnit);
       },
       {51, 52, 53, 54}},
      {[](std::mt19937& rng, bool isis, int) {
         const int side = 20 + below(rng, 6);
         return grid(rng, isis, side, side, 12, GridMetrics::kTeUnit);
       },
       {61, 62}},
      {[](std::mt19937& rng, bool isis, int) {
         const int side = 16 + below(rng, 8);
         return grid(rng, isis, side, side, 10, GridMetrics::kCorridor);
       },
       {71, 72}},
      {[](std::mt19937& rng, bool isis, int) { return lans(rng, isis, 8 + below(rng, 16)); },
       {41, 42, 43, 44, 45, 46}},
      // Lines and ladders at the walks' limits: 254 to 256 routers in a line, 254 and 256 in a
      // ladder.
      {[](std::mt19937& rng, bool isis, int k) {
         const std::pair<int, int> shapes[] = {{1, 254}, {1, 255}, {1, 256}, {2, 127}, {2, 128}};
         const auto [width, length] = shapes[k];
         return ladder(rng, isis, width, length);
       },
       {81, 82, 83, 84, 85}},
  };
}

TEST(ResolutionDifferential, SeededMaps) {
  Counts counts;
  for (const Family& f : families()) {
    for (std::size_t k = 0; k < f.seeds.size(); ++k) {
      const unsigned seed = f.seeds[k];
      std::mt19937 rng(seed);
      const DrawnMap m = f.draw(rng, seed % 2 == 0, static_cast<int>(k));
      compare_sides(m, seed, counts);
      if (HasFatalFailure()) return;
    }
  }
  std::printf(
      "resolution differential: %d maps, %d policies, %d resolutions (debug on and off), outputs "
      "compared: %d results, %ld log lines, %ld SPF-cache entries\n",
      counts.maps, counts.policies, counts.resolutions, counts.resolutions, counts.lines,
      counts.cache_rows);
}

// The legs a path kept, as the reference takes them: a loose hop's or the last segment's leg over
// the whole run its segment is made from again (`again`: the path avoided nothing else), or else
// over the run its kept branches give; a strict leg over its link.
std::vector<std::vector<segment_join_reference::Leg>> reference_legs(
    const ExplicitLegs& legs, const Net& net, const HeadendStruct& headend,
    const EndpointDict& endpoint, const CandidatePath& cp, bool again) {
  std::vector<std::vector<segment_join_reference::Leg>> out;
  for (std::size_t s = 0; s < legs.stretch_count(); ++s) {
    auto& stretch = out.emplace_back();
    for (u32 shape : legs.stretch(s)) {
      const LegShape& leg = legs.shape(shape);
      segment_join_reference::Leg r{legs.name(leg.from), legs.name(leg.to), leg.cost, nullptr,
                                    leg.strict};
      if (!leg.strict_leg()) {
        r.run = legs.run(shape);
        if (again) {
          EndpointDict to = endpoint;
          to.endpoint = r.to;
          const std::vector<std::string> none;
          r.run = shortest_path_run(HeadendStruct{r.from, headend.protocol, headend.level}, to,
                                    kTopo, net.db, &cp, none, none, nullptr, nullptr, nullptr);
        }
      }
      stretch.push_back(std::move(r));
    }
  }
  return out;
}

// Explicit paths resolved segment by segment, the paths that go back and forth among them: the
// built join (legs kept with the path, each walked once, lists sharing what they grew from)
// against the reference's (every leg walked where met, over the whole run of its segment, every
// list copied), on the maps above. Where the path avoided nothing besides its hops, the reference
// walks runs made again from scratch; elsewhere the runs the kept branches give.
TEST(ResolutionDifferential, SegmentJoinAgainstReference) {
  int paths = 0, remade = 0, resolved = 0, too_large = 0, repeated = 0;
  for (const Family& f : families()) {
    for (std::size_t k = 0; k < f.seeds.size(); ++k) {
      const unsigned seed = f.seeds[k];
      std::mt19937 rng(seed);
      const DrawnMap m = f.draw(rng, seed % 2 == 0, static_cast<int>(k));
      RunCaches caches;  // the views shared as in a run, so that legs met again share a shape
      for (std::size_t i = 0; i < m.policies.size(); ++i) {
        const Request& p = m.policies[i];
        if (!p.headend || *p.headend == p.endpoint || !p.candidate_path ||
            *p.candidate_path->path_option != "explicit") {
          continue;
        }
        const CandidatePath& cp = *p.candidate_path;
        const std::string where = "seed " + std::to_string(seed) + ", " + m.family + ", policy " +
                                  std::to_string(i) + " (" + p.text + ")";
        const HeadendStruct headend = m.net.headend(*p.headend);
        const EndpointDict endpoint = m.net.endpoint(p.endpoint);
        ExplicitLegs legs;
        SpfResult text;
        testing::internal::CaptureStdout();
        const auto run = explicit_path_run(headend, endpoint, kTopo, m.net.db, &cp, &text, &legs);
        if (!run && !text.distances) {
          testing::internal::GetCapturedStdout();
          continue;
        }
        ++paths;
        bool again = cp.multipath_limit != 1;
        for (const ExplicitPathIndex& h : *cp.explicit_path_indexes)
          again &= h.index_type != "exclude";
        remade += again ? 1 : 0;
        std::size_t met = 0;
        for (std::size_t s = 0; s < legs.stretch_count(); ++s) met += legs.stretch(s).size();
        repeated += met > legs.shape_count() ? 1 : 0;
        NullLogSink log;
        SpfCacheTable built_cache, reference_cache;
        const std::optional<JoinedPath> got =
            resolve_per_segment(headend, kTopo, endpoint, m.net.db, built_cache, cp, legs,
                                p.headend_reads_first, kPolicyRecordLimit, log);
        if (got && got->too_large) {
          // What the reference would take seconds to join, the record limit test covers.
          testing::internal::GetCapturedStdout();
          ++too_large;
          continue;
        }
        const std::optional<JoinedPath> want = segment_join_reference::resolve_per_segment(
            headend, kTopo, endpoint, m.net.db, reference_cache, cp,
            reference_legs(legs, m.net, headend, endpoint, cp, again), p.headend_reads_first, log);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(got.has_value(), want.has_value()) << where;
        if (!got) continue;
        ++resolved;
        ASSERT_EQ(got->sid_lists, want->sid_lists) << where;
        ASSERT_EQ(got->sl_structure, want->sl_structure) << where;
        ASSERT_EQ(got->sid_structure, want->sid_structure) << where;
        ASSERT_EQ(got->nexthops, want->nexthops) << where;
      }
    }
  }
  std::printf(
      "segment join differential: %d explicit paths (%d over runs made again, %d meeting a leg "
      "again), %d resolved alike, %d too large\n",
      paths, remade, repeated, resolved, too_large);
  EXPECT_GT(resolved, 0);
}

}  // namespace
}  // namespace qv::resolution_test
