#include "calc/segment_lists.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "json/codec.h"

namespace qv {

namespace {

// A route never goes beyond this many hops.
constexpr std::size_t kHopLimit = 255;

using NextMap = std::map<std::string, std::vector<SidSubObject>>;

// Every combination of one alternative per hop of a complete route, the first hop varying
// fastest: the order in which expanding the continuations hop by hop produces them. False when
// `take` asked to stop.
template <class Take>
bool emit_route(const std::vector<const std::vector<SidSubObject>*>& hops, Take& take) {
  std::vector<std::size_t> pick(hops.size(), 0);
  while (true) {
    SidList list;
    list.reserve(hops.size());
    for (std::size_t h = 0; h < hops.size(); ++h) list.push_back((*hops[h])[pick[h]]);
    if (!take(std::move(list))) return false;
    std::size_t h = 0;
    while (h < hops.size() && ++pick[h] == hops[h]->size()) pick[h++] = 0;
    if (h == hops.size()) return true;
  }
}

// Hands every list of generate_segment_lists to `take`, in its order, until `take` answers false.
template <class Take>
void for_each_segment_list(const std::string& current_node, const std::string& endpoint,
                           const std::optional<SidStructure>& sid_structure, Take&& take) {
  if (current_node == endpoint) {
    take(SidList{});
    return;
  }
  if (!sid_structure) return;
  auto start = sid_structure->find(current_node);
  if (start == sid_structure->end()) return;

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
      if (!emit_route(hops, take)) return;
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
}

struct ListHash {
  std::size_t operator()(const SidList* l) const noexcept { return std::hash<SidList>{}(*l); }
};
struct ListEqual {
  bool operator()(const SidList* a, const SidList* b) const { return *a == *b; }
};

// The bytes of a SID's JSON object.
std::size_t json_bytes(const SidSubObject& sid) {
  static std::string scratch;
  scratch.clear();
  json::write(scratch, sid);
  return scratch.size();
}

}  // namespace

std::vector<SidList> generate_segment_lists(const std::string& current_node,
                                            const std::string& endpoint,
                                            const std::optional<SidStructure>& sid_structure) {
  std::vector<SidList> out;
  for_each_segment_list(current_node, endpoint, sid_structure, [&out](SidList list) {
    out.push_back(std::move(list));
    return true;
  });
  return out;
}

std::size_t sid_list_json_bytes(const SidList& list) {
  std::size_t bytes = 2 + (list.empty() ? 0 : list.size() - 1);  // brackets, commas
  for (const SidSubObject& sid : list) bytes += json_bytes(sid);
  return bytes;
}

bool ListBudget::take(const SidList& list) {
  used_ += sid_list_json_bytes(list) + (counted_ ? 1 : 0);  // the comma before it
  if (!counted_) used_ += 2;                                // the brackets around all lists
  ++counted_;
  return used_ <= limit_;
}

std::vector<SidList> generate_unique_segment_lists(const std::string& current_node,
                                                   const std::string& endpoint,
                                                   const std::optional<SidStructure>& sid_structure,
                                                   ListBudget& budget) {
  // Kept in a deque so that the set can point into it while it grows.
  std::deque<SidList> kept;
  std::unordered_set<const SidList*, ListHash, ListEqual> seen;
  for_each_segment_list(current_node, endpoint, sid_structure, [&](SidList list) {
    if (seen.count(&list)) return true;
    if (!budget.take(list)) return false;
    kept.push_back(std::move(list));
    seen.insert(&kept.back());
    return true;
  });
  return {std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end())};
}

std::vector<SidList> resolved_segment_lists(const SidDict& dict, const std::string& headend,
                                            ListBudget& budget) {
  if (dict.lists_too_large) {
    budget.exceed();
    return {};
  }
  if (!dict.sid_lists) {
    return generate_unique_segment_lists(headend, dict.endpoint, dict.sid_structure, budget);
  }
  std::vector<SidList> out;
  for (const SidList& list : *dict.sid_lists) {
    if (!budget.take(list)) break;
    out.push_back(list);
  }
  return out;
}

std::vector<SidList> eliminate_duplicate_sid_lists(std::vector<SidList> sid_lists) {
  std::unordered_set<const SidList*, ListHash, ListEqual> seen;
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

std::vector<SidList> merge_segment_lists(const std::vector<SidList>& running,
                                         const std::vector<SidList>& piece) {
  if (running.empty()) return piece;
  if (piece.empty()) return running;
  const std::size_t n = std::max(running.size(), piece.size());
  std::vector<SidList> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    SidList list = running[i % running.size()];
    const SidList& tail = piece[i % piece.size()];
    list.insert(list.end(), tail.begin(), tail.end());
    out.push_back(std::move(list));
  }
  return out;
}

}  // namespace qv
