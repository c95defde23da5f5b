#pragma once

// Segments of a SID list and the list itself. A SID list is compared and hashed as a whole so that
// the calculations can drop duplicate lists through a std::unordered_set<SidList>.

#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

// A prefix segment: a node's own prefix SID or an anycast SID shared by several nodes.
struct PrefixSidSubObject {
  std::string af;
  i32 sid_value = 0;
  std::string prefix;
  bool operator==(const PrefixSidSubObject&) const = default;
};

// An adjacency segment; also the EPE segment and the implicit-null entry.
struct AdjSidSubObject {
  std::string af;
  i32 sid_value = 0;
  std::string local_ip;
  std::string remote_ip;
  bool operator==(const AdjSidSubObject&) const = default;
};

// One entry of a SID list: on the wire {"PREFIX":{...}} or {"ADJ":{...}}. Entries of different
// kinds never compare equal, whatever their fields.
struct SidSubObject {
  std::variant<PrefixSidSubObject, AdjSidSubObject> sid;

  const PrefixSidSubObject* as_prefix() const { return std::get_if<PrefixSidSubObject>(&sid); }
  const AdjSidSubObject* as_adj() const { return std::get_if<AdjSidSubObject>(&sid); }
  bool operator==(const SidSubObject&) const = default;
};

using SidList = std::vector<SidSubObject>;

}  // namespace qv

QV_FIELDS(qv::PrefixSidSubObject, QV_F(af), QV_F(sid_value), QV_F(prefix));
QV_FIELDS(qv::AdjSidSubObject, QV_F(af), QV_F(sid_value), QV_F(local_ip), QV_F(remote_ip));

// The tagged union: an object with exactly one key, "PREFIX" or "ADJ", whose value is the record.
template <>
struct qv::json::Codec<qv::SidSubObject> {
  static bool read(const Value& v, qv::SidSubObject& out, ReadError& err);
  static void write(std::string& out, const qv::SidSubObject& v);
};

// Equal values hash equally; the list hash covers the length, then each entry's kind and fields.
template <>
struct std::hash<qv::PrefixSidSubObject> {
  std::size_t operator()(const qv::PrefixSidSubObject& p) const noexcept;
};
template <>
struct std::hash<qv::AdjSidSubObject> {
  std::size_t operator()(const qv::AdjSidSubObject& a) const noexcept;
};
template <>
struct std::hash<qv::SidSubObject> {
  std::size_t operator()(const qv::SidSubObject& s) const noexcept;
};
template <>
struct std::hash<qv::SidList> {
  std::size_t operator()(const qv::SidList& list) const noexcept;
};
