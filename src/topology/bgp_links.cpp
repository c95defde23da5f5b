/*
 * Picks a BGP-LS link's IPv4 or IPv6 neighbour address by family word and returns a pointer into
 * the link.
 */
#include "topology/bgp_links.h"

namespace qv {

const std::string* BgpLsLink::get_neighbor_ip(std::string_view af) const {
  const std::optional<std::string>* address = nullptr;
  if (af == "ipv4") {
    address = &ipv4_neighbor_address;
  } else if (af == "ipv6") {
    address = &ipv6_neighbor_address;
  } else {
    return nullptr;
  }
  return *address ? &**address : nullptr;
}

}  // namespace qv
