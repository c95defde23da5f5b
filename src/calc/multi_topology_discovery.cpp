/*
 * Walks a candidate path's explicit hops once, in queue order, and cuts them into EpChunk pieces,
 * each inside one topology and one level, or holding one BGP egress hop. A Walk holds the running
 * state: the routers it stands at, their protocol, level and topology, the piece in hand, and the
 * pieces already listed. loose() or strict() resolves each well-formed hop and may close the piece
 * in hand and start another. reachability() then asks whether the policy endpoint has candidates
 * from where the walk stands, either in this topology or in another topology the current routers
 * belong to. When it does, the piece in hand closes, a final piece carrying every hop still queued
 * is appended, and the walk ends with ok set; running out of hops, or a hop that cannot be
 * resolved, ends it with ok false and the pieces listed so far.
 */
#include "calc/multi_topology_discovery.h"

#include <cstdio>
#include <deque>
#include <utility>

#include "calc/explicit_hops.h"
#include "path/endpoints.h"
#include "path/node_lookups.h"

namespace qv {

namespace {

// Writes the text unformatted and flushes at once, so each message is on stdout before the walk
// goes on.
void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string family_of(const std::string& ip) {
  return ip.find(':') != std::string::npos ? "ipv6" : "ipv4";
}

// kContinue takes the next queued hop, kDone ends the walk with ok set, kFail ends it with ok
// false.
enum class Step { kContinue, kDone, kFail };

// The state of one walk over the hops of a candidate path.
class Walk {
 public:
  // The piece in hand starts at the headend alone; new_piece reads level_, protocol_ and
  // current_nodes_, which works only because those members are declared, and so initialized,
  // before piece_. Without explicit hops the queue stays empty and run() fails on its first turn.
  Walk(const HeadendStruct& headend, i32 topology_id, const std::optional<std::string>& endpoint,
       const TopologyDatabase& topologies, const EpeTopology& epe,
       const MultiTopologyNodes& mt_nodes, const CandidatePath& cp, LogSink& log, bool debug)
      : endpoint_(endpoint),
        topologies_(topologies),
        epe_(epe),
        mt_nodes_(mt_nodes),
        cp_(cp),
        log_(log),
        debug_(debug),
        rsvp_te_(cp.rsvp_te.value_or(false)),
        current_nodes_{headend.node_id},
        protocol_(headend.protocol),
        level_(headend.level),
        topology_id_(topology_id),
        piece_(new_piece(level_, protocol_, current_nodes_, topology_id)) {
    if (cp.explicit_path_indexes) {
      queue_.assign(cp.explicit_path_indexes->begin(), cp.explicit_path_indexes->end());
    }
  }

  MultiTopologyPath run() {
    // An empty headend node id gives the default result: ok false and no pieces.
    if (current_nodes_.front().empty()) return {};
    for (;;) {
      // Hops ran out before any of them led to a finish, so the pieces listed so far come back
      // with ok false.
      if (queue_.empty()) return fail();
      ExplicitPathIndex hop = std::move(queue_.front());
      queue_.pop_front();
      Step step = take(hop);
      if (step == Step::kDone) return {true, std::move(pieces_)};
      if (step == Step::kFail) return fail();
    }
  }

 private:
  static EpChunk new_piece(const std::string& level, const std::string& protocol,
                           std::vector<std::string> headends, i32 topology_id) {
    EpChunk c;
    c.level = level;
    c.protocol = protocol;
    c.headend_list = std::move(headends);
    c.topology_id = topology_id;
    return c;
  }

  // Moves the listed pieces out, so a Walk gives one result only.
  MultiTopologyPath fail() { return {false, std::move(pieces_)}; }

  // An IGP node as the end of a piece: protocol and topology are the current ones.
  EndpointDict node_candidate(const std::string& node, const std::string& af,
                              const std::string& level, std::optional<i32> mt_id) const {
    EndpointDict c;
    c.endpoint = node;
    c.af = af;
    c.link_type = "node";
    c.protocol = protocol_;
    c.topology_id = topology_id_;
    c.level = level;
    c.mt_id = mt_id;
    return c;
  }

