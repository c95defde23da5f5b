/*
 * Table test of match_access_list, which decides whether an address or prefix text is permitted by
 * a list of entries. Entries are tried in list order, and the first usable entry that matches
 * decides. An empty or exhausted list denies. Entries with an unreadable network, no action or no
 * prefix are passed over. Action words and "any" match only in lower case.
 */
#include "mesh/access_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qv::AccessList;

// A null type or prefix leaves that field unset, so cases can build entries missing an action or a
// prefix; seq is empty unless given.
AccessList entry(const char* type, const char* prefix, std::optional<qv::i32> seq = {}) {
  AccessList e;
  e.seq = seq;
  if (type) e.seq_type = type;
  if (prefix) e.ip_prefix = prefix;
  return e;
}

// One row: the list, the address or prefix text, and whether it is permitted.
struct MatchCase {
  const char* what;
  std::vector<AccessList> list;
  const char* address;
  bool permitted;
};

TEST(MatchAccessList, FirstMatchingEntryDecides) {
  const std::vector<AccessList> v4{entry("permit", "10.1.0.0/16")};
  const MatchCase cases[] = {
      {"empty list", {}, "10.1.2.3", false},
      {"deny any first", {entry("deny", "any"), entry("permit", "any")}, "10.1.2.3", false},
      {"permit any", {entry("permit", "any")}, "not an address", true},
      {"inside", v4, "10.1.2.3", true},
      {"network address itself", v4, "10.1.0.0", true},
      {"last address", v4, "10.1.255.255", true},
      {"outside", v4, "10.2.0.1", false},
      {"other family", v4, "2001:db8::1", false},
      {"host prefix inside", {entry("permit", "10.0.0.0/8")}, "10.0.0.2/32", true},
      {"prefix wider than the network", {entry("permit", "10.0.0.0/8")}, "10.0.0.0/7", false},
      {"prefix as long as the network", {entry("permit", "10.0.0.0/8")}, "10.0.0.0/8", true},
      {"prefix outside", {entry("permit", "10.0.0.0/8")}, "11.0.0.2/32", false},
      {"IPv6 host prefix inside", {entry("permit", "2001:db8::/32")}, "2001:db8::2/128", true},
      {"IPv6 prefix wider", {entry("permit", "2001:db8::/32")}, "2001:db8::/31", false},
      {"IPv4 prefix, IPv6 network", {entry("permit", "::/0")}, "10.0.0.2/32", false},
      {"prefix denied, then permitted",
       {entry("deny", "10.1.0.0/16"), entry("permit", "10.0.0.0/8")},
       "10.1.0.2/32",
       false},
      {"unreadable prefix text", v4, "10.1.2.3/33", false},
      {"unreadable prefix text, any", {entry("permit", "any")}, "10.1.2.3/33", true},
      {"unreadable address", v4, "10.1.2", false},
      {"host bits in the network", {entry("permit", "10.1.1.5/24")}, "10.1.1.200", true},
      {"host bits, outside", {entry("permit", "10.1.1.5/24")}, "10.1.2.5", false},
      {"zero length", {entry("permit", "0.0.0.0/0")}, "192.0.2.1", true},
      {"full length", {entry("permit", "192.0.2.1/32")}, "192.0.2.1", true},
      {"full length, neighbour", {entry("permit", "192.0.2.1/32")}, "192.0.2.2", false},
      {"IPv6 inside", {entry("permit", "2001:db8::/32")}, "2001:db8:1::1", true},
      {"IPv6 outside", {entry("permit", "2001:db8::/32")}, "2001:db9::1", false},
      {"IPv6 network, IPv4 address", {entry("permit", "::/0")}, "10.0.0.1", false},
      {"IPv6 host bits", {entry("permit", "2001:db8::1:5/112")}, "2001:db8::1:ffff", true},
      {"deny that matches",
       {entry("deny", "10.1.0.0/16"), entry("permit", "any")},
       "10.1.0.9",
       false},
      {"deny that misses",
       {entry("deny", "10.2.0.0/16"), entry("permit", "any")},
       "10.1.0.9",
       true},
      {"Any in other case passed over", {entry("deny", "ANY"), entry("permit", "any")}, "x", true},
      {"unreadable network passed over",
       {entry("deny", "10.1.0.0"), entry("deny", "10.1.0.0/33"), entry("deny", "10.1.0.0/-1"),
        entry("deny", "10.1.0.0/+8"), entry("deny", "10.1.0.0/4294967304"),
        entry("deny", "10.1.0.0/8x"), entry("deny", "/8"), entry("deny", "2001:db8::/129"),
        entry("permit", "10.0.0.0/8")},
       "10.1.0.9",
       true},
      {"entry without action passed over",
       {entry(nullptr, "any"), entry("deny", "any")},
       "x",
       false},
      {"entry without prefix passed over", {entry("permit", nullptr)}, "10.0.0.1", false},
      {"Permit in other case denies", {entry("Permit", "any")}, "10.0.0.1", false},
      {"seq does not order",
       {entry("deny", "10.0.0.0/8", 20), entry("permit", "10.0.0.0/8", 10)},
       "10.0.0.1",
       false},
  };
  // Each failure carries the row's what text so the failing row can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(qv::match_access_list(c.address, c.list), c.permitted) << c.what;
  }
}

}  // namespace
