/*
 * Turns the pieces of a multi-topology explicit path into one computed path, resolving the pieces
 * in order and joining their labels onto the segment lists carried in a Road. A BGP egress piece
 * adds its EPE label as an adjacency SID. A piece with one headend and one endpoint gets full
 * segment lists from its SID structure. Any other piece adds a single label, the endpoints'
 * anycast prefix SID or a fallback SID, after checking that each headend's SID structure is at
 * most one prefix-SID step. A failure marks the candidate path failed with a reason and returns no
 * path; the policy's chunks, endpoint and aggregate metric are written only when every piece
 * resolves.
 */
#include "calc/path_chunks.h"

#include <algorithm>
#include <utility>

#include "calc/candidate_path_lines.h"
#include "calc/multi_topology_discovery.h"
#include "calc/record_limit.h"
#include "calc/segment_lists.h"
#include "calc/sid_dict.h"
#include "path/node_attributes.h"
#include "path/sid_lookups.h"

namespace qv {

namespace {

// The largest value a 20-bit MPLS label can hold.
constexpr i64 kMaxLabel = 1048575;

// One piece's path computations take the candidate path with the piece's explicit hops.
CandidatePath piece_constraints(const CandidatePath& cp, const EpChunk& piece) {
  // A copy, so the candidate path keeps its full hop list while each piece's computation sees only
  // its own hops.
  CandidatePath copy = cp;
  copy.explicit_path_indexes = piece.explicit_path_indexes;
  return copy;
}

PathChunk chunk_of(const EpChunk& piece) {
  // Only the fields every kind of piece shares; callers fill in the endpoint, metric and maps.
  PathChunk chunk;
  chunk.topology_id = piece.topology_id;
  chunk.protocol = piece.protocol;
  chunk.headend_list = piece.headend_list;
  return chunk;
}

std::string quoted_list(const std::vector<std::string>& values) {
  // E.g. {"a", "b"} gives ["a", "b"]; quotes inside values are not escaped.
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + values[i] + "\"";
  }
  return out + "]";
}

// The running state of one candidate path's road through its pieces.
struct Road {
  // Every segment list so far, empty until the first piece adds labels.
  std::vector<SidList> lists;
  std::vector<PathChunk> chunks;
  // Sum of the piece metrics, added with saturation.
  i64 metric = 0;
  // Collects headend SIDs and usages as pieces resolve; its sid_lists are filled only at the end.
  ComputedPath path;
};

void append_to_every_list(Road& road, const SidSubObject& sid) {
  // With no lists yet, one empty list is started, so the SID becomes a one-label list; otherwise
  // each list gets the label at its end and all stay in step.
  if (road.lists.empty()) road.lists.emplace_back();
  for (SidList& list : road.lists) list.push_back(sid);
}

bool bgp_piece(CandidatePathRun& run, CandidatePath& cp, const EpChunk& piece, Road& road) {
  // The caller has checked that endpoint_list is not empty. This always succeeds: an egress
  // candidate without an EPE label or peer address adds a chunk but no label.
  PathChunk chunk = chunk_of(piece);
  chunk.epe_topology = true;
  chunk.endpoint_dict = piece.endpoint_list.front();
  chunk.epe_endpoint = piece.epe_endpoint;
  cp_line(run, cp, "Policy {}: explicit candidate path {} - current chunk is using BGP");
  const EndpointDict& e = chunk.endpoint_dict;
  if (e.epe_label && e.egress_peer) {
    // Without a recorded local address, the unspecified address of the family is used.
    const std::string local = e.egress_local_ip ? *e.egress_local_ip
                              : e.af == "ipv6"  ? std::string("::")
                                                : std::string("0.0.0.0");
    cp_line(run, cp,
            "Policy {}: explicit candidate path {} - found EPE label {}, local_ip {}, remote_ip {}",
            std::to_string(*e.epe_label), local, *e.egress_peer);
    append_to_every_list(road,
                         SidSubObject{AdjSidSubObject{e.af, *e.epe_label, local, *e.egress_peer}});
  }
  road.chunks.push_back(std::move(chunk));
  return true;
}

bool single_piece(CandidatePathRun& run, CandidatePath& cp, const EpChunk& piece, Road& road,
                  bool first_piece) {
  cp_line(run, cp, "Policy {}: explicit candidate path {} - resolving non-anycast path chunk");
  const HeadendStruct headend{piece.headend_list.front(), piece.protocol, piece.level};
  cp_line(run, cp,
          "Policy {}: explicit candidate path {} - current chunk is using protocol {}, level {}, "
          "topology_id {}",
          piece.protocol, piece.level, std::to_string(piece.topology_id));
  cp_line(run, cp, "Policy {}: explicit candidate path {} - resolving SID structure");
  const CandidatePath constraints = piece_constraints(cp, piece);
  CalcContext& ctx = run.ctx;
  // The flag passed near the end is true for every piece after the first.
  SidDictChoice choice = get_sid_dict(
      &headend, piece.topology_id, piece.endpoint_list, ctx.topology_database, &constraints,
      ctx.spf_cache, &ctx.disjoint_groups, &ctx.mesh_disjoint_groups, ctx.log, run.debug,
      &ctx.caches.constrained_runs, !first_piece, ctx.record_limit);
  if (!choice.sid_dict || !choice.endpoint) {
    cp_line(run, cp,
            "Policy {}: explicit candidate path {} failed - Unable to resolve segment list");
    fail_candidate_path(cp, "Error when resolving segment list");
    return false;
  }
  SidDict& dict = *choice.sid_dict;
  if (!dict.success) {
    cp_line(run, cp, "Policy {}: explicit candidate path {} - failed to resolve SID structure");
    fail_candidate_path(cp, dict.error);
    return false;
  }
  // Added before the later checks; a failure after this drops the whole road anyway.
  road.metric = add_saturating(road.metric, dict.metric);
  PathChunk chunk = chunk_of(piece);
  chunk.mt_id = choice.endpoint->mt_id;
  chunk.metric = dict.metric;
  if (dict.nexthops) chunk.nexthops = *dict.nexthops;
  if (dict.sl_structure) chunk.sl_structure = *dict.sl_structure;
  chunk.endpoint_dict = *choice.endpoint;
  road.chunks.push_back(std::move(chunk));
  cp_line(run, cp, "Policy {}: explicit candidate path {} - adding new path chunk");
  cp_line(run, cp, "Policy {}: explicit candidate path {} - generating segment lists");
  // The budget caps the lists at record_limit; going over fails the path rather than cutting lists
  // short.
  ListBudget budget(ctx.record_limit);
  std::vector<SidList> lists = resolved_segment_lists(dict, headend.node_id, budget);
  if (budget.exceeded()) {
    fail_candidate_path(cp, kListsTooLarge);
    return false;
  }
  if (lists.empty()) {
    cp_line(run, cp,
            "Policy {}: explicit candidate path failed {} - unable to generate segment lists");
    fail_candidate_path(cp, "Received empty sid list in path chunk");
    return false;
  }
  // Only the first piece's headend is the policy's headend, so only its own entry in the SID
  // structure becomes headend_sids.towards.
  if (first_piece && dict.sid_structure) {
    auto own = dict.sid_structure->find(headend.node_id);
    if (own != dict.sid_structure->end()) road.path.headend_sids.towards = own->second;
  }
  road.path.usages.push_back(PendingUsage{piece.topology_id, headend.node_id, dict.endpoint,
                                          std::move(choice.walked_links)});
  // The first piece with lists gives them as they are; later ones are combined by
  // merge_segment_lists, e.g. after a BGP piece has started a one-label list.
  if (road.lists.empty()) {
    road.lists = std::move(lists);
  } else {
    cp_line(run, cp,
            "Policy {}: explicit candidate path {} - merning segment lists from path chunks");
    road.lists = merge_segment_lists(road.lists, lists);
  }
  return true;
}

void merge_maps(PathChunk& chunk, const SidDict& result) {
  // The caller has checked that result's nexthops and sl_structure are set. A result's next hops
  // replace equal (node, key) pairs, and its SL steps follow each node's existing ones.
  if (chunk.nexthops.empty()) {
    chunk.nexthops = *result.nexthops;
  } else {
    NexthopMap merged = chunk.nexthops.to_map();
    for (const auto [node, hops] : *result.nexthops) {
      auto& inner = merged[std::string(node)];
      for (const auto [key, next] : hops) inner[std::string(key)] = next;
    }
    chunk.nexthops = merged;
  }
  if (chunk.sl_structure.empty()) {
    chunk.sl_structure = *result.sl_structure;
  } else {
    for (const auto& [node, steps] : *result.sl_structure) {
      auto& list = chunk.sl_structure[node];
      list.insert(list.end(), steps.begin(), steps.end());
    }
  }
}

// The first alternative of the last non-empty entry, nodes and next nodes in ascending order.
std::optional<SidSubObject> fallback_sid(const SidDict& result) {
  std::optional<SidSubObject> out;
  // An absent structure, or one with only empty entries, gives no SID.
  if (!result.sid_structure) return out;
  for (const auto& [node, next] : *result.sid_structure) {
    for (const auto& [next_node, alternatives] : next) {
      if (!alternatives.empty()) out = alternatives.front();
    }
  }
  return out;
}

// The SRGB every anycast label reader must share.
struct Srgb {
  i32 base = 0;
  i32 range = 0;
};

bool anycast_piece(CandidatePathRun& run, CandidatePath& cp, const EpChunk& piece, Road& road,
                   bool first_piece) {
  CalcContext& ctx = run.ctx;
  cp_line(run, cp, "Policy {}: explicit candidate path {} - resolving anycast path chunk");
  PathChunk chunk = chunk_of(piece);
  chunk.endpoint_dict = piece.endpoint_list.front();
  cp_line(run, cp,
          "Policy {}: explicit candidate path {} - current chunk is using protocol {}, level {}, "
          "topology_id {}",
          piece.protocol, piece.level, std::to_string(piece.topology_id));
  std::optional<PrefixSidSubObject> anycast;
  // Two or more endpoints need their shared anycast SID; a single endpoint leaves anycast empty,
  // and the fallback SID is used.
  if (piece.endpoint_list.size() >= 2) {
    cp_line(run, cp,
            "Policy {}: explicit candidate path {} - attempting to resolve anycast SID for "
            "endpoints");
    std::vector<std::string> nodes;
    for (const EndpointDict& e : piece.endpoint_list) nodes.push_back(e.endpoint);
    anycast = get_anycast_sid(nodes, piece.protocol, piece.endpoint_list.front().af,
                              piece.topology_id, ctx.topology_database);
    if (!anycast) {
      cp_line(run, cp,
              "Policy {}: explicit candidate path {} failed - unable to resolve anycast SID in "
              "current path chunk");
      fail_candidate_path(cp, "Unable to find anycast SID for nodes " + quoted_list(nodes));
      return false;
    }
  }
  // Keeps the lowest first-result metric over the headends, e.g. headends at 20 and 30 give 20.
  i32 piece_metric = kUnreachable;
  std::optional<Srgb> srgb;
  std::optional<SidSubObject> fallback;
  const CandidatePath constraints = piece_constraints(cp, piece);
  std::vector<PendingUsage> usages;
  for (const std::string& h : piece.headend_list) {
    cp_line(run, cp,
            "Policy {}: explicit candidate path {} - resolving multiple SID structures in anycast "
            "chunk");
    const HeadendStruct headend{h, piece.protocol, piece.level};
    SidDictChoices results = get_multiple_sid_dict(
        &headend, piece.topology_id, piece.endpoint_list, ctx.topology_database, &constraints,
        ctx.spf_cache, &ctx.disjoint_groups, &ctx.mesh_disjoint_groups, ctx.log, run.debug,
        &ctx.caches.constrained_runs, !first_piece, ctx.record_limit);
    // The smaller size keeps paired indexes into both lists in range.
    const std::size_t count = std::min(results.sid_dicts.size(), results.endpoints.size());
    if (count == 0) {
      cp_line(run, cp,
              "Policy {}: explicit candidate path {} failed - unable to resolve multiple SID "
              "structures");
      fail_candidate_path(cp, "Unable to resolve segment list");
      return false;
    }
    const SidDict& first = results.sid_dicts.front();
    if (!first.success) {
      cp_line(run, cp,
              "Policy {}: explicit candidate path {} failed - unable  to resolve multiple SID "
              "structures");
      fail_candidate_path(cp, first.error);
      return false;
    }
    if (first.metric == kUnreachable) {
      cp_line(run, cp,
              "Policy {}: explicit candidate path {} failed - got metric i32::MAX when resolving "
              "multiple SID structures");
      fail_candidate_path(cp, "Metric resolved to i32::MAX");
      return false;
    }
    piece_metric = std::min(piece_metric, first.metric);
    // Replaced for each headend, so the last headend's first endpoint stands.
    chunk.endpoint_dict = results.endpoints.front();
    chunk.mt_id = chunk.endpoint_dict.mt_id;
    cp_line(run, cp,
            "Policy {}: explicit candidate path {} - comparing SID structures from anycast "
            "headends");
    for (std::size_t i = 0; i < count; ++i) {
      const SidDict& result = results.sid_dicts[i];
      if (result.sl_structure && !result.sl_structure->empty()) {
        const SlStructure& sl = *result.sl_structure;
        // A structure over more than one node fails the piece; the only allowed entry is this
        // headend's single prefix-SID step.
        if (sl.size() > 1) {
          cp_line(run, cp,
                  "Policy {}: explicit candidate path  {} failed - Anycast path from headend {} "
                  "is not equal to shortest path",
                  h);
          fail_candidate_path(cp,
                              "Anycast path from headend " + h + " is not equal to shortest path");
          return false;
        }
        // An entry keyed by another node passes unchecked.
        if (sl.begin()->first == h) {
          const auto& steps = sl.begin()->second;
          if (steps.size() != 1) {
            cp_line(run, cp,
                    "Policy {}: explicit candidate path  {} failed - Anycast path from headend {} "
                    "is not equal to shortest path",
                    h);
            fail_candidate_path(
                cp, "Anycast path from headend " + h + " is not equal to shortest path");
            return false;
          }
          const SlStructureElement& step = steps.front();
          if (step.sid_type != "prefix_sid") {
            cp_line(run, cp,
                    "Policy {}: explicit candidate path  {} failed - Anycast path from headend {} "
                    "requires Adj-SID",
                    h);
            fail_candidate_path(cp, "Anycast path from headend " + h + " requires Adj-SID");
            return false;
          }
          // A later piece's headend reads the label itself.
          auto [base, range] = get_node_srgb(first_piece ? step.next_node : h, piece.protocol,
                                             piece.topology_id, ctx.topology_database);
          if (!base || !range) {
            cp_line(run, cp,
                    "Policy {}: explicit candidate path  {} failed - Unable to resolve SRGB for "
                    "node {}",
                    step.next_node);
            fail_candidate_path(cp, "Unable to resolve SRGB for node " + step.next_node);
            return false;
          }
          // The first SRGB found is kept, and any later mismatch fails, since one label must mean
          // the same to every reader.
          if (!srgb) {
            srgb = Srgb{*base, *range};
          } else if (srgb->base != *base || srgb->range != *range) {
            cp_line(run, cp,
                    "Policy {}: explicit candidate path  {} failed - SRGB for node {} mismatch "
                    "with anycast SRGB",
                    step.next_node);
            fail_candidate_path(cp,
                                "SRGB for node " + step.next_node + " mismatch with anycast SRGB");
            return false;
          }
        }
      }
      // Maps are merged only when both are present.
      if (result.nexthops && result.sl_structure) merge_maps(chunk, result);
      // Taken from the first result that yields one.
      if (!fallback) fallback = fallback_sid(result);
      // Walked links may be fewer than results; a missing entry gives an empty usage.
      usages.push_back(PendingUsage{piece.topology_id, h, result.endpoint,
                                    i < results.walked_links.size()
                                        ? std::move(results.walked_links[i])
                                        : std::vector<LinkUsage>{}});
    }
  }
  chunk.metric = piece_metric;
  road.metric = add_saturating(road.metric, piece_metric);
  road.chunks.push_back(std::move(chunk));

  std::optional<SidSubObject> sid;
  if (anycast && srgb) {
    const i64 index = anycast->sid_value;
    // E.g. SRGB base 16000, range 8000 and index 5 give 16005, which passes; an index of 8000
    // fails the range check.
    const i64 label = static_cast<i64>(srgb->base) + index;
    // The label must fall inside the SRGB every headend shares and inside the label space.
    if (index < 0 || index >= srgb->range || label < 0 || label > kMaxLabel) {
      fail_candidate_path(cp, "Unable to resolve SID list");
      return false;
    }
    sid = SidSubObject{PrefixSidSubObject{anycast->af, static_cast<i32>(label), anycast->prefix}};
  } else {
    // Without an anycast SID, or without a headend entry that set an SRGB, the fallback SID is
    // used.
    sid = fallback;
  }
  if (!sid) {
    fail_candidate_path(cp, "Unable to resolve SID list");
    return false;
  }
  // The first piece's label is one the policy headend itself pushes.
  if (first_piece) road.path.headend_sids.any.push_back(*sid);
  for (PendingUsage& u : usages) road.path.usages.push_back(std::move(u));
  append_to_every_list(road, *sid);
  return true;
}

}  // namespace

