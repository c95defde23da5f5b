#include "calc/segment_join.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <utility>

#include "calc/forwarding_check.h"
#include "calc/segment_lists.h"
#include "calc/sid_path.h"
#include "calc/sid_walk.h"
#include "common/keepalive.h"
#include "path/spf_run.h"

namespace qv {

namespace {

// Where a leg's walks fail on all its equal-cost branches at once, this many single branches are
// tried; a branch is at most this long.
constexpr std::size_t kBranchesTried = 16;
constexpr std::size_t kChainLimit = 255;

// One leg walked: its lists from its start to its end, its structures and next hops.
struct WalkedLeg {
  std::vector<SidList> lists;
  SlStructure sl;
  SidStructure sid;
  NexthopMap nexthops;
};

// The single shortest branches of a leg's run, one predecessor chosen at every node, the first
// choices first; at most `cap` of them.
std::vector<PrevMap> single_branches(const SpfRun& run, const std::string& from_id,
                                     const std::string& to_id, std::size_t cap) {
  std::vector<PrevMap> out;
  const i32 to = run.view->find(to_id);
  const i32 from = run.view->find(from_id);
  if (to < 0 || from < 0) return out;
  // Depth-first back from the end: the chain so far, and at each node the next predecessor to try.
  struct Frame {
    u32 node;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{static_cast<u32>(to)}};
  std::vector<std::uint8_t> on_chain(run.view->node_count(), 0);
  on_chain[static_cast<u32>(to)] = 1;
  while (!stack.empty() && out.size() < cap) {
    Frame& top = stack.back();
    if (top.node == static_cast<u32>(from)) {
      PrevMap branch;
      for (std::size_t i = stack.size() - 1; i > 0; --i) {
        const u32 node = stack[i - 1].node;
        const PredEntry& e = run.preds_of(node)[stack[i - 1].next - 1];
        branch[std::string(run.name(node))] = {{std::string(run.name(e.node)), run.link(e.link)}};
      }
      out.push_back(std::move(branch));
      on_chain[top.node] = 0;
      stack.pop_back();
      continue;
    }
    const std::span<const PredEntry> preds = run.preds_of(top.node);
    if (top.next == preds.size() || stack.size() > kChainLimit) {
      on_chain[top.node] = 0;
      stack.pop_back();
      continue;
    }
    const u32 p = preds[top.next++].node;
    if (on_chain[p]) continue;
    on_chain[p] = 1;
    stack.push_back({p});
  }
  return out;
}

// Walks the legs of one path.
class LegWalker {
 public:
  LegWalker(const HeadendStruct& headend, i32 topology_id, const EndpointDict& endpoint,
            const TopologyDatabase& topologies, SpfCacheTable& spf_cache,
            const CandidatePath& candidate_path, std::size_t record_limit, LogSink& log)
      : headend_(headend),
        topology_id_(topology_id),
        endpoint_(endpoint),
        topologies_(topologies),
        spf_cache_(spf_cache),
        record_limit_(record_limit),
        log_(log) {
    // A leg is checked on its own: its cost in the path's metric, no loose hops of the path.
    metric_only_.metric = candidate_path.metric;
  }

  // The leg whole; where none of its walks gives lists that forward, one shortest branch of it.
  std::optional<WalkedLeg> walk(const ExplicitLegs& legs, u32 shape, bool reads_first) {
    const LegShape& leg = legs.shape(shape);
    const std::string& from = legs.name(leg.from);
    const std::string& to = legs.name(leg.to);
    const std::shared_ptr<const SpfRun> run = legs.run(shape);
    if (auto whole = walk_whole(from, to, leg.cost, leg_path(from, to, leg.cost, run, leg.strict),
                                reads_first)) {
      return whole;
    }
    if (!run) return std::nullopt;
    for (const PrevMap& branch : single_branches(*run, from, to, kBranchesTried)) {
      if (auto one = walk_whole(from, to, leg.cost, leg_path(from, to, leg.cost, nullptr, branch),
                                reads_first)) {
        return one;
      }
    }
    return std::nullopt;
  }

