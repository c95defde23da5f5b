#pragma once

// Results kept from the policies' calculations, so that a later run publishes a result again
// instead of calculating the policy anew when nothing the calculation read has changed
// (engine/result_reuse.h uses them).
//
// Only plain SR-TE policies are kept: one dynamic candidate path without constraints, bandwidth
// or disjointness, a successful path of one chunk in one topology without anycast prefixes,
// debugging off, and every SPF-cache run it read made plainly. Such a calculation reads the store's
// nodes, prefixes and egress peers, the links of the nodes on its path, and runs along its path,
// which only the links of nodes on it decide. Between two runs the stores count as follows:
//   - links taken out of some nodes' lists, the rest unchanged: a removal neither shortens nor
//     adds a shortest path, so every result whose path avoids those nodes is kept, and so is one
//     whose path has such a node when no removed link lies on a shortest path from that node
//     towards any node of the path (every anchor of a comparison is one: the runs towards them
//     are unchanged) and none has the route key of a link the path takes from there
//     (engine/reuse_removals.h);
//   - anything else (nodes, prefixes, egress peers, SR policies, added or changed links, the
//     bandwidth state): no result is kept.
// A kept result is used when the policy record is the one it was calculated from, or the one that
// calculation left (a configured policy's record after its first run): it then
// makes the same SPF-cache lookups (hits counted as the calculation would count them), writes the
// same lines and is stamped with the run's time.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/ints.h"
#include "path/spf_domain.h"
#include "policy/policy.h"
#include "topology/igp_link.h"

namespace qv {

struct KeptLine {
  std::string category;
  std::string level;
  std::string text;
};

// A link taken out of a node's list since the last run began, as it was.
struct RemovedLink {
  i32 topology_id = 0;
  bool isis = true;  // from the IS-IS links table, else the OSPF one
  std::string node;
  IgpLink link;
};

struct KeptLookup {
  u32 key = 0;  // ReuseBook::spf_keys
  u32 count = 0;
};

struct KeptResult {
  u64 input = 0;  // digest of the policy record the calculation started from
  // The same of the record it left: a calculation overwrites what it wrote (outcome, route key,
  // topologies, the headend's MSD) before reading it, so it starts the same from either.
  u64 output = 0;
  std::vector<KeptLookup> lookups;  // each run looked up, in the order first looked up
  std::vector<KeptLine> lines;
  // Set by this run's expansion: the calculated record stayed in the policy table in place of a
  // generated record of digest `placed_input`, which was dropped.
  bool in_place = false;
  u64 placed_input = 0;
};

// What the stores held when the last run began calculating: a digest of everything but the link
// lists, and per link list (topology id, IS-IS or not, node id) the digests of its links, sorted.
struct StoreDigest {
  u64 rest = 0;
  std::map<std::tuple<i32, bool, std::string>, std::vector<u64>> link_lists;
};

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct SpfKey {
  i32 topology_id = 0;
  SpfDomain domain = SpfDomain::kL2;
  std::string node;
};

struct ReuseBook {
  std::unordered_map<std::string, KeptResult, TextHash, std::equal_to<>> kept;
  // Calculated records of generated policies that this run's expansion replaced, by name: what a
  // kept result puts back.
  std::map<std::string, Policy> previous;
  std::unique_ptr<StoreDigest> digest;  // null before the first run that kept results

  std::map<std::tuple<i32, SpfDomain, std::string>, u32> spf_key_ids;
  std::vector<SpfKey> spf_keys;

  u64 reused = 0;  // results used again, over all runs

  // Links taken out of lists since the last run began; a run reads and empties it. Incomplete
  // once it would grow past its bound: the removals are then known by node only.
  std::vector<RemovedLink> removed_links;
  bool removed_links_incomplete = false;

  u32 spf_key_id(i32 topology_id, SpfDomain domain, std::string_view node);
};

}  // namespace qv
