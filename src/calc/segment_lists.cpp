#include "calc/segment_lists.h"

#include <cstddef>
#include <unordered_set>
#include <utility>

namespace qv {

namespace {

// A route never goes beyond this many hops.
constexpr std::size_t kHopLimit = 255;

using NextMap = std::map<std::string, std::vector<SidSubObject>>;

// Every combination of one alternative per hop of a complete route, the first hop varying
// fastest: the order in which expanding the continuations hop by hop produces them.
void emit_route(const std::vector<const std::vector<SidSubObject>*>& hops,
                std::vector<SidList>& out) {
  std::vector<std::size_t> pick(hops.size(), 0);
  while (true) {
    SidList list;
    list.reserve(hops.size());
    for (std::size_t h = 0; h < hops.size(); ++h) list.push_back((*hops[h])[pick[h]]);
    out.push_back(std::move(list));
    std::size_t h = 0;
    while (h < hops.size() && ++pick[h] == hops[h]->size()) pick[h++] = 0;
    if (h == hops.size()) return;
  }
}

}  // namespace

std::vector<SidList> generate_segment_lists(const std::string& current_node,
                                            const std::string& endpoint,
                                            const std::optional<SidStructure>& sid_structure) {
  std::vector<SidList> out;
  if (current_node == endpoint) {
    out.emplace_back();
    return out;
  }
  if (!sid_structure) return out;
  auto start = sid_structure->find(current_node);
  if (start == sid_structure->end()) return out;

  // Depth-first over routes, next nodes in map order; frame i is the node at route position i.
  struct Frame {
    const std::string* node;
    NextMap::const_iterator next;
    NextMap::const_iterator end;
  };
  std::vector<Frame> stack{{&start->first, start->second.begin(), start->second.end()}};
  std::vector<const std::vector<SidSubObject>*> hops;
  std::unordered_set<std::string_view> on_route{current_node};

  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      on_route.erase(*top.node);
      stack.pop_back();
      if (!hops.empty()) hops.pop_back();
      continue;
    }
    const auto& [next, alternatives] = *top.next++;
    // No alternative on this hop: nothing through it.
    if (alternatives.empty() || hops.size() == kHopLimit) continue;
    if (next == endpoint) {
      hops.push_back(&alternatives);
      emit_route(hops, out);
      hops.pop_back();
      continue;
    }
    if (on_route.count(next)) continue;
    auto entry = sid_structure->find(next);
    if (entry == sid_structure->end()) continue;
    hops.push_back(&alternatives);
    on_route.insert(entry->first);
    stack.push_back({&entry->first, entry->second.begin(), entry->second.end()});
  }
  return out;
}

std::vector<SidList> eliminate_duplicate_sid_lists(std::vector<SidList> sid_lists) {
  struct Hash {
    std::size_t operator()(const SidList* l) const noexcept { return std::hash<SidList>{}(*l); }
  };
  struct Equal {
    bool operator()(const SidList* a, const SidList* b) const { return *a == *b; }
  };
  std::unordered_set<const SidList*, Hash, Equal> seen;
  seen.reserve(sid_lists.size());
  std::vector<SidList> out;
  out.reserve(sid_lists.size());  // the set points into it
  for (SidList& list : sid_lists) {
    if (seen.count(&list)) continue;
    out.push_back(std::move(list));
    seen.insert(&out.back());
  }
  return out;
}

}  // namespace qv
