/*
 * Finishes a successful calculation by setting the policy's route key. For "labeled-unicast"
 * installs it first finds the next hop the route points at. That next hop comes from the first
 * path chunk: for "bgp" from its egress-peer endpoint link, otherwise from the IGP link table of
 * the policy's topology, matched against the headend's first next-hop link. A directly connected
 * next hop also trims the leading SID from the segment lists, and empty lists get an implicit-null
 * entry. The key is then built from bracketed fields chosen by install protocol, and every failure
 * marks the policy failed through one helper.
 */
#include "calc/route_key.h"

#include <algorithm>
#include <optional>

#include "path/link_lookups.h"

namespace qv {

namespace {

// Reason for every labeled-unicast failure, whichever protocol or step it came from.
constexpr const char* kNoNextHop = "Unable to find nexthop for LU policy";

// Fills the policy name, then `value`, into the pattern's placeholders and hands the text to the
// debug sink.
void route_key_line(LogSink& log, bool debug, const char* pattern, const std::string& name,
                    const std::string& value = {}) {
  send_debug(
      log,
      [&] {
        return fill(pattern, {name, value});
      },
      debug);
}

void fail(Policy& policy, const char* reason) {
  policy.success = false;
  policy.reason_failed = reason;
}

SidSubObject implicit_null(const std::string& af) {
  const char* any = af == "ipv6" ? "::" : "0.0.0.0";
  return SidSubObject{AdjSidSubObject{af, 3, any, any}};
}

// A colon in the text is taken as an IPv6 address; it picks the key's family field and the host
// prefix length.
bool has_colon(const std::string& s) { return s.find(':') != std::string::npos; }

std::string bracket(const std::string& value) { return "[" + value + "]"; }

// The neighbour address of the headend's link that carries its first next hop, or nothing.
std::optional<std::string> igp_next_hop(const Policy& policy, const PathChunk& chunk,
                                        const TopologyDatabase& topologies, bool isis,
                                        const std::string& headend, std::string& link_key) {
  // Without a topology id, a known topology or any links from the headend there is nothing to
  // match.
  if (!policy.topology_id) return std::nullopt;
  auto topology = topologies.find(*policy.topology_id);
  if (topology == topologies.end()) return std::nullopt;
  // The protocol picks the table: IS-IS links when `isis`, OSPF links otherwise.
  const auto& table = isis ? topology->second.isis_links : topology->second.ospf_links;
  auto links = table.find(headend);
  if (links == table.end() || links->second.empty()) return std::nullopt;
  std::optional<std::string> address;
  bool matched = false;
  // Each link whose route key equals `link_key` overwrites the address, so the last match decides;
  // with `link_key` still "Unknown" only a link keyed that way matches.
  for (const IgpLink& link : links->second) {
    if (link.route_key != link_key) continue;
    matched = true;
    address = get_neighbor_address(link, chunk.endpoint_dict.af);
  }
  return matched ? address : std::nullopt;
}

// A directly connected next hop: a list keeps its tail only when it starts with a SID the headend
// records towards that node; empty lists stay, other lists go. False when no list is left of a
// non-empty set.
bool drop_direct_sid(std::vector<SidList>& lists, const HeadendSids& sids,
                     const std::string& next_node) {
  const std::vector<SidSubObject>* towards = nullptr;
  if (auto it = sids.towards.find(next_node); it != sids.towards.end()) towards = &it->second;
  // A list's first SID fits when the headend records it towards `next_node` or among the SIDs that
  // fit any next hop.
  auto starts_right = [&](const SidSubObject& first) {
    if (towards && std::find(towards->begin(), towards->end(), first) != towards->end()) {
      return true;
    }
    return std::find(sids.any.begin(), sids.any.end(), first) != sids.any.end();
  };
  std::vector<SidList> kept;
  // Example: lists {A,B}, {C} and {} with A recorded towards the node keep {B} and {}; {C} is
  // dropped and the result is true.
  for (SidList& list : lists) {
    if (list.empty()) {
      kept.push_back(std::move(list));
    } else if (starts_right(list.front())) {
      list.erase(list.begin());
      kept.push_back(std::move(list));
    }
  }
  // An empty set of lists counts as left, so a policy without lists never fails here.
  const bool left = kept.size() > 0 || lists.empty();
  lists = std::move(kept);
  return left;
}

bool igp_labeled_unicast(const std::string& name, Policy& policy, const PathChunk& chunk,
                         const TopologyDatabase& topologies, const HeadendSids& sids, bool isis,
                         LogSink& log, bool debug) {
  const char* unresolved = isis ? "Policy {}: unable to resolve LU nexthop from protocol ISIS"
                                : "Policy {}: unable to resolve LU nexthop from protocol OSPF";
  // No headend in the first chunk means there is no link to look up.
  if (chunk.headend_list.empty()) {
    route_key_line(log, debug, unresolved, name);
    fail(policy, kNoNextHop);
    return false;
  }
  const std::string& headend = chunk.headend_list.front();
  // Stays "Unknown" when the headend has no next hops.
  std::string link_key = "Unknown";
  std::string next_node;
  bool direct = false;
  auto hops = chunk.nexthops.find(headend);
  if (hops && !hops->empty()) {
    // The steps are ordered: the first has the smallest link route key.
    link_key = hops->front().route_key;
    next_node = hops->front().node;
    auto steps = chunk.sl_structure.find(headend);
    if (steps != chunk.sl_structure.end()) {
      // The hop is direct when a SID-structure element of the headend names the first hop's node
      // as its next SID.
      direct = std::any_of(steps->second.begin(), steps->second.end(),
                           [&](const SlStructureElement& e) { return e.next_sid == next_node; });
    }
  }
  auto address = igp_next_hop(policy, chunk, topologies, isis, headend, link_key);
  if (!address) {
    route_key_line(log, debug, unresolved, name);
    fail(policy, kNoNextHop);
    return false;
  }
  route_key_line(log, debug,
                 isis ? "Policy {}: resolved LU nexthop {} from protocol ISIS"
                      : "Policy {}: resolved LU nexthop {} from protocol OSPF",
                 name, *address);
  // Set before the SID trimming, so it remains on the policy even when trimming then fails.
  policy.lu_next_hop = *address;
  if (direct) {
    route_key_line(log, debug, "Policy {}: removing directly connected SID from LU policy", name);
    // When every non-empty list is dropped and none was empty, the policy fails.
    if (policy.sid_lists && !drop_direct_sid(*policy.sid_lists, sids, next_node)) {
      fail(policy, kNoNextHop);
      return false;
    }
  }
  // Every empty list, whether it started empty or lost its only SID above, gets an implicit-null
  // entry; the debug line is written for OSPF only, but the entry is added for both IGPs.
  if (policy.sid_lists) {
    for (SidList& list : *policy.sid_lists) {
      if (!list.empty()) continue;
      if (!isis)
        route_key_line(log, debug, "Policy {}: empty SID list in LU policy, adding imp-null", name);
      list.push_back(implicit_null(chunk.endpoint_dict.af));
    }
  }
  return true;
}

bool bgp_labeled_unicast(const std::string& name, Policy& policy, const PathChunk& chunk,
                         LogSink& log, bool debug) {
  std::optional<std::string> address;
  // Only an egress-peer endpoint of the first chunk can give the BGP next hop; without one the
  // policy fails.
  if (const auto& epe = chunk.epe_endpoint) {
    // BGP-LS endpoints give their link's neighbour IP of the matching family; other types give the
    // BGP-LU link's prefix.
    if (epe->endpoint_type == "bgp_ls_ipv4" || epe->endpoint_type == "bgp_ls_ipv6") {
      if (epe->bgp_ls_link) {
        const std::string* ip = epe->bgp_ls_link->get_neighbor_ip(
            epe->endpoint_type == "bgp_ls_ipv4" ? "ipv4" : "ipv6");
        if (ip) address = *ip;
      }
    } else if (epe->bgp_lu_link) {
      address = epe->bgp_lu_link->prefix;
    }
  }
  if (!address) {
    route_key_line(log, debug, "Policy {}: unable to resolve LU nexthop from protocol BGP", name);
    fail(policy, kNoNextHop);
    return false;
  }
  route_key_line(log, debug, "Policy {}: resolved LU nexthop {} from protocol BGP", name, *address);
  policy.lu_next_hop = *address;
  return true;
}

bool labeled_unicast_next_hop(const std::string& name, Policy& policy,
                              const TopologyDatabase& topologies, const HeadendSids& sids,
                              LogSink& log, bool debug) {
  route_key_line(log, debug, "Policy {}: resolving LU nexthop", name);
  if (!policy.path_chunks || policy.path_chunks->empty()) {
    // Nothing to start from: no protocol tells which line fits, so none is sent.
    fail(policy, kNoNextHop);
    return false;
  }
  // Only the first chunk counts: any protocol other than "bgp" is treated as an IGP, IS-IS only
  // for "isis" and OSPF otherwise.
  const PathChunk& chunk = policy.path_chunks->front();
  if (chunk.protocol == "bgp") return bgp_labeled_unicast(name, policy, chunk, log, debug);
  return igp_labeled_unicast(name, policy, chunk, topologies, sids, chunk.protocol == "isis", log,
                             debug);
}

}  // namespace

bool resolve_route_key(const std::string& name, Policy& policy, const TopologyDatabase& topologies,
                       const HeadendSids& headend_sids, LogSink& log, bool debug) {
  // A missing install protocol becomes empty text and takes the last key branch.
  const std::string protocol = policy.install_protocol.value_or("");
  // The LU next hop is resolved before the key; its failure returns early and leaves any earlier
  // key untouched.
  if (protocol == "labeled-unicast" &&
      !labeled_unicast_next_hop(name, policy, topologies, headend_sids, log, debug)) {
    return false;
  }
  route_key_line(log, debug, "Policy {}: generating route_key", name);
  // An active endpoint override takes the place of the configured endpoint in every key.
  const std::optional<std::string>& endpoint =
      policy.active_endpoint_override ? policy.active_endpoint_override : policy.endpoint;
  std::optional<std::string> key;
  auto built = [&](std::string k) {
    route_key_line(log, debug, "Policy {}: generated route_key {}", name, k);
    key = std::move(k);
  };
  const auto& distinguisher = policy.srte_distinguisher;
  if (protocol == "srte") {
    if (policy.endpoint && distinguisher && policy.color) {
      built(bracket(has_colon(*endpoint) ? "192" : "96") + bracket(std::to_string(*distinguisher)) +
            bracket(std::to_string(*policy.color)) + bracket(*endpoint));
    }
  } else if (protocol == "labeled-unicast") {
    if (policy.service_loopback && distinguisher) {
      const std::string& loopback = *policy.service_loopback;
      built(bracket(std::to_string(*distinguisher)) +
            bracket(loopback + (has_colon(loopback) ? "/128" : "/32")));
    }
  } else if (policy.endpoint && distinguisher) {
    // With both a service loopback and a color, the color key is built second and replaces the
    // loopback key; both are logged.
    if (policy.service_loopback) {
      built(bracket(std::to_string(*distinguisher)) + bracket(*policy.service_loopback) +
            bracket(*endpoint));
    }
    if (policy.color) {
      built(bracket(std::to_string(*distinguisher)) + bracket(std::to_string(*policy.color)) +
            bracket(*endpoint));
    }
  }
  if (!key) {
    // A key of an earlier calculation would name a policy these settings no longer describe.
    route_key_line(log, debug, "Policy {}: unable to generate route_key", name);
    policy.route_key.reset();
    fail(policy, "Unable to create route key");
    return false;
  }
  policy.route_key = std::move(key);
  return true;
}

}  // namespace qv
