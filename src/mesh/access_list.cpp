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

}  // namespace

ReadAccessList read_access_list(const std::vector<AccessList>& access_list) {
  ReadAccessList out;
  for (const AccessList& entry : access_list) {
    // Entries without an action or prefix are passed over.
    if (!entry.seq_type || !entry.ip_prefix) continue;
    ReadAccessList::Entry& e = out.entries.emplace_back();
    e.permit = *entry.seq_type == "permit";
    e.any = *entry.ip_prefix == "any";
    if (!e.any) e.network = parse_ip_network(*entry.ip_prefix);
  }
  return out;
}

bool match_access_list(const std::string& address, const ReadAccessList& access_list) {
  const std::optional<TestedText> tested = read_tested(address);
  for (const ReadAccessList::Entry& e : access_list.entries) {
    const bool matches =
        e.any || (tested && e.network && tested->length >= e.network->prefix_length &&
                  network_contains(*e.network, tested->address));
    if (matches) return e.permit;
  }
  return false;
}

bool match_access_list(const std::string& address, const std::vector<AccessList>& access_list) {
  return match_access_list(address, read_access_list(access_list));
}

}  // namespace qv
