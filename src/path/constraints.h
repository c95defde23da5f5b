#pragma once

// Whether the constraints of a candidate path admit one IGP link or one configured egress peer.
// Both are pure tests; the only side effect is a diagnostic line on stdout for a setup priority
// that falls outside the element's unreserved-bandwidth list (the element then passes).

#include <optional>

#include "policy/candidate_path.h"
#include "topology/egress_peer.h"
#include "topology/igp_link.h"

namespace qv {

// True when the link may be used.
// `attrs_override` replaces the source of the link's admin group, SRLGs and unreserved bandwidth:
//   null                    -> the link's own bgp_ls_attributes;
//   points to an empty one  -> no attributes at all (everything unknown);
//   points to attributes    -> those attributes, and no bandwidth test is made.
// The multi-topology callers pass the IS-IS companion link's attributes here.
bool apply_link_constraints(const CandidatePath& cp, const IgpLink& link,
                            const std::optional<IgpLinkBgpLsAttributes>* attrs_override = nullptr);

// True when the egress peer may be used. Note the argument order, the reverse of the link test's.
bool apply_epe_constraints(const ConfiguredEgressPeer& peer, const CandidatePath& cp);

}  // namespace qv
