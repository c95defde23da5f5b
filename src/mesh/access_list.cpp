#include "mesh/access_list.h"

#include <optional>

#include "common/ip.h"

namespace qv {

namespace {

// The tested text as an address with the length it covers: a bare address covers its full width,
// "addr/len" (a node prefix as the topology stores it) covers len.
struct TestedText {
  IpAddress address;
  unsigned length = 0;
};

std::optional<TestedText> read_tested(const std::string& text) {
  if (auto addr = parse_ip_address(text)) return TestedText{*addr, addr->is_v4() ? 32u : 128u};
  if (auto net = parse_ip_network(text)) return TestedText{net->address, net->prefix_length};
  return std::nullopt;
}

bool entry_matches(const std::optional<TestedText>& tested, const AccessList& entry) {
  if (!entry.seq_type || !entry.ip_prefix) return false;
  if (*entry.ip_prefix == "any") return true;
  if (!tested) return false;
  auto network = parse_ip_network(*entry.ip_prefix);
  return network && tested->length >= network->prefix_length &&
         network_contains(*network, tested->address);
}

}  // namespace

bool match_access_list(const std::string& address, const std::vector<AccessList>& access_list) {
  const std::optional<TestedText> tested = read_tested(address);
  for (const auto& entry : access_list) {
    if (entry_matches(tested, entry)) return *entry.seq_type == "permit";
  }
  return false;
}

}  // namespace qv
