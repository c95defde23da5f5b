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

// Keeps a copy of links' unreserved bandwidth (the shortest-path runs of a recalculation run read
// a flat copy instead of the scattered store records) and is told of every link write, after the
// store holds the new value.
class UnreservedObserver {
 public:
  virtual void unreserved_written(const IgpLink& link, std::size_t priority, i64 value) = 0;

 protected:
  ~UnreservedObserver() = default;
};

// Makes `observer` the one told of link writes (null: none) and returns the one it replaces, which
// the new one tells in turn if it keeps copies too. Single-threaded.
UnreservedObserver* set_unreserved_observer(UnreservedObserver* observer);

}  // namespace qv