 private:
  // A leg's structures walked as a whole path is, checked to forward from its start to its end.
  std::optional<WalkedLeg> walk_whole(const std::string& from_id, const std::string& to_id,
                                      i32 cost, const ResolvedPath& path, bool reads_first) {
    if (!path.found) return std::nullopt;
    const HeadendStruct from{from_id, headend_.protocol, headend_.level};
    EndpointDict to = endpoint_;
    to.endpoint = to_id;
    StructureWalk walk(from, topology_id_, to, topologies_, spf_cache_, path, reads_first);
    ForwardingCheck check(from, topology_id_, to, topologies_, spf_cache_, &metric_only_,
                          reads_first);
    FirstLabelSrgb first_label;
    if (!reads_first) {
      first_label = [&check](const std::string& node) { return check.first_hop_srgb(node); };
    }
    auto forwards = [&](const Walked& w) { return check.forwards_all(w.sid, cost); };
    HeldLines quiet(log_, false);
    std::optional<Walked> walked = walk_forwarding(walk, false, first_label, forwards, quiet);
    if (!walked) walked = walk_forwarding(walk, true, first_label, forwards, quiet);
    if (!walked) return std::nullopt;
    WalkedLeg out;
    ListBudget budget(record_limit_);
    out.lists = generate_unique_segment_lists(from_id, to_id, walked->sid, budget);
    if (budget.exceeded() || out.lists.empty()) return std::nullopt;
    out.sl = std::move(walked->sl);
    out.sid = std::move(*walked->sid);
    out.nexthops = path.nexthops();
    return out;
  }

  const HeadendStruct& headend_;
  i32 topology_id_;
  const EndpointDict& endpoint_;
  const TopologyDatabase& topologies_;
  SpfCacheTable& spf_cache_;
  CandidatePath metric_only_;
  std::size_t record_limit_;
  LogSink& log_;
};

// Polynomial hashes of label sequences modulo 2^61 - 1: the hash of a joined list follows from
// those of its parts, so that equal lists are found without spelling them out.
constexpr u64 kHashModulus = (u64{1} << 61) - 1;
constexpr u64 kHashBase = 0x1d8e4e27c47d124fULL % kHashModulus;

u64 mul_mod(u64 a, u64 b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  const u64 r = static_cast<u64>(p & kHashModulus) + static_cast<u64>(p >> 61);
  return r >= kHashModulus ? r - kHashModulus : r;
}

u64 add_mod(u64 a, u64 b) {
  const u64 r = a + b;
  return r >= kHashModulus ? r - kHashModulus : r;
}

// One list of a walked leg as the join counts it.
struct Piece {
  u64 len = 0;
  u64 content = 0;  // JSON bytes inside its brackets
  u64 hash = 0;
  u64 shift = 1;  // kHashBase to the power len
};

Piece piece_of(const SidList& list) {
  Piece p;
  p.len = list.size();
  p.content = sid_list_json_bytes(list) - 2;
  for (const SidSubObject& sid : list) {
    p.hash = add_mod(mul_mod(p.hash, kHashBase), std::hash<SidSubObject>{}(sid) % kHashModulus);
    p.shift = mul_mod(p.shift, kHashBase);
  }
  return p;
}

struct JoinedLeg {
  WalkedLeg leg;
  std::vector<Piece> pieces;
};

// The joined lists as a tree: each list is an earlier one followed by one list of a walked leg,
// so joining a leg copies no list.
class ListTree {
 public:
  static constexpr u32 kEmpty = 0;  // the empty list, where every list starts

  explicit ListTree(const std::vector<JoinedLeg>& legs) : legs_(legs) {
    nodes_.push_back(Node{kEmpty, 0, 0, 0, 0, 0});
  }

  // `parent` followed by list `list` of walked leg `leg`.
  u32 append(u32 parent, u32 leg, u32 list) {
    const Node& p = nodes_[parent];
    const Piece& piece = legs_[leg].pieces[list];
    Node n{parent,
           leg,
           list,
           p.len + piece.len,
           p.content + piece.content + (p.len > 0 && piece.len > 0 ? 1 : 0),
           add_mod(mul_mod(p.hash, piece.shift), piece.hash)};
    nodes_.push_back(n);
    return static_cast<u32>(nodes_.size() - 1);
  }

