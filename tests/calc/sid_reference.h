/*
 * Resolves one endpoint's SID dict in stages. It runs CSPF for the headend, walks the predecessor
 * map backward from the endpoint to build an SL structure of prefix- and adjacency-SID steps, then
 * walks that structure forward from the headend to turn each step into a label. Each backward step
 * compares the predecessor's own SPF next hops with the headend's to decide whether a prefix SID
 * suffices. Every attempt logs into a HeldSink, and only the kept attempt's lines are replayed to
 * the caller's log. When the first result fails or `forwards` rejects it, three retries run in
 * order: the same steps relabelled with the first-hop SRGB, a mended walk, and the mended steps
 * relabelled; the first that forwards wins.
 */
#pragma once

// The resolution as first written, kept for differential tests: the path computation's text maps,
// compare_spf_results on every comparison, every walk item counted to 255, the anycast operations
// as plain recursions. It shares the built resolution's label rules (the SRGB of the reading
// router, the index and label ranges). A recursion deeper than any walk could go throws
// TooDeep, so that a test can skip a structure the plain recursion would not leave.
// The mended rules are marked "Mended:" with what they mend.

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "calc/debug_text.h"
#include "calc/sid_ranges.h"
#include "common/log_sink.h"
#include "path/next_hops.h"
#include "path/node_attributes.h"
#include "path/sid_lookups.h"
#include "path/spf.h"
#include "policy/working.h"

namespace qv::reference {

// Empty tag thrown by the two anycast recursions once past depth 1000.
struct TooDeep {};

// Debug lines held until the walk that made them is kept.
class HeldSink : public LogSink {
 public:
  // Copies the three views into strings, since the views need not outlive the call.
  void log(std::string_view category, std::string_view level, std::string_view text) override {
    held_.emplace_back(std::string(category), std::string(level), std::string(text));
  }
  // Replays in arrival order, so held lines read as if they had been logged directly.
  void replay(LogSink& to) const {
    for (const auto& [category, level, text] : held_) to.log(category, level, text);
  }

