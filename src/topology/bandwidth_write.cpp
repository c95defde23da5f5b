#include "topology/bandwidth_write.h"

namespace qv {

void write_unreserved(IgpLink& link, std::size_t priority, i64 value) {
  (*link.bgp_ls_attributes->unreserved_bandwidth)[priority] = value;
}

void write_unreserved(ConfiguredEgressPeer& peer, std::size_t priority, i64 value) {
  (*peer.unreserved_bandwidth)[priority] = value;
}

}  // namespace qv
