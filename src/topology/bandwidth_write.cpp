/*
 * Applies unreserved-bandwidth writes and tells the single global observer after each IGP link
 * write; egress peer writes change only the store.
 */
#include "topology/bandwidth_write.h"

namespace qv {

namespace {

UnreservedObserver* g_observer = nullptr;

}  // namespace

void write_unreserved(IgpLink& link, std::size_t priority, i64 value) {
  (*link.bgp_ls_attributes->unreserved_bandwidth)[priority] = value;
  if (g_observer) g_observer->unreserved_written(link, priority, value);
}

void write_unreserved(ConfiguredEgressPeer& peer, std::size_t priority, i64 value) {
  (*peer.unreserved_bandwidth)[priority] = value;
}

UnreservedObserver* set_unreserved_observer(UnreservedObserver* observer) {
  // Returning the old pointer lets the caller restore it later.
  UnreservedObserver* previous = g_observer;
  g_observer = observer;
  return previous;
}

}  // namespace qv
