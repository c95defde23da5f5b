/*
 * Turns a headend-to-endpoint shortest path into an RSVP explicit route: a list of IPv4 neighbour
 * addresses, a next-hop map and, for disjoint candidate paths, the links used. A "dynamic" path
 * option is computed by an SPF run over a compact node view, and any other option by the
 * explicit-path processor, which returns text maps. One template walks either result back from the
 * endpoint through a small predecessor adaptor. When several endpoint candidates are given, each
 * is resolved and the lowest-metric success is kept, or else the first failure. The chosen result
 * can then be packed into a path chunk.
 */
#include "calc/rsvp_ero.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "path/explicit_path.h"
#include "path/spf.h"
#include "path/spf_run.h"

namespace qv {

namespace {

// Empty lists for both exclusion arguments of the dynamic SPF run.
const std::vector<std::string> kNoExclusions;

// A failed result holding the error text and the metric known so far; the route, next hops and
// success flag keep their constructed values.
RsvpEroDict failure(const std::string& endpoint, const char* error, i32 metric) {
  RsvpEroDict d;
  d.endpoint = endpoint;
  d.error = error;
  d.metric = metric;
  return d;
}

// Predecessors of a compact run: nodes are view indexes.
struct CompactPreds {
  // Each node's predecessors come from the run; `single` reads the first entry and turns its link
  // index into the view's link.
  const SpfRun& run;
  using NodeRef = u32;
  std::size_t count(NodeRef v) const { return run.preds_of(v).size(); }
  std::pair<NodeRef, const IgpLink*> single(NodeRef v) const {
    const PredEntry& e = run.preds_of(v)[0];
    return {e.node, run.view->links[e.link]};
  }
  std::string_view name(NodeRef v) const { return run.view->names[v]; }
};

// Predecessors of a text map: nodes are ids held by the map.
struct MapPreds {
  const PrevMap& prev;
  using NodeRef = std::string_view;
  // A node missing from the map has no predecessors; `single` is only called after `count`
  // returned one, so its lookup finds an entry.
  std::size_t count(NodeRef v) const {
    auto it = prev.find(std::string(v));
    return it == prev.end() ? 0 : it->second.size();
  }
  std::pair<NodeRef, const IgpLink*> single(NodeRef v) const {
    const auto& e = prev.find(std::string(v))->second[0];
    return {e.first, &e.second};
  }
  std::string_view name(NodeRef v) const { return v; }
};

// Walks back from the endpoint over single predecessors: one IPv4 hop per link, the next-hop map,
// and (for disjoint candidate paths) the links for a later recording.
template <class Preds>
ResolvedEro walk(const Preds& preds, typename Preds::NodeRef endpoint_node,
                 const std::string& endpoint, i32 metric, const CandidatePath& cp, LogSink& log,
                 bool debug) {
  ResolvedEro out;
  // Links are recorded only for disjoint candidate paths, and their SRLGs only when the disjoint
  // settings ask for SRLG.
  const bool keep_links = cp.disjoint.has_value();
  const bool keep_srlgs = keep_links && cp.disjoint->srlg;
  std::vector<std::string> ero;
  NexthopMap nexthops;
  std::optional<typename Preds::NodeRef> queued = endpoint_node;
  int hops = 0;
  // Each round moves to the node's one predecessor; a node without predecessors, the start of the
  // path, ends the loop.
  while (queued) {
    const typename Preds::NodeRef current = *queued;
    queued.reset();
    send_debug(
        log,
        [&] {
          return fill("Endpoint {} RSVP ERO - current_node {}", {endpoint, preds.name(current)});
        },
        debug);
    const std::size_t n = preds.count(current);
    if (n == 0) continue;
    // Equal-cost predecessors leave the route ambiguous, so the whole resolution fails.
    if (n != 1) {
      send_debug(
          log,
          [&] {
            return fill(
                "Endpoint {} - unable to resolve RSVP ERO - unexpected ECMP found in prev for node "
                "{}",
                {endpoint, preds.name(current)});
          },
          debug);
      out.dict = failure(endpoint, "SPF failed - no elements or unexpected ECMP in prev", metric);
      return out;
    }
    const auto [pred, link] = preds.single(current);
    // Each hop needs the link's IPv4 neighbour address, since the route holds IPv4 addresses only.
    if (!link->ipv4_neighbor_address) {
      send_debug(
          log,
          [&] {
            return fill(
                "Endpoint {} - unable to resolve RSVP ERO - IPv4 address not found for node {}",
                {endpoint, preds.name(current)});
          },
          debug);
      out.dict = failure(endpoint, "SPF failed - no ipv4 address found", metric);
      return out;
    }
    const std::string& address = *link->ipv4_neighbor_address;
    send_debug(
        log,
        [&] {
          return fill("Endpoint {} RSVP ERO - current_node {}, add IPv4 ERO {}",
                      {endpoint, preds.name(current), address});
        },
        debug);
    ero.push_back(address);
    // Next hops are keyed by the upstream node, then by link route key, and name the downstream
    // node.
    nexthops[std::string(preds.name(pred))][link->route_key] = std::string(preds.name(current));
    if (keep_links) {
      LinkUsage used{link->route_key, link->remote_igp_router_id, {}};
      if (keep_srlgs && link->bgp_ls_attributes && link->bgp_ls_attributes->srlg) {
        used.srlgs = *link->bgp_ls_attributes->srlg;
      }
      // Links stay in walk order, endpoint side first; only the address list is reversed below.
      out.links.push_back(std::move(used));
    }
    queued = pred;
    // The walk fails once kMaxEroHops links have been taken, checked after the hop is added, and
    // then returns no links.
    if (++hops == kMaxEroHops) {
      send_debug(
          log, [&] { return fill("Endpoint {} - SPF failed (TTL exceeded)", {endpoint}); }, debug);
      out.dict = failure(endpoint, "SPF failed - TTL exceeded", metric);
      out.links.clear();
      return out;
    }
  }
  send_debug(
      log, [&] { return fill("Endpoint {} - successfully built RSVP ERO", {endpoint}); }, debug);
  // Addresses were collected from the endpoint back. Example: path H-X-E first collects the
  // address of link X-E, then that of H-X, and reversing gives [H-X, X-E].
  std::reverse(ero.begin(), ero.end());
  out.dict.rsvp_ero = std::move(ero);
  out.dict.endpoint = endpoint;
  out.dict.nexthops = std::move(nexthops);
  out.dict.metric = metric;
  out.dict.success = true;
  return out;
}

// The distance checks before the walk; the metric when the endpoint was reached.
std::optional<RsvpEroDict> distance_failure(std::optional<i32> distance,
                                            const std::string& endpoint, LogSink& log, bool debug) {
  // A missing distance entry and a distance of kUnreachable both fail, with kUnreachable as
  // metric; nothing returned means the walk may proceed.
  if (!distance) {
    send_debug(
        log,
        [&] {
          return fill("Endpoint {} - SPF failed (endpoint not found in distances)", {endpoint});
        },
        debug);
    return failure(endpoint, "SPF failed - endpoint not found in distances", kUnreachable);
  }
  if (*distance == kUnreachable) {
    send_debug(
        log,
        [&] {
          return fill("Endpoint {} - SPF failed (distance_to_endpoint == i32::MAX)", {endpoint});
        },
        debug);
    return failure(endpoint, "SPF failed - distance is i32::MAX", kUnreachable);
  }
  send_debug(
      log, [&] { return fill("Endpoint {} - resolving RSVP ERO", {endpoint}); }, debug);
  return std::nullopt;
}

// Used when there is no headend, no path option or no SPF result to read.
ResolvedEro nothing_computed(const std::string& endpoint, LogSink& log, bool debug) {
  send_debug(
      log, [&] { return fill("Endpoint {} - RSVP ERO failed, no idea why", {endpoint}); }, debug);
  return {failure(endpoint, "SPF failed", kUnreachable), {}};
}

}  // namespace

ResolvedEro resolve_rsvp_ero(const std::optional<HeadendStruct>& headend, i32 topology_id,
                             const EndpointDict& endpoint_dict, const TopologyDatabase& topologies,
                             const CandidatePath& candidate_path,
                             const DisjointGroupTable* disjoint_groups,
                             const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log,
                             bool debug) {
  const std::string& endpoint = endpoint_dict.endpoint;
  send_debug(
      log, [&] { return fill("Resolving CSPF and nexthops for endpoint {}", {endpoint}); }, debug);
  // Without a headend or a path option nothing is computed.
  if (!headend || !candidate_path.path_option) return nothing_computed(endpoint, log, debug);

  if (*candidate_path.path_option == "dynamic") {
    send_debug(
        log, [&] { return fill("Calculating dynamic path for endpoint {}", {endpoint}); }, debug);
    // The compact run is walked directly: no text maps of the whole domain.
    std::shared_ptr<const SpfRun> run = shortest_path_run(
        *headend, endpoint_dict, topology_id, topologies, &candidate_path, kNoExclusions,
        kNoExclusions, nullptr, disjoint_groups, mesh_disjoint_groups);
    if (!run) return nothing_computed(endpoint, log, debug);
    // The SPF distance to the endpoint becomes the route's metric.
    const std::optional<i32> distance = run->distance_of(endpoint);
    if (auto f = distance_failure(distance, endpoint, log, debug)) return {std::move(*f), {}};
    const i32 index = run->view->find(endpoint);
    if (index < 0) {
      // The headend itself, outside the domain's node table: nothing to walk.
      static const PrevMap kNoPreds;
      // An empty predecessor map gives zero predecessors at once, so the walk succeeds with an
      // empty route and the endpoint's distance.
      return walk(MapPreds{kNoPreds}, std::string_view(endpoint), endpoint, *distance,
                  candidate_path, log, debug);
    }
    return walk(CompactPreds{*run}, static_cast<u32>(index), endpoint, *distance, candidate_path,
                log, debug);
  }

  send_debug(
      log, [&] { return fill("Calculating explicit path for endpoint {}", {endpoint}); }, debug);
  // Every option other than "dynamic" goes through the explicit-path processor, which must return
  // both a distance map and a predecessor map.
  const SpfResult result =
      process_explicit_path(*headend, endpoint_dict, topology_id, topologies, &candidate_path);
  if (!result.distances || !result.prev) return nothing_computed(endpoint, log, debug);
  std::optional<i32> distance;
  if (auto it = result.distances->find(endpoint); it != result.distances->end()) {
    distance = it->second;
  }
  if (auto f = distance_failure(distance, endpoint, log, debug)) return {std::move(*f), {}};
  return walk(MapPreds{*result.prev}, std::string_view(endpoint), endpoint, *distance,
              candidate_path, log, debug);
}

RsvpEroChoice get_rsvp_ero_dict(const std::optional<HeadendStruct>& headend, i32 topology_id,
                                const std::vector<EndpointDict>& endpoint_list,
                                const TopologyDatabase& topologies,
                                const CandidatePath& candidate_path,
                                const DisjointGroupTable* disjoint_groups,
                                const MeshDisjointGroupTable* mesh_disjoint_groups, LogSink& log,
                                bool debug) {
  // The first success is always taken; a later one replaces it only with a strictly lower metric,
  // so ties keep the earlier endpoint. Example: metrics 20, 10 and 10 keep the second endpoint.
  RsvpEroChoice best;
  i32 best_metric = kUnreachable;
  RsvpEroChoice first_failure;
  for (const EndpointDict& candidate : endpoint_list) {
    send_debug(
        log, [&] { return fill("Resolving RSVP ERO with endpoint {}", {candidate.endpoint}); },
        debug);
    ResolvedEro r = resolve_rsvp_ero(headend, topology_id, candidate, topologies, candidate_path,
                                     disjoint_groups, mesh_disjoint_groups, log, debug);
    if (r.dict.success) {
      const bool first = !best.dict;
      const bool lower = r.dict.metric < best_metric;
      if (first) {
        send_debug(
            log,
            [&] { return fill("RSVP ERO with endpoint {} is now best", {candidate.endpoint}); },
            debug);
      }
      if (lower) {
        send_debug(
            log,
            [&] { return fill("RSVP ERO with endpoint {} is now best", {candidate.endpoint}); },
            debug);
        best_metric = r.dict.metric;
      }
      if (first || lower) best = {std::move(r.dict), candidate, std::move(r.links)};
    } else {
      // Only the first failure is kept, without links, for when no endpoint succeeds.
      if (!first_failure.dict) first_failure = {std::move(r.dict), candidate, {}};
      send_debug(
          log, [&] { return fill("Failed RSVP ERO with endpoint {}", {candidate.endpoint}); },
          debug);
    }
  }
  // With an empty endpoint list neither is set, and the returned choice has no dict.
  return best.dict ? std::move(best) : std::move(first_failure);
}

// Builds the chunk of an RSVP route: one headend, no egress-peer topology, the route metric, the
// next-hop map when the result has one, and the endpoint's MT id.
PathChunk rsvp_path_chunk(i32 topology_id, const std::string& protocol, const std::string& headend,
                          const RsvpEroDict& dict, const EndpointDict& endpoint) {
  PathChunk c;
  c.epe_topology = false;
  c.topology_id = topology_id;
  c.protocol = protocol;
  c.mt_id = endpoint.mt_id;
  c.metric = dict.metric;
  c.headend_list = {headend};
  if (dict.nexthops) c.nexthops = *dict.nexthops;
  c.endpoint_dict = endpoint;
  return c;
}

}  // namespace qv
