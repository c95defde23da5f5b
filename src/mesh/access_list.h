#pragma once

// Access lists of mesh templates: entries tried in list order, the first match decides, no match
// denies.

#include <optional>
#include <string>
#include <vector>

#include "common/ints.h"
#include "common/ip.h"
#include "json/codec.h"

namespace qv {

struct AccessList {
  std::optional<i32> seq;                // kept, never used for ordering
  std::optional<std::string> seq_type;   // "permit" permits, any other text denies
  std::optional<std::string> ip_prefix;  // "any" or address/length
  bool operator==(const AccessList&) const = default;
};

// True when the first entry that matches `address` is a "permit" entry. A bare address matches a
// network that contains it; "addr/len" one that contains addr with a length of at most len; "any"
// matches every text, also an unreadable one. Entries without an action or prefix, or with an
// unreadable prefix, are passed over.
bool match_access_list(const std::string& address, const std::vector<AccessList>& access_list);

// An access list with its prefixes read once, for matching many addresses against it.
struct ReadAccessList {
  struct Entry {
    bool permit = false;
    bool any = false;
    std::optional<IpNetwork> network;  // absent: unreadable, the entry never matches
  };
  std::vector<Entry> entries;  // the usable entries, in list order
};

ReadAccessList read_access_list(const std::vector<AccessList>& access_list);

// match_access_list against a list read before.
bool match_access_list(const std::string& address, const ReadAccessList& access_list);

}  // namespace qv

QV_FIELDS(qv::AccessList, QV_F(seq), QV_F(seq_type), QV_F(ip_prefix));
