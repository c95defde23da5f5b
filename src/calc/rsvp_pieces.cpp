/*
 * Turns the per-topology pieces of an explicit path into one RSVP-TE route. A first pass refuses
 * the whole path before any route is resolved; a second resolves each piece from its single
 * headend and joins chunks, hops and metrics in piece order. The routes the pieces keep are handed
 * back in `routes`, not recorded here.
 */
#include "calc/rsvp_pieces.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace qv {

namespace {

// Clamps at the i64 limits instead of wrapping: adding 10 to the maximum minus 5 gives the
// maximum, so a long sum of piece metrics never turns negative.
i64 saturating_add(i64 a, i64 b) {
  if (b > 0 && a > std::numeric_limits<i64>::max() - b) return std::numeric_limits<i64>::max();
  if (b < 0 && a < std::numeric_limits<i64>::min() - b) return std::numeric_limits<i64>::min();
  return a + b;
}

RsvpPieces failed(std::optional<std::string> reason) {
  RsvpPieces r;
  r.reason = std::move(reason);
  return r;
}

// Used by both places where a same-node piece ends the first pass, so the reason reads alike
// either way.
constexpr const char* kSameNode =
    "Endpoint has been resolved to the same node as headend in one of EP chunks";

}  // namespace

RsvpPieces resolve_rsvp_pieces(const std::string& name, const std::string& preference,
                               const std::vector<EpChunk>& pieces,
                               const CandidatePath& candidate_path, CalcContext& ctx, bool debug) {
  auto line = [&](const char* text, std::string_view extra = {}) {
    send_debug(
        ctx.log,
        [&] {
          return fill(text, {name, preference, extra});
        },
        debug);
  };

  // Set once some piece's endpoint candidate is one of its own headends. The pass goes on, so a
  // later "bgp" piece reports the same-node reason, while a "bgp" piece met first reports its own.
  bool marked = false;
  for (const EpChunk& piece : pieces) {
    if (piece.protocol == "bgp") {
      if (marked) return failed(kSameNode);
      line(
          "Policy {}: explicit candidate path {} failed - BGP path chunks not supported with "
          "RSVP-TE multi-domain policies");
      return failed("BGP path chunks not supported with RSVP-TE multi-domain policies");
    }
    // Pieces lacking a headend or an endpoint candidate cannot match here; the second pass refuses
    // them as anycast.
    if (piece.endpoint_list.empty() || piece.headend_list.empty()) continue;
    for (const EndpointDict& e : piece.endpoint_list) {
      if (std::find(piece.headend_list.begin(), piece.headend_list.end(), e.endpoint) !=
          piece.headend_list.end()) {
        line(
            "Policy {}: explicit candidate path {} failed - headend {} is same as endpoint in one "
            "of EP chunks",
            e.endpoint);
        marked = true;
        break;
      }
    }
  }
  if (marked) return failed(kSameNode);

  line("Policy {}: explicit candidate path {} - splitting explicit path in chunks per topology");
  RsvpPieces out;
  for (const EpChunk& piece : pieces) {
    if (piece.headend_list.size() != 1 || piece.endpoint_list.size() != 1) {
      // The line and the reason are worded differently; both are published as they are.
      line(
          "Policy {}: explicit candidate path {} failed - anycast midpoints not supported with "
          "RSVP-TE multi-domain policies");
      return failed("Anycast midpoints are not supported with RSVP-TE multi-domain policy");
    }
    const HeadendStruct headend{piece.headend_list[0], piece.protocol, piece.level};
    // A copy whose explicit hops are only this piece's; the caller's candidate path is not
    // changed.
    CandidatePath piece_path = candidate_path;
    piece_path.explicit_path_indexes = piece.explicit_path_indexes;
    line("Policy {}: explicit candidate path {} - resolving RSVP ERO");
    RsvpEroChoice choice = get_rsvp_ero_dict(
        headend, piece.topology_id, piece.endpoint_list, ctx.topology_database, piece_path,
        &ctx.disjoint_groups, &ctx.mesh_disjoint_groups, ctx.log, debug);
    // A missing dict gives a fixed reason; a failed dict, or one without a chosen endpoint, passes
    // on its own error, which may be absent.
    if (!choice.dict || !choice.endpoint || !choice.dict->success) {
      line("Policy {}: explicit candidate path {} - failed to resolve RSVP ERO");
      if (!choice.dict) return failed("Error when resolving RSVP ERO");
      return failed(choice.dict->error);
    }
    if (!choice.dict->nexthops) return failed("Error when resolving RSVP ERO");
    const RsvpEroDict& dict = *choice.dict;
    out.chunks.push_back(rsvp_path_chunk(piece.topology_id, piece.protocol, headend.node_id, dict,
                                         *choice.endpoint));
    out.metric = saturating_add(out.metric, dict.metric);
    out.rsvp_ero.insert(out.rsvp_ero.end(), dict.rsvp_ero.begin(), dict.rsvp_ero.end());
    out.routes.push_back(
        {piece.topology_id, headend.node_id, dict.endpoint, std::move(choice.links)});
  }
  out.ok = true;
  return out;
}

}  // namespace qv