  // The current piece goes into the list once; a piece already listed (the egress piece) stays
  // as it was listed.
  void append_piece() {
    // pieces_ gets a copy, so later changes to piece_ never reach an entry already listed.
    if (piece_listed_) return;
    pieces_.push_back(piece_);
  }

  // The new piece is not listed yet; the one it replaces is lost unless append_piece ran before.
  void start_piece(EpChunk piece) {
    piece_ = std::move(piece);
    piece_listed_ = false;
  }

  std::vector<EndpointDict> candidates_from(const HeadendStruct& node, i32 topology_id) const {
    // An empty list means the endpoint has no candidates from node, and callers look elsewhere or
    // take the next hop.
    return get_endpoint_list_by_ip(node, topology_id, endpoint_, topologies_, epe_, cp_);
  }

  Step take(const ExplicitPathIndex& hop) {
    // A hop missing its index, type or address is skipped without failing the walk; only the
    // recorded family catches up.
    if (!hop.index || !hop.index_type || !hop.ip_address) {
      recorded_family_ = hop_family_;
      return Step::kContinue;
    }
    send_debug(
        log_,
        [&] {
          return fill("Processing EP index {} {} {}",
                      {std::to_string(*hop.index), *hop.index_type, *hop.ip_address});
        },
        debug_);
    hop_family_ = family_of(*hop.ip_address);
    // recorded_family_ stays "Unknown" until the first well-formed hop. After that it trails
    // hop_family_ by one hop until loose or strict has run, so strict() reads the previous hop's
    // family there.
    if (recorded_family_ == "Unknown") recorded_family_ = hop_family_;
    // Under RSVP-TE a hop cannot be taken from several routers at once.
    if (rsvp_te_ && current_nodes_.size() > 1) return Step::kFail;
    if (current_nodes_.empty()) return Step::kFail;
    const std::string& type = *hop.index_type;
    // Both marks speak of the hop just taken only.
    fresh_after_egress_ = false;
    put_back_allowed_ = true;
    // Exclude hops only ride along in the piece in hand for its later path computation; they move
    // the walk nowhere and skip the reachability check.
    if (type == "exclude") {
      piece_.explicit_path_indexes.push_back(hop);
      recorded_family_ = hop_family_;
      return Step::kContinue;
    }
    if (type == "loose") {
      if (!loose(hop)) return Step::kFail;
    } else if (type == "strict") {
      if (!strict(hop)) return Step::kFail;
    } else {
      // Any type but exclude, loose or strict prints a message and fails the walk.
      print_line(fill("Unknown index type {}\n", {type}));
      return Step::kFail;
    }
    recorded_family_ = hop_family_;
    // Every loose or strict hop that resolves is followed by a check of whether the endpoint can
    // be reached from where the walk now stands.
    return reachability(hop);
  }

  bool loose(const ExplicitPathIndex& hop) {
    auto r = process_loose_ep_index(current_nodes_, protocol_, topology_id_, level_,
                                    *hop.ip_address, topologies_, epe_, mt_nodes_, cp_);
    if (!r) return false;
    // Crossing into another topology: the piece in hand closes on the candidates the previous
    // loose hop recorded (none after a strict hop). A new piece then starts at the routers the hop
    // leaves from, with this hop as its first.
    if (r->to_topology_id != r->from_topology_id) {
      piece_.endpoint_list = last_candidates_;
      append_piece();
      protocol_ = r->protocol;
      egress_ = false;
      topology_id_ = r->to_topology_id;
      level_ = r->from_level;
      last_candidates_ = r->endpoint_list;
      start_piece(new_piece(level_, protocol_, r->from_node_list, topology_id_));
      piece_.explicit_path_indexes.push_back(hop);
      current_nodes_ = std::move(r->to_node_list);
    } else if (check_level_change(protocol_, r->from_level, r->to_level)) {
      piece_.explicit_path_indexes.push_back(hop);
      piece_.endpoint_list = r->endpoint_list;
      current_nodes_ = std::move(r->to_node_list);
      level_ = r->to_level;
      append_piece();
      start_piece(new_piece(level_, protocol_, current_nodes_, topology_id_));
      last_candidates_ = std::move(r->endpoint_list);
    } else {
      // Same topology and level: the routers advance, and the candidates are kept for a later
      // closing.
      piece_.explicit_path_indexes.push_back(hop);
      current_nodes_ = std::move(r->to_node_list);
      last_candidates_ = std::move(r->endpoint_list);
    }
    // Kept so reach_from_one can give the closing node candidate this hop's MT id; strict hops
    // clear it.
    last_mt_id_ = r->mt_id;
    return true;
  }