std::optional<ComputedPath> resolve_path_pieces(CandidatePathRun& run,
                                                CandidatePath& candidate_path,
                                                const std::vector<EpChunk>& pieces) {
  CandidatePath& cp = candidate_path;
  // Before any resolving, an IGP piece whose endpoint is also one of its headends fails the whole
  // path. The break leaves only that piece's endpoint loop, so each such piece logs once.
  bool same_node = false;
  for (const EpChunk& piece : pieces) {
    if (piece.protocol == "bgp" || piece.endpoint_list.empty() || piece.headend_list.empty()) {
      continue;
    }
    for (const EndpointDict& e : piece.endpoint_list) {
      const auto& heads = piece.headend_list;
      if (std::find(heads.begin(), heads.end(), e.endpoint) != heads.end()) {
        cp_line(run, cp,
                "Policy {}: explicit candidate path {} failed - headend {} is same as endpoint in "
                "one of EP chunks",
                e.endpoint);
        same_node = true;
        break;
      }
    }
  }
  if (same_node) {
    fail_candidate_path(
        cp, "Endpoint has been resolved to the same node as headend in one of EP chunks");
    return std::nullopt;
  }
  Road road;
  cp_line(run, cp,
          "Policy {}: explicit candidate path {} - splitting explicit path in chunks per topology");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const EpChunk& piece = pieces[i];
    const bool first = i == 0;
    bool ok = false;
    // This check also keeps front() on endpoint_list valid in the piece handlers.
    if (piece.endpoint_list.empty()) {
      // Nothing to resolve the piece towards.
      cp_line(run, cp,
              "Policy {}: explicit candidate path {} failed - unable to resolve multiple SID "
              "structures");
      fail_candidate_path(cp, "Unable to resolve segment list");
      return std::nullopt;
    }
    // BGP pieces, one-to-one pieces, and all others (several headends or several endpoints) take
    // separate handlers.
    if (piece.protocol == "bgp") {
      ok = bgp_piece(run, cp, piece, road);
    } else if (piece.headend_list.size() == 1 && piece.endpoint_list.size() == 1) {
      ok = single_piece(run, cp, piece, road, first);
    } else {
      ok = anycast_piece(run, cp, piece, road, first);
    }
    if (!ok) return std::nullopt;
  }
  // The policy is written only after every piece has resolved.
  Policy& policy = run.policy;
  // The last chunk's endpoint is the one the path ends at.
  if (!road.chunks.empty()) policy.endpoint_dict = road.chunks.back().endpoint_dict;
  policy.path_chunks = std::move(road.chunks);
  policy.aggregate_metric = road.metric;
  road.path.sid_lists = std::move(road.lists);
  return std::move(road.path);
}

