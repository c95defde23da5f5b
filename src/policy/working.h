#pragma once

// Intermediate results that the calculations hand to one another within one run. They have no
// JSON form; a copy is the deep copy.

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/ints.h"
#include "policy/disjoint.h"
#include "policy/endpoint_dict.h"
#include "policy/next_hop_table.h"
#include "policy/path_chunk.h"
#include "policy/sid_list.h"
#include "policy/sl_structure.h"
#include "topology/bgp_links.h"
#include "topology/igp_link.h"
#include "topology/spf_maps.h"

namespace qv {

// Node id to next node id to the alternative SIDs of that step.
using SidStructure = std::map<std::string, std::map<std::string, std::vector<SidSubObject>>>;

// SID structure resolved towards one endpoint candidate. On failure `error` is set and the three
// maps are absent; `metric` is kUnreachable when the run did not reach the endpoint.
struct SidDict {
  std::string endpoint;
  std::optional<std::string> error;
  std::optional<SlStructure> sl_structure;
  std::optional<SidStructure> sid_structure;
  std::optional<NextHopTable> nexthops;
  i32 metric = kUnreachable;
  bool success = false;
  // The lists of a path resolved segment by segment, which a structure keyed by node cannot hold
  // when the path comes back over a router; absent when the lists are those of `sid_structure`.
  std::optional<std::vector<SidList>> sid_lists;
  // The lists joined segment by segment passed what a record can carry before the last segment:
  // none are kept.
  bool lists_too_large = false;
  bool operator==(const SidDict&) const = default;
};

// Strict explicit route resolved towards one endpoint candidate: IPv4 hops, headend to endpoint.
struct RsvpEroDict {
  std::vector<std::string> rsvp_ero;
  std::string endpoint;
  std::optional<std::string> error;
  std::optional<NexthopMap> nexthops;
  i32 metric = kUnreachable;
  bool success = false;
  bool operator==(const RsvpEroDict&) const = default;
};

// One piece of a multi-topology explicit path before it is calculated. Protocol "bgp" marks an
// egress-peer hop, which carries its `epe_endpoint`.
struct EpChunk {
  std::string level;
  std::string protocol;
  std::vector<std::string> headend_list;
  std::vector<EndpointDict> endpoint_list;
  std::vector<ExplicitPathIndex> explicit_path_indexes;
  std::optional<EpeEndpoint> epe_endpoint;
  i32 topology_id = 0;
  bool operator==(const EpChunk&) const = default;
};

// The link or route that makes one strict hop, copied whole: an IGP adjacency, a BGP-LS egress
// link or a BGP labeled-unicast route.
using Link = std::variant<IgpLink, BgpLsLink, BgpLuLink>;

// One strict hop of a multi-topology path. `protocol` "bgp", `to_topology_id` 0, an empty
// `to_level` and an `epe_label` mark an egress-peer hop (`epe_hop`); `from_bgp` marks a hop that
// starts at a BGP egress router.
struct StrictEpResult {
  Link link;
  std::string from_level;
  std::string from_node;
  std::string to_level;
  std::string to_node;
  std::string protocol;
  std::string af;
  std::optional<i32> epe_label;
  i32 from_topology_id = 0;
  i32 to_topology_id = 0;
  bool from_bgp = false;
  bool epe_hop = false;
  bool operator==(const StrictEpResult&) const = default;
};

// One loose hop of a multi-topology path: where it starts (the current nodes, or their nodes in
// the topology that resolved the hop) and the node candidates of its address.
struct LooseEpResult {
  std::string from_level;
  std::vector<std::string> from_node_list;
  std::string to_level;  // "Unknown" when the first candidate has no level
  std::vector<std::string> to_node_list;
  std::string protocol;
  std::vector<EndpointDict> endpoint_list;
  std::optional<i32> mt_id;
  i32 from_topology_id = 0;
  i32 to_topology_id = 0;
  bool operator==(const LooseEpResult&) const = default;
};

// A node located in one topology, with the level or area word of the table it was found in.
struct HeadendStruct {
  std::string node_id;
  std::string protocol;
  std::string level;
  bool operator==(const HeadendStruct&) const = default;
};

// Links, nodes and SRLGs used in the current run by the paths recorded under one association
// source of one disjoint group. Each list holds a value at most once.
struct DisjointGroup {
  std::string assoc_source;
  std::vector<std::string> links;
  std::vector<std::string> nodes;
  std::vector<i64> srlgs;
  bool operator==(const DisjointGroup&) const = default;
};

// The same usage for candidate paths of mesh templates, told apart by template, headend and
// endpoint.
struct MeshDisjointGroup {
  std::string mesh_template;
  std::string headend;
  std::string endpoint;
  std::vector<std::string> links;
  std::vector<std::string> nodes;
  std::vector<i64> srlgs;
  bool operator==(const MeshDisjointGroup&) const = default;
};

// Topology id to disjoint group id to the group's entries in creation order. Emptied before the
// calculations of every run.
using DisjointGroupTable = std::map<i32, std::map<i32, std::vector<DisjointGroup>>>;
using MeshDisjointGroupTable = std::map<i32, std::map<i32, std::vector<MeshDisjointGroup>>>;

}  // namespace qv