 private:
  std::vector<std::tuple<std::string, std::string, std::string>> held_;
};

// The check is feasible only when every element is a prefix SID whose label reader has a full SRGB
// equal to the first one's. The distinct next SID nodes then either collapse to one, which
// succeeds, or must share an anycast SID fitting that SRGB; the steps of all those nodes then form
// the next level. A target node without steps fails the check.
inline bool check_anycast_feasibility(
    const std::vector<std::pair<std::string, SlStructureElement>>& elements, const SlStructure& sl,
    const std::string& protocol, i32 topology_id, const TopologyDatabase& db,
    const std::string& headend, int depth = 0) {
  if (depth > 1000) throw TooDeep{};
  std::optional<i32> base, range;
  std::string af = "ipv4";
  std::vector<std::string> sid_nodes;
  for (const auto& [owner, el] : elements) {
    if (el.sid_type != "prefix_sid") return false;
    auto [b, r] = get_node_srgb(label_reader(owner, el, headend), protocol, topology_id, db);
    if (!b || !r) return false;
    // The first element fixes base and range; any later mismatch fails the check.
    if (!base) {
      base = b;
      range = r;
    } else if (*b != *base || *r != *range) {
      return false;
    }
    af = el.af;
    if (std::find(sid_nodes.begin(), sid_nodes.end(), el.next_sid) == sid_nodes.end()) {
      sid_nodes.push_back(el.next_sid);
    }
  }
  if (sid_nodes.size() == 1) return true;
  auto anycast = get_anycast_sid(sid_nodes, protocol, af, topology_id, db);
  if (!anycast) return false;
  // base is set only when some element was read, hence the emptiness guard.
  if (!elements.empty() && !fits_srgb(anycast->sid_value, *base, *range)) return false;
  std::vector<std::pair<std::string, SlStructureElement>> next;
  for (const std::string& s : sid_nodes) {
    auto it = sl.find(s);
    if (it == sl.end()) return false;
    for (const SlStructureElement& el : it->second) next.emplace_back(s, el);
  }
  // Depth grows by one per level, so targets that never collapse to one node end in TooDeep at
  // depth 1001.
  return reference::check_anycast_feasibility(next, sl, protocol, topology_id, db, headend,
                                              depth + 1);
}

// Walks the same levels as the check, starting from `nodes`. When the current nodes' steps lead to
// two or more distinct nodes sharing an anycast SID, each of those steps gets that SID as a ready
// label, base plus index (index 41 on base 16000 gives 16041). The recursion then continues on the
// targets whether or not a label was written.
inline void suggest_anycast_sid(const std::vector<std::string>& nodes, SlStructure& sl,
                                const std::string& protocol, i32 topology_id,
                                const TopologyDatabase& db, const std::string& headend,
                                int depth = 0) {
  if (depth > 1000) throw TooDeep{};
  std::string af = "ipv4";
  std::vector<std::string> next;
  bool seen = false;
  std::optional<i32> base;
  if (!nodes.empty() && !sl.empty()) {
    for (const std::string& x : nodes) {
      auto it = sl.find(x);
      if (it == sl.end() || it->second.empty()) continue;
      for (const SlStructureElement& e : it->second) {
        auto srgb = get_node_srgb(label_reader(x, e, headend), protocol, topology_id, db);
        // One reader without an SRGB base abandons this and every deeper level; labels written at
        // shallower levels stay.
        if (!srgb.first) return;
        base = srgb.first;
        af = e.af;
        if (std::find(next.begin(), next.end(), e.next_sid) == next.end()) {
          next.push_back(e.next_sid);
        }
      }
      seen = true;
    }
  }
  if (next.size() == 1) return;
  auto anycast = get_anycast_sid(next, protocol, af, topology_id, db);
  if (!anycast) return;
  // The base is the last step's reader's, and only the overall label range is checked. `seen` is
  // false when no current node had steps, and then nothing is written.
  if (seen && fits_label(i64{anycast->sid_value} + *base)) {
    for (const std::string& x : nodes) {
      auto it = sl.find(x);
      if (it == sl.end()) continue;
      for (SlStructureElement& e : it->second) {
        e.suggested_anycast_sid =
            PrefixSidSubObject{anycast->af, anycast->sid_value + *base, anycast->prefix};
      }
    }
  }
  reference::suggest_anycast_sid(next, sl, protocol, topology_id, db, headend, depth + 1);
}

// Reruns SPF from `node` towards the endpoint of `endpoint`, then walks breadth-first from `node`
// over the stored next hops and requires the fresh hops to match at each visited node. A node
// whose hops differ still passes when the fresh hops are exactly its stored hops that lead
// straight to the target. True means traffic from `node` towards that endpoint follows the stored
// paths.
inline bool compare_spf_results(const std::string& node, i32 topology_id,
                                const HeadendStruct& headend, const EndpointDict& endpoint,
                                const TopologyDatabase& db, SpfCacheTable* spf_cache,
                                const NexthopMap& stored) {
  const HeadendStruct from{node, headend.protocol, headend.level};
  // No candidate path is passed, so this is a plain IGP run from `node`, made with the cache
  // handed in.
  DistancesPrevNexthops r = get_distances_prev_nexthops(&from, topology_id, endpoint, db, nullptr,
                                                        spf_cache, nullptr, nullptr);
  if (!r.nexthops) {
    // Mended: a run that finds no path answers "not equal" (was true); a walk cut at its limit
    // still answers true.
    SpfResult plain =
        shortest_path(from, endpoint, topology_id, db, nullptr, {}, {}, nullptr, nullptr, nullptr);
    // Without distances, or with the endpoint missing or at kUnreachable, there is no path and the
    // answer is false.
    if (!plain.distances) return false;
    auto d = plain.distances->find(endpoint.endpoint);
    return d != plain.distances->end() && d->second != kUnreachable;
  }
  const NexthopMap& fresh = *r.nexthops;
  const std::string& target = endpoint.endpoint;
  std::deque<std::string> queue{node};
  std::vector<std::string> seen{node};
  while (!queue.empty()) {
    const std::string n = queue.front();
    queue.pop_front();
    // The target ends a branch, and a node missing from either map fails the comparison.
    if (n == target) continue;
    if (!fresh.count(n) || !stored.count(n)) return false;
    // Matching maps queue each next node once, tracked by `seen`.
    if (stored.at(n) == fresh.at(n)) {
      for (const auto& [key, next] : stored.at(n)) {
        if (std::find(seen.begin(), seen.end(), next) == seen.end()) {
          seen.push_back(next);
          queue.push_back(next);
        }
      }
      continue;
    }
    // Only the stored hops going straight to the target are compared; a match accepts this node
    // without queueing anything past it.
    std::map<std::string, std::string> direct;
    for (const auto& [key, next] : stored.at(n)) {
      if (next == target) direct.emplace(key, next);
    }
    // Mended: every queued equal-cost branch must agree (was: answer here).
    if (direct != fresh.at(n)) return false;
  }
  return true;
}

// `forwards` judges whether a built SidDict forwards along the computed path. `first_walk_limited`
// is written only when the retries run, and tells whether the first walk ended on a TTL error.
// `first_label_srgb` supplies the first label's SRGB in the retries.
inline SidDict resolve_sid_structure(
    const HeadendStruct* headend, i32 topology_id, const EndpointDict& endpoint,
    const TopologyDatabase& db, const CandidatePath* cp, SpfCacheTable& spf_cache, LogSink& log,
    bool debug, const std::function<bool(const SidDict&)>& forwards,
    bool headend_reads_first = false, bool* first_walk_limited = nullptr,
    const std::function<std::optional<std::pair<i32, i32>>(const std::string&)>& first_label_srgb =
        nullptr) {
  const std::string& E = endpoint.endpoint;
  auto say = [&](std::string_view pattern, std::initializer_list<std::string_view> args) {
    send_debug(
        log, [&] { return fill(pattern, args); }, debug);
  };
  // Failures carry the endpoint, the error and a metric: kUnreachable before a distance is known,
  // the distance after.
  auto fail = [&](std::string error, i32 metric) {
    SidDict d;
    d.endpoint = E;
    d.error = std::move(error);
    d.metric = metric;
    return d;
  };
  say("Resolving CSPF and nexthops for endpoint {}", {E});
  // The candidate path takes part in this run only; the per-node comparisons later use plain IGP
  // runs.
  DistancesPrevNexthops r = get_distances_prev_nexthops(headend, topology_id, endpoint, db, cp,
                                                        &spf_cache, nullptr, nullptr);
  if (!r.distances) {
    say("Endpoint {} - SPF failed (distances not found)", {E});
    return fail("SPF failed", kUnreachable);
  }
  auto dist = r.distances->find(E);
  if (dist == r.distances->end()) {
    say("Endpoint {} - SPF failed (endpoint not found in distances)", {E});
    return fail("SPF failed", kUnreachable);
  }
  if (dist->second == kUnreachable) {
    say("Endpoint {} - SPF failed (distance_to_endpoint == i32::MAX)", {E});
    return fail("SPF failed", kUnreachable);
  }
  const i32 d = dist->second;
  say("Endpoint {} - resolving SL structure", {E});
  // A null headend is only caught here, after the SPF run.
  if (!r.prev || !r.nexthops || !headend) {
    say("Endpoint {} - SID structure failed, no idea why", {E});
    return fail("Unknown reason", d);
  }
  const PrevMap& prev = *r.prev;
  const NexthopMap& nexthops = *r.nexthops;
  const std::string& protocol = headend->protocol;
  // Mended: a later piece's headend reads its first label itself (was: its first hop).
  const std::string reading_head = headend_reads_first ? std::string() : headend->node_id;

  // An SL structure as the backward walk leaves it, with the steps case A2 set aside.
  struct Built {
    // Steps per node, each leading to its next SID node by a prefix or an adjacency SID.
    SlStructure sl;
    // Steps removed because a prefix SID to the anchor covered them; encode restores them if the
    // forward walk still reaches their node.
    SlStructure set_aside;
  };
  using FirstLabel = std::function<std::optional<std::pair<i32, i32>>(const std::string&)>;

  // The forward walk over a built SL structure.
  auto encode = [&](Built built, const FirstLabel* first_label, LogSink& walk_log) -> SidDict {
    auto line = [&](std::string_view pattern, std::initializer_list<std::string_view> args) {
      send_debug(
          walk_log, [&] { return fill(pattern, args); }, debug);
    };
    SlStructure& sl = built.sl;
    SlStructure& set_aside = built.set_aside;
    int counter = 0;
    line("Endpoint {} - resolving SID structure", {E});
    SidStructure sid;
    // Breadth-first from the headend: each dequeued node's steps become sub-objects under
    // sid[node][next SID node], and any next SID node other than the endpoint is queued again each
    // time a step names it.
    std::deque<std::string> nodes{headend->node_id};
    while (!nodes.empty()) {
      const std::string N = nodes.front();
      nodes.pop_front();
      line("Endpoint {} - resolving SID structure, current_node {}", {E, N});
      // Mended: a node whose steps case A2 removed gets them back when the walk reaches it.
      if (!sl.count(N) && set_aside.count(N)) {
        sl[N] = set_aside[N];
        set_aside.erase(N);
      }
      // A node reached without steps, kept or set aside, fails the whole structure.
      if (!sl.count(N)) {
        line("Endpoint {} - SID structure corrupted on node {}", {E, N});
        return fail(fill("SL structure corrupted on node {}", {N}), d);
      }
      auto& targets = sid[N];
      // Two or more steps from one node are first tried as one anycast label; a suggested label
      // then takes precedence below.
      if (sl[N].size() >= 2) {
        line("Endpoint {} - checking anycast feasibility in SID structure, current_node {}",
             {E, N});
        std::vector<std::pair<std::string, SlStructureElement>> level;
        for (const auto& x : sl[N]) level.emplace_back(N, x);
        if (reference::check_anycast_feasibility(level, sl, protocol, topology_id, db,
                                                 reading_head)) {
          line("Endpoint {}, current_node {} - suggesting anycast SID", {E, N});
          reference::suggest_anycast_sid({N}, sl, protocol, topology_id, db, reading_head);
        }
      }
      // Sub-objects are deduplicated per target, but the target is queued on every call.
      auto record = [&](const std::string& K, SidSubObject s) {
        auto& list = targets[K];
        if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
        if (K != E) nodes.push_back(K);
      };
      for (const SlStructureElement& T : sl[N]) {
        const std::string& S = T.next_sid;
        // A suggested anycast label already includes the base, so it is used unchanged.
        if (T.suggested_anycast_sid) {
          record(S, SidSubObject{*T.suggested_anycast_sid});
        } else if (T.sid_type == "prefix_sid") {
          line("Endpoint {}, next SID node {} - resolving prefix SID", {E, S});
          auto [base, range] =
              get_node_srgb(label_reader(N, T, reading_head), protocol, topology_id, db);
          // Mended (first label): the headend's first label in the SRGB of the routers the IGP
          // hands it to, where they share one (was: the step's next node's).
          if (first_label && N == reading_head) {
            if (const auto read = (*first_label)(S)) {
              base = read->first;
              range = read->second;
            }
          }
          // A missing base or range, even after the override, fails the structure.
          if (!base || !range) {
            line("Endpoint {} - unable to get SRGB for node {}", {E, N});
            return fail(fill("Unable to get SRGB base/range for node {}", {N}), d);
          }
          line("Endpoint {}, current_node {} - SRGB base {}, range {}",
               {E, N, std::to_string(*base), std::to_string(*range)});
          // When every step of S is an adjacency step whose global adjacency SID fits this SRGB,
          // no prefix SID to S is used. S's links are labelled directly, base plus global index
          // (index 7 on base 16000 gives 16007), and recorded under each step's next SID node.
          bool global = false;
          if (sl.count(S)) {
            line("Endpoint {}, next SID node {} - checking if possible to use global adj SID",
                 {E, S});
            global = std::all_of(sl[S].begin(), sl[S].end(), [&](const SlStructureElement& F) {
              if (F.sid_type != "adj_sid") return false;
              auto g = get_adj_sid(S, protocol, F.af, F.link_route_key, F.lan_segment, true,
                                   F.next_node, topology_id, db);
              return g && fits_srgb(g->sid_value, *base, *range);
            });
          }
          if (global) {
            line("Endpoint {}, next SID node {} - will use global adj SID", {E, S});
            for (const SlStructureElement& F : sl[S]) {
              line("Endpoint {}, next SID node {} - getting global adj SID for {}",
                   {E, S, F.next_node});
              auto g = get_adj_sid(S, protocol, F.af, F.link_route_key, F.lan_segment, true,
                                   F.next_node, topology_id, db);
              if (!g) continue;
              g->sid_value += *base;
              line("Endpoint {}, next SID node {}, global adj SID {} ",
                   {E, F.next_sid, std::to_string(g->sid_value)});
              record(F.next_sid, SidSubObject{*g});
            }
            continue;
          }
          auto p = get_prefix_sid(S, protocol, T.af, topology_id, db);
          if (!p) {
            line("Endpoint {} - unable to get prefix SID for node {}", {E, S});
            return fail(fill("Unable to get Prefix SID for node {}", {S}), d);
          }
          line("Endpoint {}, next SID node {} - prefix SID {}",
               {E, S, std::to_string(p->first.sid_value)});
          // The index must lie within N's SRGB, and the label is base plus index: index 65 on base
          // 16000 gives 16065.
          if (!fits_srgb(p->first.sid_value, *base, *range)) {
            line("Endpoint {} - prefix SID for node {} exceeds SRGB for node {}", {E, S, N});
            return fail(fill("Prefix SID for node {} exceeds SRGB for node {}", {S, N}), d);
          }
          PrefixSidSubObject ps = p->first;
          ps.sid_value += *base;
          record(S, SidSubObject{ps});
        } else {
          line("Endpoint {}, next SID node {} - resolving adj SID", {E, S});
          // The adjacency label is taken as read at N, with no base added.
          auto a = get_adj_sid(N, protocol, T.af, T.link_route_key, T.lan_segment, false,
                               T.next_node, topology_id, db);
          if (!a) {
            line("Endpoint {} - unable to get adj SID for next SID node {}", {E, S});
            return fail("Unable to get Adj SID for link " + optional_text_form(T.link_route_key),
                        d);
          }
          line("Endpoint {}, next SID node {}, adj SID {} ", {E, S, std::to_string(a->sid_value)});
          record(S, SidSubObject{*a});
        }
      }
      // The counter counts dequeued nodes, so the 255th one fails the structure even if the queue
      // is empty by then.
      if (++counter == 255) {
        line("Endpoint {} - TTL exceeded when building SID structure", {E});
        return fail("TTL exceeded when building SID structure", d);
      }
    }
    SidDict out;
    out.endpoint = E;
    out.sl_structure = std::move(sl);
    out.sid_structure = std::move(sid);
    // The next hops are those of the headend's run, not of the per-node comparison runs.
    out.nexthops = *r.nexthops;
    out.metric = d;
    out.success = true;
    return out;
  };

  // One walk of both structures; `mended` turns on the rules that only run when the plain
  // walk fails or its lists do not forward. `built_out` receives the SL structure when built.
  auto walk = [&](bool mended, LogSink& walk_log, std::optional<Built>* built_out) -> SidDict {
    auto line = [&](std::string_view pattern, std::initializer_list<std::string_view> args) {
      send_debug(
          walk_log, [&] { return fill(pattern, args); }, debug);
    };

    // An item holds a node V reached backward, the anchor `a` where the segment from V ends, and
    // `r`, whether V's predecessor needs a SID of its own towards that anchor.
    struct Item {
      std::string v;
      EndpointDict a;
      bool r;
    };
    SlStructure sl;
    SlStructure set_aside;
    std::vector<std::string> pass_through;
    // The endpoint starts as its own anchor, with a SID required.
    std::deque<Item> queue{{E, endpoint, true}};
    int counter = 0;
    auto append = [&](const std::string& p, SlStructureElement el) {
      auto& list = sl[p];
      if (std::find(list.begin(), list.end(), el) == list.end()) list.push_back(el);
    };
    while (!queue.empty()) {
      Item it = queue.front();
      queue.pop_front();
      const std::string& V = it.v;
      line("Endpoint {} SL structure: current_node {}, last_anchored_node {}, sid_required {}",
           {E, V, it.a.endpoint, it.r ? "true" : "false"});
      auto entry = prev.find(V);
      if (entry != prev.end()) {
        for (const auto& [P0, L0] : entry->second) {
          line("Endpoint {} SL structure: previous_node {}, next_link {}", {E, P0, L0.route_key});
          // A predecessor without next hops lies off the headend's forwarding graph and is
          // skipped.
          if (!nexthops.count(P0)) continue;
          // A pseudonode is recognised by its id alone: an IS-IS id of two or more characters not
          // ending in "00", or an OSPF id containing 'd'.
          const bool pseudo = protocol == "isis"
                                  ? (P0.size() >= 2 && P0.substr(P0.size() - 2) != "00")
                                  : P0.find('d') != std::string::npos;
          std::string P = P0;
          IgpLink L = L0;
          bool lan = false;
          auto p0_entry = prev.find(P0);
          // For a pseudonode, the step moves to a router before the LAN and is marked as a LAN
          // segment.
          if (pseudo && p0_entry != prev.end() && !p0_entry->second.empty()) {
            // Mended: the first predecessor whose next hops lead into the LAN (was: the first).
            auto router =
                std::find_if(p0_entry->second.begin(), p0_entry->second.end(), [&](const auto& q) {
                  auto hops = nexthops.find(q.first);
                  if (hops == nexthops.end()) return false;
                  for (const auto& [key, next] : hops->second) {
                    if (next == P0) return true;
                  }
                  return false;
                });
            // When no predecessor's next hops lead into the LAN, the first predecessor is used.
            if (router == p0_entry->second.end()) router = p0_entry->second.begin();
            P = router->first;
            L = router->second;
            lan = true;
            // Mended (fallback): a LAN behind a LAN is crossed whole, back to a router.
            for (int hops = 0; mended && hops < 255; ++hops) {
              const bool also = protocol == "isis"
                                    ? (P.size() >= 2 && P.substr(P.size() - 2) != "00")
                                    : P.find('d') != std::string::npos;
              auto further = prev.find(P);
              if (!also || further == prev.end() || further->second.empty()) break;
              auto next =
                  std::find_if(further->second.begin(), further->second.end(), [&](const auto& q) {
                    auto hops_of = nexthops.find(q.first);
                    if (hops_of == nexthops.end()) return false;
                    for (const auto& [key, nn] : hops_of->second) {
                      if (nn == P) return true;
                    }
                    return false;
                  });
              if (next == further->second.end()) next = further->second.begin();
              const std::string now = next->first;
              L = next->second;
              P = now;
            }
          }
          // True when P's own shortest path towards the anchor follows the headend's next hops, so
          // a prefix SID to the anchor sent from P forwards as computed.
          const bool match = reference::compare_spf_results(P, topology_id, *headend, it.a, db,
                                                            &spf_cache, nexthops);
          // `moved` makes V the anchor for the cases below that place a step to V itself.
          EndpointDict moved = it.a;
          moved.endpoint = V;
          auto el = [&](const std::string& nn, const std::string& ns, bool adj) {
            SlStructureElement x;
            x.af = endpoint.af;
            x.lan_segment = lan;
            if (adj) x.link_route_key = L.route_key;
            x.next_node = nn;
            x.next_sid = ns;
            x.sid_type = adj ? "adj_sid" : "prefix_sid";
            return x;
          };
          // P agrees and a SID is required: P gets a prefix SID to the anchor through V, so V's
          // own steps are removed and kept aside. The walk goes on from P with the same anchor and
          // no SID required.
          if (match && it.r) {
            line("Endpoint {} SL structure: SPF successful, SID required", {E});
            if (V == it.a.endpoint) {
              line("Endpoint {} SL structure: request prefix SID to {}, next_node {}", {E, V, V});
              append(P, el(V, V, false));
            } else {
              line("Endpoint {} SL structure: request prefix SID to {}, next_node {}",
                   {E, it.a.endpoint, V});
              append(P, el(V, it.a.endpoint, false));
              // Mended: the removed steps are kept aside for a branch that still steps to V.
              for (const SlStructureElement& x : sl[V]) {
                if (std::find(set_aside[V].begin(), set_aside[V].end(), x) == set_aside[V].end()) {
                  set_aside[V].push_back(x);
                }
              }
              if (set_aside[V].empty()) set_aside.erase(V);
              sl.erase(V);
            }
            queue.push_back({P, it.a, false});
          } else if (match &&
                     // Mended (fallback): only steps towards the anchor are taken over.
                     !(mended && sl.count(V) &&
                       std::none_of(sl[V].begin(), sl[V].end(), [&](const SlStructureElement& x) {
                         return x.next_sid == it.a.endpoint;
                       }))) {
            // P agrees and no SID is required: V gets no label of its own, so its steps are copied
            // to P with V as next node, and V is listed for removal. When V has no steps nothing
            // is queued, and this branch ends.
            line("Endpoint {} SL structure: SPF successful, SID not required", {E});
            if (sl.count(V)) {
              std::vector<SlStructureElement> copy;
              for (const auto& x : sl[V]) {
                if (mended && x.next_sid != it.a.endpoint) continue;  // Mended (fallback)
                copy.push_back(x);
                copy.back().next_node = V;
              }
              sl[P] = copy;
              if (std::find(pass_through.begin(), pass_through.end(), V) == pass_through.end()) {
                pass_through.push_back(V);
              }
              queue.push_back({P, it.a, false});
            }
          } else if (it.r) {
            // P disagrees and a SID is required: an adjacency SID leads from P to V, and V becomes
            // the anchor.
            line("Endpoint {} SL structure: SPF failed, SID required", {E});
            line("Endpoint {} SL structure: request adj SID to {}, next_node {}", {E, V, V});
            append(P, el(V, V, true));
            queue.push_back({P, moved, true});
          } else {
            // P disagrees and no SID is required: P is compared again with V as the anchor, taking
            // a prefix SID to V when that agrees and an adjacency SID otherwise.
            line("Endpoint {} SL structure: SPF failed, SID not required", {E});
            if (reference::compare_spf_results(P, topology_id, *headend, moved, db, &spf_cache,
                                               nexthops)) {
              line("Endpoint {} SL structure: 2nd SPF successful", {E});
              line("Endpoint {} SL structure: request prefix SID to {}, next_node {}", {E, V, V});
              append(P, el(V, V, false));
            } else {
              line("Endpoint {} SL structure: 2nd SPF failed", {E});
              line("Endpoint {} SL structure: request adj SID to {}, next_node {}", {E, V, V});
              append(P, el(V, V, true));
            }
            queue.push_back({P, moved, false});
          }
        }
      }
      // The counter counts dequeued items, so the 255th item fails the structure whether or not
      // branches remain.
      if (++counter == 255) {
        line("Endpoint {} - TTL exceeded when building SL structure", {E});
        return fail("TTL exceeded when building SL structure", d);
      }
    }
    // Keeps a pass-through node another step ends at; removing it fails correct equal-cost paths.
    std::vector<std::string> gone = pass_through;
    // Repeats until stable, since a node taken off the removal list keeps its steps, and those may
    // name further pass-through nodes.
    for (bool changed = true; changed;) {
      changed = false;
      for (const auto& [n, list] : sl) {
        if (std::find(gone.begin(), gone.end(), n) != gone.end()) continue;
        for (const SlStructureElement& x : list) {
          auto named = std::find(gone.begin(), gone.end(), x.next_sid);
          if (named != gone.end()) {
            gone.erase(named);
            changed = true;
          }
        }
      }
    }
    for (const std::string& n : gone) sl.erase(n);

    // built_out gets a copy before encode consumes the structure, so the relabelling retries can
    // reuse the steps.
    Built built{std::move(sl), std::move(set_aside)};
    if (built_out) *built_out = built;
    return encode(std::move(built), nullptr, walk_log);
  };
  HeldSink first_lines;
  std::optional<Built> built;
  SidDict chosen = walk(false, first_lines, &built);
  // Only the sinks in `published` reach the caller's log, each replayed in turn at the end.
  std::vector<const HeldSink*> published{&first_lines};
  HeldSink label_lines, mended_lines, mended_label_lines;
  // The first-label retries run only when a reader is given and the headend does not read its
  // first label itself.
  const FirstLabel* first_label =
      first_label_srgb && !headend_reads_first ? &first_label_srgb : nullptr;
  if (!chosen.success || !forwards(chosen)) {
    // A TTL error from either the SL walk or the SID walk counts as limited.
    if (first_walk_limited)
      *first_walk_limited = chosen.error && chosen.error->rfind("TTL", 0) == 0;
    // Mended (first label): the same steps again, the headend's first label read where the IGP
    // hands it to.
    SidDict relabelled;
    if (first_label && built) relabelled = encode(*built, first_label, label_lines);
    std::optional<Built> mended_built;
    // A relabelled result keeps the first walk's lines and adds its own.
    if (relabelled.success && forwards(relabelled)) {
      chosen = std::move(relabelled);
      published.push_back(&label_lines);
    } else if (SidDict mended = walk(true, mended_lines, &mended_built);
               mended.success && forwards(mended)) {
      chosen = std::move(mended);
      // A mended result replaces the first walk's lines entirely.
      published = {&mended_lines};
    } else if (SidDict both = first_label && mended_built
                                  ? encode(*mended_built, first_label, mended_label_lines)
                                  : SidDict{};
               both.success && forwards(both)) {
      chosen = std::move(both);
      published = {&mended_lines, &mended_label_lines};
    } else if (chosen.success) {
      // Mended: a structure whose lists do not forward is no success.
      first_lines.replay(log);
      say("Endpoint {} - SID structure failed, no idea why", {E});
      // The failure keeps the distance as its metric, and only the first walk's lines were
      // replayed.
      return fail("No segment list forwards along the computed path", d);
    }
  }
  // Also reached when the first walk failed and no retry forwarded; the first walk's failure is
  // then returned with its own lines.
  for (const HeldSink* lines : published) lines->replay(log);
  if (chosen.success) say("Endpoint {} - successfully built SID structure", {E});
  return chosen;
}

}  // namespace qv::reference