  // The lists, each distinct one once at its first place.
  std::vector<u32> distinct(std::vector<u32> lists) const {
    if (lists.size() < 2) return lists;
    std::vector<u32> out;
    std::unordered_multimap<u64, u32> kept;
    for (u32 l : lists) {
      auto [begin, end] = kept.equal_range(nodes_[l].hash);
      if (std::any_of(begin, end, [&](const auto& k) { return same(k.second, l); })) continue;
      kept.emplace(nodes_[l].hash, l);
      out.push_back(l);
    }
    return out;
  }

  // The bytes of the lists' JSON array, as ListBudget counts them.
  u64 json_bytes(const std::vector<u32>& lists) const {
    if (lists.empty()) return 0;
    u64 bytes = 2 + (lists.size() - 1);
    for (u32 l : lists) bytes += 2 + nodes_[l].content;
    return bytes;
  }

  SidList spelled(u32 l) const {
    std::vector<u32> chain;
    for (u32 at = l; at != kEmpty; at = nodes_[at].parent) chain.push_back(at);
    SidList out;
    out.reserve(nodes_[l].len);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const SidList& piece = labels(*it);
      out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
  }

 private:
  struct Node {
    u32 parent;
    u32 leg;
    u32 list;
    u64 len;
    u64 content;
    u64 hash;
  };

  const SidList& labels(u32 n) const { return legs_[nodes_[n].leg].leg.lists[nodes_[n].list]; }
  u64 own(u32 n) const { return n == kEmpty ? 0 : labels(n).size(); }

  // Label by label from the end, until both reach a list they share.
  bool same(u32 a, u32 b) const {
    if (a == b) return true;
    if (nodes_[a].len != nodes_[b].len || nodes_[a].hash != nodes_[b].hash) return false;
    u64 left_a = own(a);
    u64 left_b = own(b);
    while (true) {
      while (a != kEmpty && left_a == 0) left_a = own(a = nodes_[a].parent);
      while (b != kEmpty && left_b == 0) left_b = own(b = nodes_[b].parent);
      if (a == b && left_a == left_b) return true;
      if (a == kEmpty || b == kEmpty) return false;
      if (!(labels(a)[--left_a] == labels(b)[--left_b])) return false;
    }
  }

