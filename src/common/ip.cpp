/*
 * Parses addresses and address/length networks through Boost.Asio, and tests containment by
 * masking both addresses to the prefix length and comparing the resulting network addresses.
 */
#include "common/ip.h"

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <string>

namespace qv {

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  boost::system::error_code ec;
  IpAddress a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

std::optional<IpNetwork> parse_ip_network(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(slash + 1);
  // Checked here rather than by the library, whose length parse wraps on long digit strings.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  // With at most three digits the length stays below 1000 and cannot overflow; leading zeros are
  // accepted, so "024" gives 24.
  unsigned length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  auto address = parse_ip_address(text.substr(0, slash));
  if (!address) return std::nullopt;
  // The family's width is checked only after the address is parsed, because the address decides
  // between 32 and 128.
  if (length > (address->is_v4() ? 32u : 128u)) return std::nullopt;
  return IpNetwork{*address, length};
}

bool network_contains(const IpNetwork& network, const IpAddress& address) {
  const auto len = static_cast<unsigned short>(network.prefix_length);
  if (network.address.is_v4() && address.is_v4()) {
    using boost::asio::ip::network_v4;
    return network_v4(address.to_v4(), len).network() ==
           network_v4(network.address.to_v4(), len).network();
  }
  if (network.address.is_v6() && address.is_v6()) {
    using boost::asio::ip::network_v6;
    return network_v6(address.to_v6(), len).network() ==
           network_v6(network.address.to_v6(), len).network();
  }
  // Mixed families are never contained.
  return false;
}

}  // namespace qv
