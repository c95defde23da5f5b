#pragma once

// The entries of a std::map in key order, as pointers. Incrementing a map iterator is a chain of
// dependent loads through tree nodes scattered over the heap: a large table costs a full memory
// latency per entry. With libstdc++ the walk cuts the tree into a few dozen subtrees and steps
// through all of them in turn, one tree node each, requesting every node it will read next one
// round ahead; the latencies of the subtrees' chains overlap instead of adding up. `request` is
// called with each entry as soon as its tree node is requested, so that the lines of the entry the
// caller will read later are on their way long before (it must only prefetch, not read).

#include <cstddef>
#include <map>
#include <vector>

namespace qv {

struct RequestNothing {
  void operator()(const void*) const {}
};

template <class Map, class Request = RequestNothing>
std::vector<const typename Map::value_type*> entries_in_order(const Map& map,
                                                              Request request = {}) {
  using Entry = typename Map::value_type;
  std::vector<const Entry*> out;
  out.reserve(map.size());
#if defined(__GLIBCXX__)
  using Base = std::_Rb_tree_node_base;
  using TreeNode = std::_Rb_tree_node<Entry>;
  auto entry_of = [](const Base* node) { return static_cast<const TreeNode*>(node)->_M_valptr(); };
  auto ask = [&](const Base* node) {
    __builtin_prefetch(node);
    request(entry_of(node));
  };

  // Key order is: the subtrees cut at depth `cut_depth`, with the nodes above them in between.
  // Up to 32 subtrees of at least about a hundred entries: fewer for small maps, whose nodes are
  // likely cached, which the extra bookkeeping would only slow down.
  int cut_depth = 0;
  while (cut_depth < 5 && (map.size() >> (cut_depth + 7)) > 0) ++cut_depth;
  struct Piece {
    const Base* node;
    bool whole_subtree;
  };
  std::vector<Piece> pieces;
  auto cut = [&](auto& self, const Base* x, int depth) -> void {
    if (!x) return;
    if (depth == cut_depth) {
      pieces.push_back({x, true});
      return;
    }
    self(self, x->_M_left, depth + 1);
    pieces.push_back({x, false});
    self(self, x->_M_right, depth + 1);
  };
  // The header's parent is the root.
  cut(cut, map.end()._M_node->_M_parent, 0);

  // One walk per subtree: `next` is the node to go down to (already requested), the stack holds
  // the ancestors whose entry and right subtree come next. A red-black tree of 2^32 entries is
  // at most 64 deep.
  struct Walk {
    const Base* next;
    std::size_t depth = 0;
    const Base* stack[64];
    std::vector<const Entry*> found;
  };
  std::vector<Walk> walks;
  for (const Piece& p : pieces) {
    if (!p.whole_subtree) continue;
    ask(p.node);
    walks.push_back(Walk{p.node, 0, {}, {}});
    walks.back().found.reserve(2 * (map.size() >> cut_depth) + 8);
  }
  for (std::size_t active = walks.size(); active > 0;) {
    active = 0;
    for (Walk& w : walks) {
      if (w.next) {
        w.stack[w.depth++] = w.next;
        w.next = w.next->_M_left;
        if (w.next) ask(w.next);
      } else if (w.depth > 0) {
        const Base* x = w.stack[--w.depth];
        w.found.push_back(entry_of(x));
        w.next = x->_M_right;
        if (w.next) ask(w.next);
      } else {
        continue;
      }
      ++active;
    }
  }
  std::size_t k = 0;
  for (const Piece& p : pieces) {
    if (p.whole_subtree) {
      const std::vector<const Entry*>& found = walks[k++].found;
      out.insert(out.end(), found.begin(), found.end());
    } else {
      out.push_back(entry_of(p.node));
    }
  }
#else
  for (const Entry& e : map) out.push_back(&e);
#endif
  return out;
}

}  // namespace qv