  bool strict(const ExplicitPathIndex& hop) {
    // Candidates come from loose hops only; a strict hop leaves none for a later closing.
    last_candidates_.clear();
    // A strict hop names one link, so it needs exactly one router to leave from.
    if (current_nodes_.size() > 1) return false;
    auto r = process_strict_ep_index(current_nodes_.front(), protocol_, topology_id_, level_,
                                     *hop.ip_address, topologies_, epe_, mt_nodes_, cp_);
    if (!r) return false;
    const bool same_topology = r->from_topology_id == r->to_topology_id;
    if (!r->from_bgp && same_topology &&
        check_level_change(protocol_, r->from_level, r->to_level)) {
      piece_.explicit_path_indexes.push_back(hop);
      piece_.endpoint_list = {node_candidate(r->to_node, hop_family_, r->to_level, std::nullopt)};
      current_nodes_ = {r->to_node};
      level_ = r->to_level;
      append_piece();
      start_piece(new_piece(level_, protocol_, current_nodes_, topology_id_));
      // The next piece starts at the hop's far end: the hop cannot be taken again from there.
      put_back_allowed_ = false;
    } else if (!r->from_bgp && same_topology) {
      // Same topology and level: the hop stays in the piece in hand and the walk moves to its far
      // end.
      piece_.explicit_path_indexes.push_back(hop);
      current_nodes_ = {r->to_node};
    } else if (!r->from_bgp) {
      // An IGP hop into another topology closes the piece in hand at the router it leaves from, as
      // a node candidate with the previous hop's family. That piece is listed only if it holds
      // hops; the new piece holds just this hop and, for an egress hop, is finished at once.
      piece_.endpoint_list = {
          node_candidate(current_nodes_.front(), recorded_family_, level_, std::nullopt)};
      protocol_ = r->protocol;
      egress_ = r->epe_hop;
      topology_id_ = r->to_topology_id;
      level_ = r->to_level;
      if (!piece_.explicit_path_indexes.empty()) append_piece();
      start_piece(new_piece(level_, protocol_, {r->from_node}, topology_id_));
      piece_.explicit_path_indexes.push_back(hop);
      current_nodes_ = {r->to_node};
      complete_egress(*r);
    } else {
      // After a BGP hop the walk stands at the IGP node matching from_node at from_level, or at
      // from_node as given when none is found. The piece in hand is replaced here without being
      // listed.
      auto start = get_specific_level_node_by_router_id(
          r->from_node, r->protocol, r->to_topology_id, r->from_level, topologies_);
      current_nodes_ = {start ? start->node_id : r->from_node};
      protocol_ = r->protocol;
      egress_ = r->epe_hop;
      topology_id_ = r->to_topology_id;
      level_ = r->to_level;
      start_piece(new_piece(r->from_level, protocol_, current_nodes_, topology_id_));
      piece_.explicit_path_indexes.push_back(hop);
      complete_egress(*r);
    }
    last_mt_id_.reset();
    return true;
  }

