#include "mesh/access_list.h"

#include "common/ip.h"

namespace qv {

namespace {

bool entry_matches(const std::string& address, const AccessList& entry) {
  if (!entry.seq_type || !entry.ip_prefix) return false;
  if (*entry.ip_prefix == "any") return true;
  auto network = parse_ip_network(*entry.ip_prefix);
  if (!network) return false;
  auto addr = parse_ip_address(address);
  return addr && network_contains(*network, *addr);
}

}  // namespace

bool match_access_list(const std::string& address, const std::vector<AccessList>& access_list) {
  for (const auto& entry : access_list) {
    if (entry_matches(address, entry)) return *entry.seq_type == "permit";
  }
  return false;
}

}  // namespace qv
