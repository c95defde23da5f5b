#pragma once

// The RSVP-TE route of an explicit path cut into per-topology pieces: one strict route per piece,
// joined in piece order.

#include <optional>
#include <string>
#include <vector>

#include "calc/calc_context.h"
#include "calc/rsvp_ero.h"
#include "common/ints.h"
#include "policy/candidate_path.h"
#include "policy/path_chunk.h"
#include "policy/working.h"

namespace qv {

struct RsvpPieces {
  bool ok = false;
  std::optional<std::string> reason;  // of a failure; may be absent, as a route's error may be
  std::vector<PathChunk> chunks;
  std::vector<std::string> rsvp_ero;
  i64 metric = 0;  // saturating sum of the pieces' metrics
  std::vector<KeptRoute> routes;
};

// Refuses egress-peer ("bgp") pieces, pieces whose endpoint is one of their headends, and pieces
// without exactly one headend and one endpoint candidate; otherwise resolves each piece's route
// from its headend with the candidate path restricted to the piece's hops. Stops at the first
// failing piece. `name` and `preference` are for the debug lines.
RsvpPieces resolve_rsvp_pieces(const std::string& name, const std::string& preference,
                               const std::vector<EpChunk>& pieces,
                               const CandidatePath& candidate_path, CalcContext& ctx, bool debug);

}  // namespace qv