  void complete_egress(const StrictEpResult& r) {
    // Only EPE hops make an egress piece; otherwise the piece in hand stays open.
    if (!egress_) return;
    EndpointDict c;
    c.endpoint = r.to_node;
    c.af = hop_family_;
    c.link_type = "egress_peer";
    c.protocol = protocol_;
    c.topology_id = topology_id_;
    c.epe_label = r.epe_label;
    // BGP-LS links give the interface and neighbour addresses of r.af; any other af leaves both
    // unset.
    if (const auto* ls = std::get_if<BgpLsLink>(&r.link)) {
      if (r.af == "ipv4") {
        c.egress_local_ip = ls->ipv4_interface_address;
        c.egress_peer = ls->ipv4_neighbor_address;
      } else if (r.af == "ipv6") {
        c.egress_local_ip = ls->ipv6_interface_address;
        c.egress_peer = ls->ipv6_neighbor_address;
      }
    } else if (const auto* lu = std::get_if<BgpLuLink>(&r.link)) {
      // BGP-LU links have no local address, so the unspecified address of the family stands in,
      // and the peer is the labelled prefix.
      c.egress_local_ip = r.af == "ipv4" ? "0.0.0.0" : "::";
      c.egress_peer = lu->prefix;
    }
    piece_.endpoint_list = {std::move(c)};
    piece_.epe_endpoint = create_epe_endpoint(r, r.af);
    // Listed now and marked, so later append_piece calls leave the egress piece as it is.
    append_piece();
    piece_listed_ = true;
    current_nodes_ = {r.to_node};
    // Set after the push, so it changes only the copy in hand, which finish_here compares with
    // current_nodes_.
    piece_.headend_list = {r.from_node};
  }

  Step reachability(const ExplicitPathIndex& hop) {
    // After a BGP hop the walk looks for the router at the far end of the egress piece.
    if (protocol_ == "bgp") {
      if (piece_.endpoint_list.empty()) return Step::kContinue;
      auto far =
          get_node_and_topology_by_router_id(piece_.endpoint_list.front().endpoint, topologies_);
      if (!far) return Step::kContinue;
      auto list = candidates_from(far->node, far->topology_id);
      if (list.empty()) return Step::kContinue;
      // If that router's first candidate is the router itself, the path ends at the egress peer:
      // no final piece is added and the egress piece stays last.
      if (list.front().endpoint == far->node.node_id) return Step::kDone;
      current_nodes_ = {far->node.node_id};
      protocol_ = far->node.protocol;
      level_ = far->node.level;
      topology_id_ = far->topology_id;
      egress_ = false;
      // The egress piece stays listed as it is; the far side starts a piece of its own, which a
      // finish right here replaces by the final piece.
      start_piece(new_piece(level_, protocol_, current_nodes_, topology_id_));
      // Stops the closing steps from listing the empty piece just started and stops finish_here
      // from putting the hop back.
      fresh_after_egress_ = true;
    }
    auto list =
        candidates_from(HeadendStruct{current_nodes_.front(), protocol_, level_}, topology_id_);
    // Only the first current router is asked; its candidates decide a finish in this topology.
    if (!list.empty()) return finish_here(hop, std::move(list));
    // Failing that, other topologies of the current routers are tried, and if none serves the walk
    // takes the next hop.
    return reach_elsewhere();
  }

  std::vector<ExplicitPathIndex> remaining_hops() const { return {queue_.begin(), queue_.end()}; }

  void append_final(const std::string& level, const std::string& protocol,
                    std::vector<std::string> headends, std::vector<EndpointDict> list,
                    i32 topology_id) {
    EpChunk last = new_piece(level, protocol, std::move(headends), topology_id);
    last.endpoint_list = std::move(list);
    // The final piece carries every hop not yet taken, so the last topology's path computation
    // honours them.
    last.explicit_path_indexes = remaining_hops();
    pieces_.push_back(std::move(last));
  }

