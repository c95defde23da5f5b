#pragma once

// Every change of the unreserved bandwidth of a stored link or egress peer goes through these two
// functions, so that anything mirroring the bandwidth state during a run stays exact.

#include <cstddef>

#include "common/ints.h"
#include "topology/egress_peer.h"
#include "topology/igp_link.h"

namespace qv {

// Sets the unreserved bandwidth at one priority position. The link's BGP-LS attributes and its
// list must exist and hold the position.
void write_unreserved(IgpLink& link, std::size_t priority, i64 value);
void write_unreserved(ConfiguredEgressPeer& peer, std::size_t priority, i64 value);

}  // namespace qv
