/*
 * Records links taken out of node link lists between runs, then decides whether a kept result
 * survives those removals. note_removed_links adds to the book's notes as route messages change
 * lists. At run time a RemovalCheck groups the notes of the changed lists, and stands tests each
 * list that touches the policy's path against the route keys the path takes and against per-view
 * marks of the nodes whose runs the removed link may lie on. Views, marks and name indexes are
 * cached while the check lives, so each view and link pair is marked only once however many
 * policies are checked.
 */
#include "engine/reuse_removals.h"

#include <algorithm>
#include <set>

#include "json/record_digest.h"
#include "path/spf_link_rules.h"
#include "path/spf_search.h"

namespace qv {

namespace {

// Past this many notes between two runs the links are no longer told one by one.
constexpr std::size_t kMaxRemovedLinks = 10000;

}  // namespace

void note_removed_links(ReuseBook& book, i32 topology_id, bool isis, const std::string& node,
                        const std::vector<IgpLink>& before, const std::vector<IgpLink>* after) {
  // An empty old list removes nothing, and once the notes are incomplete no further notes are
  // taken.
  if (book.removed_links_incomplete || before.empty()) return;
  std::vector<u64> left;
  if (after) {
    for (const IgpLink& link : *after) left.push_back(json::digest_of(link));
    std::sort(left.begin(), left.end());
  }
  // Links are matched by digest as a multiset: with before {A, A, B} and after {A, C}, the first A
  // uses up the remaining A, so the second A and B are noted.
  for (const IgpLink& link : before) {
    const u64 digest = json::digest_of(link);
    auto found = std::lower_bound(left.begin(), left.end(), digest);
    if (found != left.end() && *found == digest) {
      left.erase(found);  // one of equal links is still there
      continue;
    }
    // Reaching the bound drops every note, because RemovalCheck reads any notes that are present
    // as a complete account of the removals.
    if (book.removed_links.size() >= kMaxRemovedLinks) {
      book.removed_links.clear();
      book.removed_links_incomplete = true;
      return;
    }
    book.removed_links.push_back({topology_id, isis, node, link});
  }
}

RemovalCheck::RemovalCheck(const EngineState& s, std::vector<LinkListKey> changed)
    : s_(s), changed_(std::move(changed)) {
  // With incomplete notes removed_ stays empty, so stands fails for any changed list that touches
  // a path.
  if (s.reuse.removed_links_incomplete) return;
  const std::set<LinkListKey> wanted(changed_.begin(), changed_.end());
  for (const RemovedLink& r : s.reuse.removed_links) {
    LinkListKey key{r.topology_id, r.isis, r.node};
    if (wanted.count(key) != 0) removed_[std::move(key)].push_back(&r.link);
  }
}

bool RemovalCheck::stands(const KeptResult& kept, const Policy& calculated) {
  const PathChunk& chunk = calculated.path_chunks->front();
  const std::string& endpoint = chunk.endpoint_dict.endpoint;
  // The domains of the runs the calculation read, each once.
  std::set<std::pair<i32, SpfDomain>> domains;
  bool domains_known = false;
  for (const LinkListKey& key : changed_) {
    const auto& [topology_id, isis, node] = key;
    const auto steps = chunk.nexthops.find(node);
    // A list of a node that is not a hop node, the endpoint or the headend cannot affect the
    // result.
    if (!steps && node != endpoint && node != chunk.headend_list.front()) continue;
    auto removed = removed_.find(key);
    // A changed list without notes, or one in a topology other than the chunk's, gives no proof.
    if (removed == removed_.end() || topology_id != chunk.topology_id) return false;
    // The domains are gathered when a changed list first touches the path and are reused for every
    // later list.
    if (!domains_known) {
      for (const KeptLookup& l : kept.lookups) {
        const SpfKey& k = s_.reuse.spf_keys[l.key];
        domains.insert({k.topology_id, k.domain});
      }
      domains_known = true;
    }
    for (const IgpLink* link : removed->second) {
      if (steps) {
        for (const NextHopTable::Step step : *steps) {
          // The path takes a link with this route key from the node, so the removal may change its
          // hops.
          if (step.route_key == link->route_key) return false;
        }
      }
      for (const auto& [run_topology, domain] : domains) {
        if (run_topology != topology_id || is_isis(domain) != isis) return false;
        const CompiledView* view = view_of(topology_id, domain);
        if (!view || !off_the_runs(*view, node, *link, calculated)) return false;
      }
    }
  }
  return true;
}

const CompiledView* RemovalCheck::view_of(i32 topology_id, SpfDomain domain) {
  // A topology missing from the database leaves a null view cached, so later calls return null
  // without a second lookup.
  auto [it, added] = views_.try_emplace({topology_id, domain});
  if (added) {
    auto topology = s_.topology_database.find(topology_id);
    if (topology != s_.topology_database.end()) {
      it->second = compiled_view(topology_id, topology->second, domain);
    }
  }
  return it->second.get();
}

const RemovalCheck::Marks& RemovalCheck::marks(const CompiledView& view, const std::string& u,
                                               const IgpLink& link) {
  auto [it, added] = marks_.try_emplace({&view, &link});
  Marks& m = it->second;
  if (!added) return m;
  const i32 from = view.find(u);
  // A node unknown to the view leaves both flags false, which off_the_runs reads as no proof.
  if (from < 0) return m;  // no proof
  const auto flags = view.node_flags[static_cast<u32>(from)];
  const bool isis = is_isis(view.domain);
  i64 cost;
  // Links out of a pseudonode (IS-IS) or a node with the D flag (OSPF) cost zero, so the zero-cost
  // rule below gives no proof for them.
  if ((isis && (flags & CompiledView::kPseudonode)) || (!isis && (flags & CompiledView::kHasD))) {
    cost = 0;
  } else if (link.bgp_ls_attributes && link.bgp_ls_attributes->igp_metric) {
    cost = *link.bgp_ls_attributes->igp_metric;
  } else {
    m.on_no_run = true;  // without a cost no run took it
    return m;
  }
  // A link of no cost may lie on a shortest path twice over: no proof then.
  if (cost <= 0) return m;
  std::string neighbour = link.remote_igp_router_id;
  if (!isis && link.remote_ospf_dr_address) neighbour += "d" + *link.remote_ospf_dr_address;
  const i32 to = view.find(neighbour);
  if (to < 0) {
    m.on_no_run = true;  // a run reaches no node over it
    return m;
  }
  std::vector<i32> via_u;
  std::vector<i32> via_b;
  const std::vector<i32>& costs = plain_link_costs(view, std::nullopt);
  distances_with_costs(view, costs, static_cast<u32>(from), via_u);
  distances_with_costs(view, costs, static_cast<u32>(to), via_b);
  m.on_run.resize(view.node_count());
  // Example: cost 10, d(b,x)=5 and d(u,x)=15 gives 10+5<=15, so x is marked. With d(u,x)=12 the
  // link was not on a shortest path and x stays clear. A node b cannot reach is never marked.
  // Negative distances, and nodes u cannot reach, are marked.
  for (u32 x = 0; x < view.node_count(); ++x) {
    const i32 from_b = via_b[x];
    const i32 from_u = via_u[x];
    if (from_b == kUnreachable) continue;
    m.on_run[x] = from_b < 0 || from_u < 0 || from_u == kUnreachable || cost + from_b <= from_u;
  }
  m.proof = true;
  return m;
}

bool RemovalCheck::off_the_runs(const CompiledView& view, const std::string& u, const IgpLink& link,
                                const Policy& calculated) {
  const Marks& m = marks(view, u, link);
  if (m.on_no_run) return true;
  if (!m.proof) return false;
  const auto& index = names_of(view);
  // A path node missing from the view counts as lying on a run.
  auto towards = [&](std::string_view x) {
    auto found = index.find(x);
    return found != index.end() && !m.on_run[found->second];
  };
  const PathChunk& chunk = calculated.path_chunks->front();
  if (!towards(chunk.endpoint_dict.endpoint)) return false;
  for (const NextHopTable::Entry entry : chunk.nexthops) {
    if (!towards(entry.node)) return false;
  }
  return true;
}

// The string views point into the view's names, which views_ keeps alive for as long as the check
// exists.
const std::unordered_map<std::string_view, u32>& RemovalCheck::names_of(const CompiledView& view) {
  auto [it, added] = names_.try_emplace(&view);
  if (added) {
    it->second.reserve(view.node_count());
    for (u32 i = 0; i < view.node_count(); ++i) it->second.emplace(view.names[i], i);
  }
  return it->second;
}

}  // namespace qv