std::optional<ComputedPath> calculate_multi_topology_path(CandidatePathRun& run,
                                                          CandidatePath& candidate_path) {
  CandidatePath& cp = candidate_path;
  const Policy& policy = run.policy;
  // Without a topology id on the policy, topology 0 is used.
  const i32 topology_id = policy.topology_id.value_or(0);
  cp_line(run, cp,
          "Policy {}: explicit candidate path {} - endpoint not found in topology_id {}, "
          "resolving a multi-topology path",
          std::to_string(topology_id));
  std::optional<std::string> endpoint = policy.endpoint;
  if (cp.endpoint_override) {
    cp_line(run, cp, "Policy {}: explicit candidate path {}, endpoint override to {}",
            *cp.endpoint_override);
    // An override replaces the policy endpoint for this candidate path only.
    endpoint = cp.endpoint_override;
  }
  cp_line(run, cp, "Policy {}: explicit candidate path {} - discovering a multi-topology path");
  CalcContext& ctx = run.ctx;
  MultiTopologyPath discovered = discover_multi_topology_path(
      run.headend, topology_id, endpoint, ctx.topology_database, ctx.epe_database,
      ctx.multi_topology_nodes, cp, ctx.log, run.debug);
  // A failed discovery fails the candidate path before any piece is resolved.
  if (!discovered.ok) {
    cp_line(run, cp,
            "Policy {}: explicit candidate path {} - failed to discover a multi-topology path");
    fail_candidate_path(cp, "Failed to discover explicit path for a multi-topology policy");
    return std::nullopt;
  }
  return resolve_path_pieces(run, cp, discovered.chunks);
}

}  // namespace qv
