/*
 * Turns the path to one endpoint into a SidDict. resolve_sid_structure resolves the path, lets a
 * StructureWalk build the SL and SID structures, and checks that the labels forward along the
 * path. Only when that check fails do the mends run, in a fixed order: relabel the first label
 * with the SRGB of the first hops, join an explicit path segment by segment, then walk with the
 * mended rules. Debug lines are held, dropped for any attempt that is not kept, and published
 * once. suggest_anycast_sid goes down the SL structure level by level and writes shared anycast
 * SIDs into the steps.
 */
#include "calc/sid_structure.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "calc/debug_text.h"
#include "calc/forwarding_check.h"
#include "calc/segment_join.h"
#include "calc/sid_path.h"
#include "calc/sid_ranges.h"
#include "calc/sid_walk.h"
#include "path/node_attributes.h"
#include "path/sid_lookups.h"

namespace qv {

namespace {

// suggest_anycast_sid looks no deeper than the walks go.
constexpr std::size_t kAnycastLevelLimit = 255;

SidDict failed_sid_dict(const std::string& endpoint, std::string error, i32 metric) {
  SidDict d;
  d.endpoint = endpoint;
  d.error = std::move(error);
  d.metric = metric;
  return d;
}

}  // namespace

SidResolution resolve_sid_structure(const HeadendStruct* headend, i32 topology_id,
                                    const EndpointDict& endpoint,
                                    const TopologyDatabase& topologies,
                                    const CandidatePath* candidate_path, SpfCacheTable& spf_cache,
                                    const DisjointGroupTable* disjoint_groups,
                                    const MeshDisjointGroupTable* mesh_disjoint_groups,
                                    LogSink& log, bool debug, ConstrainedRunMemo* constrained_runs,
                                    bool headend_reads_first, std::size_t record_limit) {
  const std::string& e = endpoint.endpoint;
  SidResolution out;
  send_debug(
      log, [&] { return fill("Resolving CSPF and nexthops for endpoint {}", {e}); }, debug);
  ResolvedPath path =
      resolve_path(headend, topology_id, endpoint, topologies, candidate_path, spf_cache,
                   disjoint_groups, mesh_disjoint_groups, constrained_runs);
  // A path that is not found fails with the kUnreachable metric, before any walk.
  if (!path.found) {
    // The path step answers all maps or none, so only the first of the three tests can fail.
    send_debug(
        log, [&] { return fill("Endpoint {} - SPF failed (distances not found)", {e}); }, debug);
    out.sid_dict = failed_sid_dict(e, "SPF failed", kUnreachable);
    return out;
  }
  const i32 d = path.distance;
  send_debug(
      log, [&] { return fill("Endpoint {} - resolving SL structure", {e}); }, debug);
  if (!headend) {
    send_debug(
        log, [&] { return fill("Endpoint {} - SID structure failed, no idea why", {e}); }, debug);
    out.sid_dict = failed_sid_dict(e, "Unknown reason", d);
    return out;
  }

  // The walker reads the resolved path, which must stay alive while the walker is used.
  StructureWalk walker(*headend, topology_id, endpoint, topologies, spf_cache, path,
                       headend_reads_first);
  // Lines are held until publish(), so an abandoned attempt can drop its own lines.
  HeldLines lines(log, debug);
  Walked walk = walker.attempt(WalkRules{}, lines);
  std::optional<ForwardingCheck> check;
  // Built on first use, then shared by the forwarding test and by every mend.
  auto checker = [&]() -> ForwardingCheck& {
    if (!check) {
      check.emplace(*headend, topology_id, endpoint, topologies, spf_cache, candidate_path,
                    headend_reads_first);
    }
    return *check;
  };
  // Called only on a walk without an error, whose SID structure is therefore set.
  auto forwards = [&](const Walked& a) { return checker().forwards_all(a.sid, d); };
  std::optional<JoinedPath> joined;  // when the path is taken segment by segment
  if (walk.error || !forwards(walk)) {
    // Only here the mends run: they would change lists that forward as they are. First the
    // headend's first label read in the SRGB of the routers the IGP hands it to; then an explicit
    // path segment by segment, which is what mends its walks; then the mended rules.
    FirstLabelSrgb first_label;
    // When the headend reads the first label itself, first_label stays empty, and
    // relabel_forwarding then returns nothing, skipping the first mend.
    if (!headend_reads_first) {
      first_label = [&](const std::string& node) { return checker().first_hop_srgb(node); };
    }
    std::optional<Walked> mended =
        relabel_forwarding(walker, walk, false, first_label, forwards, lines);
    // The segment join needs an explicit path that has legs and a candidate path.
    if (!mended && path.explicit_path && path.legs && candidate_path) {
      joined =
          resolve_per_segment(*headend, topology_id, endpoint, topologies, spf_cache,
                              *candidate_path, *path.legs, headend_reads_first, record_limit, log);
      // Where the path forks at an anycast hop, a branch may end at another cost: its lists go.
      if (joined && !joined->too_large) {
        // Only lists that forward at distance d are kept; lists marked too large are left as they
        // are.
        joined->sid_lists = checker().forwarding_lists(std::move(joined->sid_lists), d);
      }
      // A join is kept when it is too large or still has lists; otherwise it is discarded, and the
      // mended rules get their turn.
      if (joined && (joined->too_large || !joined->sid_lists.empty())) {
        lines.drop();  // the lines of a walk that was not kept
      } else {
        joined.reset();
      }
    }
    if (!mended && !joined) {
      HeldLines mended_lines(log, debug);
      // The mended walk writes to its own lines, which replace the plain walk's lines only if it
      // succeeds.
      mended = walk_forwarding(walker, true, first_label, forwards, mended_lines);
      if (mended) {
        lines.drop();
        mended_lines.move_to(lines);
      }
    }
    if (mended) {
      walk = std::move(*mended);
    } else if (!joined && !walk.error) {
      // No list that forwards along the path: nothing is published as a success.
      lines.add([&] { return fill("Endpoint {} - SID structure failed, no idea why", {e}); });
      walk.error = "No segment list forwards along the computed path";
    }
  }
  lines.publish();
  // A failure still carries the path's distance as its metric.
  if (!joined && walk.error) {
    out.sid_dict = failed_sid_dict(e, std::move(*walk.error), d);
    return out;
  }

  send_debug(
      log, [&] { return fill("Endpoint {} - successfully built SID structure", {e}); }, debug);
  SidDict& r = out.sid_dict;
  r.endpoint = e;
  if (joined) {
    r.sl_structure = std::move(joined->sl_structure);
    r.sid_structure = std::move(joined->sid_structure);
    // A joined path takes its next hops from the join; a walked path takes them from the walker.
    r.nexthops = NextHopTable(joined->nexthops);
    r.sid_lists = std::move(joined->sid_lists);
    r.lists_too_large = joined->too_large;
  } else {
    r.sl_structure = std::move(walk.sl);
    r.sid_structure = std::move(*walk.sid);
    r.nexthops = walker.stored_next_hops();
  }
  r.metric = d;
  r.success = true;
  // Walked links are copied for a success only.
  out.walked_links = std::move(path.walked_links);
  return out;
}

void suggest_anycast_sid(const std::vector<std::string>& nodes, SlStructure& sl_structure,
                         const std::string& protocol, i32 topology_id,
                         const TopologyDatabase& topologies, const std::string& headend) {
  std::vector<std::string> level = nodes;
  std::set<std::vector<std::string>> examined;
  for (std::size_t depth = 0; depth < kAnycastLevelLimit; ++depth) {
    // A level that was already examined stops the descent, so a cycle of next SID nodes ends; the
    // depth limit bounds it as well.
    if (!examined.insert(level).second) return;
    std::string af = "ipv4";
    std::vector<std::string> next;
    bool seen = false;
    std::optional<i32> base;
    if (!level.empty() && !sl_structure.empty()) {
      for (const std::string& x : level) {
        auto own = sl_structure.find(x);
        if (own == sl_structure.end() || own->second.empty()) continue;
        for (const SlStructureElement& el : own->second) {
          const auto srgb =
              get_node_srgb(label_reader(x, el, headend), protocol, topology_id, topologies);
          // One reader without an SRGB base ends the whole suggestion, this level and all deeper
          // ones.
          if (!srgb.first) return;
          // Base and address family come from the last step read on this level.
          base = srgb.first;
          af = el.af;
          // Distinct next SID nodes are kept in first-seen order; they form the next level.
          if (std::find(next.begin(), next.end(), el.next_sid) == next.end()) {
            next.push_back(el.next_sid);
          }
        }
        seen = true;
      }
    }
    // A single next SID node has nothing to share, so the descent stops there.
    if (next.size() == 1) return;
    const std::optional<PrefixSidSubObject> anycast =
        get_anycast_sid(next, protocol, af, topology_id, topologies);
    if (!anycast) return;
    // Written only when some node had steps and base plus SID fits 20 bits: SID 100 on base 16000
    // gives label 16100.
    if (seen && base && fits_label(i64{anycast->sid_value} + *base)) {
      const PrefixSidSubObject suggested{anycast->af, anycast->sid_value + *base, anycast->prefix};
      for (const std::string& x : level) {
        auto own = sl_structure.find(x);
        if (own == sl_structure.end()) continue;
        // Every step of every node on the level gets the same suggestion.
        for (SlStructureElement& el : own->second) el.suggested_anycast_sid = suggested;
      }
    }
    level = std::move(next);
  }
}

}  // namespace qv