  Step finish_here(const ExplicitPathIndex& hop, std::vector<EndpointDict> list) {
    // The piece in hand starts where the walk stands, so it spans nothing and is not listed. The
    // hop just taken is put back to lead the final piece instead: after a loose level change to R,
    // the final piece is headed at R and repeats that hop. The exceptions are after a strict level
    // change, which already starts at the hop's far end, and on an egress hop's far side.
    if (!piece_.headend_list.empty() && current_nodes_.front() == piece_.headend_list.front()) {
      if (put_back_allowed_ && !fresh_after_egress_) queue_.push_front(hop);
    } else {
      // Otherwise the piece in hand closes on the last loose hop's candidates, or, after a strict
      // hop, on the current router as a node candidate.
      piece_.endpoint_list = last_candidates_.empty()
                                 ? std::vector<EndpointDict>{node_candidate(
                                       current_nodes_.front(), hop_family_, level_, std::nullopt)}
                                 : last_candidates_;
      append_piece();
    }
    append_final(level_, protocol_, current_nodes_, std::move(list), topology_id_);
    return Step::kDone;
  }

  std::optional<std::string> router_id_of(const std::string& node) const {
    // Only IS-IS node ids are system IDs needing translation; other protocols' node ids are used
    // as router ids as given.
    if (protocol_ != "isis") return node;
    auto rid = get_bgp_router_id_by_system_id(node, topology_id_, topologies_);
    if (!rid) print_line(fill("Unable to resolve ISIS system ID {} to router ID\n", {node}));
    return rid;
  }

  static bool lists(const std::vector<i32>& entry, i32 t) {
    for (i32 u : entry) {
      if (u == t) return true;
    }
    return false;
  }

  Step reach_elsewhere() {
    auto first = router_id_of(current_nodes_.front());
    // An IS-IS system ID without a router ID fails the walk.
    if (!first) return Step::kFail;
    if (current_nodes_.size() == 1) return reach_from_one(*first);
    return reach_from_several(std::move(*first));
  }

  Step reach_from_one(const std::string& router_id) {
    auto entry = mt_nodes_.find(router_id);
    // A router with no multi-topology entry is not an error; the walk simply takes the next hop.
    if (entry == mt_nodes_.end()) return Step::kContinue;
    // Topologies are tried in the entry's order, and the first one where the router has a node
    // that sees candidates wins.
    for (i32 t : entry->second) {
      if (t == topology_id_) continue;
      auto h = get_node_by_router_id(router_id, t, topologies_);
      if (!h) continue;
      auto list = candidates_from(*h, t);
      if (list.empty()) continue;
      // On an egress hop's far side the piece in hand is the empty one just started, so it is not
      // listed.
      if (!fresh_after_egress_) {
        piece_.endpoint_list = {
            node_candidate(current_nodes_.front(), recorded_family_, level_, last_mt_id_)};
        append_piece();
      }
      append_final(h->level, h->protocol, {h->node_id}, std::move(list), t);
      return Step::kDone;
    }
    return Step::kContinue;
  }

  Step reach_from_several(std::string first_router_id) {
    // Under RSVP-TE the final piece cannot start from several routers.
    if (rsvp_te_) return Step::kFail;
    std::vector<std::string> router_ids{std::move(first_router_id)};
    for (std::size_t i = 1; i < current_nodes_.size(); ++i) {
      auto rid = router_id_of(current_nodes_[i]);
      if (!rid) return Step::kFail;
      router_ids.push_back(std::move(*rid));
    }
    std::vector<const std::vector<i32>*> entries;
    for (const std::string& rid : router_ids) {
      auto it = mt_nodes_.find(rid);
      // Every current router needs a multi-topology entry; one missing lets the walk go on.
      if (it == mt_nodes_.end()) return Step::kContinue;
      entries.push_back(&it->second);
    }
    // Only the first router's topologies are tried; try_topology checks that the others list them
    // too.
    for (i32 t : *entries.front()) {
      if (t == topology_id_) continue;
      if (auto taken = try_topology(t, router_ids, entries)) {
        if (!fresh_after_egress_) {
          // Several current routers come only from a loose hop, whose candidates close the piece.
          piece_.endpoint_list = last_candidates_;
          append_piece();
        }
        append_final(taken->first.level, taken->first.protocol, std::move(taken->second.first),
                     std::move(taken->second.second), t);
        return Step::kDone;
      }
    }
    return Step::kContinue;
  }

