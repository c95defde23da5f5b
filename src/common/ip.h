#pragma once

// Parsing of IPv4/IPv6 addresses and networks, and the containment test. Everything else in the
// engine compares addresses as exact texts.

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>

namespace qv {

using IpAddress = boost::asio::ip::address;

// A network as configured: the address keeps any host bits it was written with.
struct IpNetwork {
  IpAddress address;
  unsigned prefix_length = 0;  // at most 32 for IPv4, 128 for IPv6
  bool operator==(const IpNetwork&) const = default;
};

// A bare IPv4 or IPv6 address; a text with a length ("10.0.0.1/32") is not one.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// "address/length" with a decimal length within the family's width.
std::optional<IpNetwork> parse_ip_network(std::string_view text);

// True when `address` is of the network's family and lies between the network's first and last
// address (host bits of the configured address ignored).
bool network_contains(const IpNetwork& network, const IpAddress& address);

}  // namespace qv
