#pragma once

// A walk over a std::map's entries in key order, yielding pointers. Incrementing a map iterator
// is a chain of dependent loads through tree nodes scattered over the heap, and the branches on
// what each load finds keep the processor from running ahead: a large table costs a full memory
// latency per entry. With libstdc++ the walk goes down the tree itself and requests a node's right
// child as soon as the node is reached, long before its turn comes after the left subtree; two
// walks stepped in turn overlap their misses too.

#include <map>

namespace qv {

template <class Map>
class EntryWalk {
 public:
  using Entry = typename Map::value_type;

#if defined(__GLIBCXX__)
  // The header's parent is the root.
  explicit EntryWalk(const Map& map) : x_(map.end()._M_node->_M_parent) {}

  // The next entry, null after the last.
  const Entry* next() {
    for (; x_; x_ = x_->_M_left) {
      __builtin_prefetch(x_->_M_right);
      stack_[depth_++] = x_;
    }
    if (depth_ == 0) return nullptr;
    const Base* node = stack_[--depth_];
    x_ = node->_M_right;
    return static_cast<const TreeNode*>(node)->_M_valptr();
  }

 private:
  using Base = std::_Rb_tree_node_base;
  using TreeNode = std::_Rb_tree_node<Entry>;
  const Base* x_;
  // Ancestors whose entry and right subtree come next; a red-black tree of 2^32 entries is at
  // most 64 deep.
  const Base* stack_[64];
  int depth_ = 0;
#else
  explicit EntryWalk(const Map& map) : it_(map.begin()), end_(map.end()) {}
  const Entry* next() { return it_ == end_ ? nullptr : &*it_++; }

 private:
  typename Map::const_iterator it_, end_;
#endif
};

}  // namespace qv