  const std::vector<JoinedLeg>& legs_;
  std::vector<Node> nodes_;
};

template <class T>
void append_new(std::vector<T>& into, const std::vector<T>& items) {
  for (const T& item : items) {
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
  }
}

// The structures of the walked legs in the order they were joined (`used`, repetitions kept): a
// step joins at its first use, a next hop is the one its last use gave.
void join_structures(JoinedPath& joined, const std::vector<JoinedLeg>& legs,
                     const std::vector<u32>& used) {
  std::vector<u32> first_order;
  std::vector<std::size_t> last_use(legs.size(), 0);
  std::vector<std::uint8_t> seen(legs.size(), 0);
  for (std::size_t i = 0; i < used.size(); ++i) {
    if (!seen[used[i]]) {
      seen[used[i]] = 1;
      first_order.push_back(used[i]);
    }
    last_use[used[i]] = i;
  }
  for (u32 l : first_order) {
    for (const auto& [node, steps] : legs[l].leg.sl) append_new(joined.sl_structure[node], steps);
    for (const auto& [node, targets] : legs[l].leg.sid) {
      auto& into = joined.sid_structure[node];
      for (const auto& [next, sids] : targets) append_new(into[next], sids);
    }
  }
  std::vector<u32> last_order = first_order;
  std::sort(last_order.begin(), last_order.end(),
            [&](u32 a, u32 b) { return last_use[a] < last_use[b]; });
  for (u32 l : last_order) {
    for (const auto& [node, hops] : legs[l].leg.nexthops) {
      auto& into = joined.nexthops[node];
      for (const auto& [key, next] : hops) into[key] = next;
    }
  }
}

// The lists that bring a packet from the headend to one node the path stands at.
using Reached = std::vector<std::pair<u32, std::vector<u32>>>;

std::vector<u32>* lists_at(Reached& reached, u32 node) {
  for (auto& [n, lists] : reached) {
    if (n == node) return &lists;
  }
  return nullptr;
}

constexpr u32 kNoNode = 0xffffffffu;

}  // namespace

std::optional<JoinedPath> resolve_per_segment(const HeadendStruct& headend, i32 topology_id,
                                              const EndpointDict& endpoint,
                                              const TopologyDatabase& topologies,
                                              SpfCacheTable& spf_cache,
                                              const CandidatePath& candidate_path,
                                              const ExplicitLegs& legs, bool headend_reads_first,
                                              std::size_t record_limit, LogSink& log) {
  LegWalker walker(headend, topology_id, endpoint, topologies, spf_cache, candidate_path,
                   record_limit, log);
  std::vector<JoinedLeg> walked;
  // Per shape and reader of its first label: the walked leg, or kNoNode when it does not walk.
  std::unordered_map<u64, u32> walked_as;
  auto walk = [&](u32 shape, bool reads_first) -> std::optional<u32> {
    const u64 key = u64{shape} << 1 | (reads_first ? 1 : 0);
    auto known = walked_as.find(key);
    if (known == walked_as.end()) {
      std::optional<WalkedLeg> leg = walker.walk(legs, shape, reads_first);
      u32 id = kNoNode;
      if (leg) {
        id = static_cast<u32>(walked.size());
        JoinedLeg& joined = walked.emplace_back();
        joined.leg = std::move(*leg);
        for (const SidList& list : joined.leg.lists) joined.pieces.push_back(piece_of(list));
      }
      known = walked_as.emplace(key, id).first;
    }
    if (known->second == kNoNode) return std::nullopt;
    return known->second;
  };

  ListTree tree(walked);
  std::vector<u32> used;  // walked legs joined, in path order
  std::size_t bytes_joined = 0;
  auto done = [&](JoinedPath& joined) {
    join_structures(joined, walked, used);
    joined.legs_walked = walked_as.size();
    joined.bytes_joined = bytes_joined;
  };
  Reached at{{legs.find(headend.node_id).value_or(kNoNode), {ListTree::kEmpty}}};
  Reached next;
  std::vector<u32> fresh, moved;
  for (std::size_t s = 0; s < legs.stretch_count(); ++s) {
    next.clear();
    for (u32 shape : legs.stretch(s)) {
      // A path of thousands of legs takes a while: the engine's keepalive goes on meanwhile.
      send_due_keepalive();
      const LegShape& leg = legs.shape(shape);
      const std::vector<u32>* reached = lists_at(at, leg.from);
      if (!reached) continue;
      std::vector<u32>* into = lists_at(next, leg.to);
      if (!into) into = &next.emplace_back(leg.to, std::vector<u32>{}).second;
      if (leg.from == leg.to) {
        into->insert(into->end(), reached->begin(), reached->end());
        continue;
      }
      // A packet that is still at the headend has its first label read by the first hop; one
      // that came to a hop is read by the router there, which popped the label before.
      fresh.clear();
      moved.clear();
      for (u32 l : *reached) (l == ListTree::kEmpty ? fresh : moved).push_back(l);
      for (const auto& [lists, reads_first] :
           {std::pair{&fresh, headend_reads_first}, std::pair{&moved, true}}) {
        if (lists->empty()) continue;
        // Where an anycast hop forks the path, the other branch may still resolve.
        const std::optional<u32> w = walk(shape, reads_first);
        if (!w) continue;
        used.push_back(*w);
        // With n the larger count, list i is running list i mod |running| followed by leg list
        // i mod |leg|.
        const std::size_t pieces = walked[*w].leg.lists.size();
        const std::size_t n = std::max(lists->size(), pieces);
        for (std::size_t i = 0; i < n; ++i) {
          into->push_back(
              tree.append((*lists)[i % lists->size()], *w, static_cast<u32>(i % pieces)));
          bytes_joined += 2 + walked[*w].pieces[i % pieces].content;
        }
      }
    }
    bool too_large = false;
    for (auto& [node, lists] : next) {
      lists = tree.distinct(std::move(lists));
      if (tree.json_bytes(lists) > record_limit) too_large = true;
    }
    if (too_large) {
      JoinedPath joined;
      joined.too_large = true;
      done(joined);
      return joined;
    }
    std::swap(at, next);
  }
  const std::optional<u32> end_id = legs.find(endpoint.endpoint);
  std::vector<u32>* end = end_id ? lists_at(at, *end_id) : nullptr;
  if (!end || end->empty()) return std::nullopt;
  JoinedPath joined;
  joined.sid_lists.reserve(end->size());
  for (u32 l : *end) joined.sid_lists.push_back(tree.spelled(l));
  done(joined);
  return joined;
}

}  // namespace qv