  // Topology t takes every current router when each lies there in one domain and each sees the
  // same candidates: h0, the collected node ids and the candidates.
  using Taken =
      std::pair<HeadendStruct, std::pair<std::vector<std::string>, std::vector<EndpointDict>>>;
  std::optional<Taken> try_topology(i32 t, const std::vector<std::string>& router_ids,
                                    const std::vector<const std::vector<i32>*>& entries) const {
    for (const auto* entry : entries) {
      if (!lists(*entry, t)) return std::nullopt;
    }
    auto h0 = get_node_by_router_id(router_ids.front(), t, topologies_);
    if (!h0) return std::nullopt;
    std::vector<std::string> nodes;
    for (const std::string& rid : router_ids) {
      auto n = get_node_by_router_id(rid, t, topologies_);
      // Every router must map to a node of the same protocol and level as the first; a node id
      // already collected is not added again.
      if (!n || n->protocol != h0->protocol || n->level != h0->level) return std::nullopt;
      bool seen = false;
      for (const std::string& id : nodes) seen = seen || id == n->node_id;
      if (!seen) nodes.push_back(n->node_id);
    }
    auto list = candidates_from(*h0, t);
    if (list.empty()) return std::nullopt;
    for (const std::string& id : nodes) {
      if (id == h0->node_id) continue;  // the list above is this node's own answer
      // Every other node must see exactly the same candidate list, in the same order, or t is
      // refused.
      if (candidates_from(HeadendStruct{id, h0->protocol, h0->level}, t) != list) {
        return std::nullopt;
      }
    }
    return Taken{std::move(*h0), {std::move(nodes), std::move(list)}};
  }

  const std::optional<std::string>& endpoint_;
  const TopologyDatabase& topologies_;
  const EpeTopology& epe_;
  const MultiTopologyNodes& mt_nodes_;
  const CandidatePath& cp_;
  LogSink& log_;
  const bool debug_;
  const bool rsvp_te_;

  // A deque, so finish_here can put a hop back at the front.
  std::deque<ExplicitPathIndex> queue_;
  // More than one router only after a loose hop that resolved to several.
  std::vector<std::string> current_nodes_;
  std::string protocol_;
  std::string level_;
  i32 topology_id_;
  EpChunk piece_;
  bool piece_listed_ = false;
  std::vector<EpChunk> pieces_;
  // Candidates of the last loose hop; they close the piece in hand when the walk changes topology
  // or finishes.
  std::vector<EndpointDict> last_candidates_;
  std::optional<i32> last_mt_id_;
  bool egress_ = false;
  std::string hop_family_ = "ipv4";
  std::string recorded_family_ = "Unknown";
  // Set when the reachability check moved to the far router of an egress hop.
  bool fresh_after_egress_ = false;
  // Cleared by a strict level change and restored on every hop.
  bool put_back_allowed_ = true;
};

}  // namespace

MultiTopologyPath discover_multi_topology_path(const HeadendStruct& headend, i32 topology_id,
                                               const std::optional<std::string>& endpoint,
                                               const TopologyDatabase& topology_database,
                                               const EpeTopology& epe_database,
                                               const MultiTopologyNodes& multi_topology_nodes,
                                               const CandidatePath& candidate_path, LogSink& log,
                                               bool debug) {
  // One Walk per call, so no state carries between candidate paths.
  return Walk(headend, topology_id, endpoint, topology_database, epe_database, multi_topology_nodes,
              candidate_path, log, debug)
      .run();
}

}  // namespace qv
