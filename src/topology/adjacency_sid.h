#pragma once

// Adjacency SIDs of an IGP link as BGP-LS reports them.

#include <optional>
#include <string>

#include "common/ints.h"
#include "json/codec.h"

namespace qv {

// One key per flag bit; af, set and group exist in one IGP only and stay absent, never false.
struct AdjFlags {
  std::optional<bool> af;
  std::optional<bool> set;
  std::optional<bool> group;
  bool backup = false;
  bool value = false;
  bool local = false;
  bool persistent = false;
  bool operator==(const AdjFlags&) const = default;
};

struct AdjSid {
  i32 weight = 0;
  AdjFlags adj_flags;
  i32 adj_sid = 0;
  bool operator==(const AdjSid&) const = default;
};

struct LanAdjSid {
  i32 weight = 0;
  AdjFlags adj_flags;
  std::string neighbor_router_id;
  i32 lan_adj_sid = 0;
  bool operator==(const LanAdjSid&) const = default;
};

}  // namespace qv

QV_FIELDS(qv::AdjFlags, QV_F(af), QV_F(set), QV_F(group), QV_F(backup), QV_F(value), QV_F(local),
          QV_F(persistent));
QV_FIELDS(qv::AdjSid, QV_F(weight), QV_F(adj_flags), QV_F(adj_sid));
QV_FIELDS(qv::LanAdjSid, QV_F(weight), QV_F(adj_flags), QV_F(neighbor_router_id),
          QV_F(lan_adj_sid));
