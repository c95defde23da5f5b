#pragma once
// The converter's output: the AddRoute, AddPolicy and AddTemplate messages that describe a network
// to the engine, each a topic and the JSON text of its value. The naming functions are public so
// that tests can map the engine's answers back to the network.
#include <string>
#include <string_view>
#include <vector>

#include "common/ints.h"
#include "feed/network.h"
#include "policy/policy.h"
#include "topology/bgp_links.h"
#include "topology/egress_peer.h"
#include "topology/igp_link.h"
#include "topology/igp_prefix.h"
#include "topology/node.h"

namespace qv::feed {

struct FeedOptions {
  bool ospf = false;  // IS-IS level 2 when false, else OSPF area 0
  i32 topology_id = 1;
  i32 srgb_base = 16000;
  i32 srgb_range = 8000;               // widened to the node count when smaller
  i32 egress_peers = 0;                // nodes that get one egress peer each
  i32 mesh_nodes = 0;                  // nodes the mesh template admits; 0: no template
  i32 policies = 0;                    // random policies of each kind
  i64 policy_bandwidth = 100'000'000;  // largest bandwidth of a random policy
  u32 seed = 1;
};

struct FeedMessage {
  std::string topic;
  std::string value;
};

// Policy kinds, the first part of each generated policy name ("srte-igp-3").
inline constexpr std::string_view kPolicyKinds[] = {
    "srte-igp",   "srte-te",     "srte-affinity", "srte-bandwidth", "srte-disjoint",
    "srte-loose", "srte-strict", "rsvp-dynamic",  "rsvp-explicit",  "epe-only"};
// The kind of a generated policy name, "mesh" for any other name.
std::string policy_kind_of(std::string_view name);

inline constexpr const char* kMeshTemplateName = "feed-mesh";
inline constexpr i64 kColor = 100;
// The admin group of the links marked excluded_affinity, excluded by the affinity policies.
inline constexpr const char* kExcludedAffinity = "0x1";

// Naming. Node n has loopback 10.0.0.0 + n + 1 with prefix SID index n + 1, IS-IS system id
// "0000.00nn.nnnn.00" (decimal); link l has the /31 172.16.0.0 + 2l (end a takes the even address).
std::string loopback(i32 node);
std::string system_id(i32 node);
// The id of the node in the engine's tables: system id for IS-IS, loopback for OSPF.
std::string node_id(const FeedOptions& o, i32 node);
std::string link_address(std::size_t link, bool b_end);
i32 adjacency_sid(std::size_t link, bool from_b);
// Egress peer p sits on node egress_node(net, o, p) with address 198.18.0.0 + 2p + 1.
i32 egress_node(const Network& net, const FeedOptions& o, i32 peer);
std::string egress_peer_address(i32 peer);
i32 peer_node_sid(i32 peer);

// Records.
Node node_record(const Network& net, const FeedOptions& o, i32 node);
IgpPrefix prefix_record(const FeedOptions& o, i32 node);
// Both directions of every link are listed under their source node, in link order.
std::vector<IgpLink> link_records(const Network& net, const FeedOptions& o, i32 node);
IgpLink link_record(const Network& net, const FeedOptions& o, std::size_t link, bool from_b);

// Messages. The full map: every node, then its links, prefix and (IS-IS) router-id mapping, then
// the egress peers.
std::vector<FeedMessage> topology_messages(const Network& net, const FeedOptions& o);
// One node's link list, without the links whose indexes are in `removed`.
FeedMessage node_links_message(const Network& net, const FeedOptions& o, i32 node,
                               const std::vector<std::size_t>& removed = {});
FeedMessage template_message(const Network& net, const FeedOptions& o);
// `o.policies` random policies of each kind (disjoint and bandwidth ones in pairs), seeded by
// `o.seed`.
std::vector<Policy> random_policies(const Network& net, const FeedOptions& o,
                                    std::vector<std::string>* names);
std::vector<FeedMessage> policy_messages(const Network& net, const FeedOptions& o);
// Everything the options ask for, in the order topology, template, policies.
std::vector<FeedMessage> all_messages(const Network& net, const FeedOptions& o);

}  // namespace qv::feed
