#pragma once

// The next hops of a stored path: node id to (link route key to the node that link leads to), the
// content of a NexthopMap in one flat block. A policy keeps its path for as long as it exists, and
// as text maps a hop costs some 350 bytes (a map node per hop and per link, most ids on the heap);
// here each distinct text is kept once, behind a length, and a hop costs its text and 16 bytes.
// Its JSON form is the map's. Equal maps give equal tables, member for member.

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ints.h"
#include "json/codec.h"
#include "topology/spf_maps.h"

namespace qv {

class NextHopTable {
  struct NodeRow {
    u32 node;        // offset of the node id in text_
    u32 first_step;  // its steps are steps_[first_step, next row's first_step)
    bool operator==(const NodeRow&) const = default;
  };
  struct StepRow {
    u32 route_key;  // offsets in text_
    u32 node;
    bool operator==(const StepRow&) const = default;
  };

 public:
  // One next hop: the route key of the link taken and the node it leads to.
  struct Step {
    std::string_view route_key;
    std::string_view node;
  };

  // The next hops of one node, in route key order.
  class Steps {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Step;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Step;

      iterator() = default;
      iterator(const NextHopTable* t, u32 i) : table_(t), i_(i) {}
      Step operator*() const { return table_->step(i_); }
      iterator& operator++() {
        ++i_;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++i_;
        return old;
      }
      bool operator==(const iterator&) const = default;

     private:
      const NextHopTable* table_ = nullptr;
      u32 i_ = 0;
    };

    Steps(const NextHopTable* t, u32 first, u32 last) : table_(t), first_(first), last_(last) {}
    iterator begin() const { return {table_, first_}; }
    iterator end() const { return {table_, last_}; }
    std::size_t size() const { return last_ - first_; }
    bool empty() const { return first_ == last_; }
    Step front() const { return table_->step(first_); }

   private:
    const NextHopTable* table_;
    u32 first_;
    u32 last_;
  };

  // One node with an entry, and its next hops.
  struct Entry {
    std::string_view node;
    Steps steps;
  };

  // The entries in node id order.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entry;

    iterator() = default;
    iterator(const NextHopTable* t, u32 i) : table_(t), i_(i) {}
    Entry operator*() const { return table_->entry(i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    const NextHopTable* table_ = nullptr;
    u32 i_ = 0;
  };

  NextHopTable() = default;
  // Implicit: calculated next hops are stored into a path chunk by assignment.
  NextHopTable(const NexthopMap& map);  // NOLINT(google-explicit-constructor)

  // One text with the caller's id for it: ids are below the builder's bound, and two ids are equal
  // exactly when their texts are.
  struct Text {
    u32 id;
    std::string_view text;
  };
  // Fills a table without a map, given its content in map order: the nodes in id order, each
  // node's steps in route key order. The table equals the one the map would give, member for
  // member. One builder at a time (its scratch is shared).
  class Builder {
   public:
    // Room is made for the given numbers of nodes and steps and bytes of text.
    Builder(NextHopTable& table, u32 id_bound, std::size_t nodes, std::size_t steps,
            std::size_t text_bytes);
    void node(Text id);
    void step(Text route_key, Text to);
    void finish();

   private:
    u32 intern(Text t);
    NextHopTable& table_;
  };

  NexthopMap to_map() const;

  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }  // nodes with an entry
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, static_cast<u32>(nodes_.size())}; }

  // The next hops of a node; none when it has no entry (an entry may hold no next hop).
  std::optional<Steps> find(std::string_view node) const;

  // Whether every text stands in JSON between quotes as it is, with no escape.
  bool plain_texts() const { return !escaped_; }

  bool operator==(const NextHopTable&) const = default;
  friend bool operator==(const NextHopTable& table, const NexthopMap& map);

 private:
  std::string_view text_at(u32 offset) const;
  u32 append_text(std::string_view s);
  Step step(u32 i) const { return {text_at(steps_[i].route_key), text_at(steps_[i].node)}; }
  Entry entry(u32 i) const;

  // Each distinct text once: its length as a base-128 number, low group first, then its bytes.
  std::string text_;
  std::vector<NodeRow> nodes_;  // in node id order
  std::vector<StepRow> steps_;  // per node, in route key order
  bool escaped_ = false;        // some text needs an escape in JSON
};

}  // namespace qv

// Written and read as the map: {"node":{"route key":"next node",...},...}.
template <>
struct qv::json::Codec<qv::NextHopTable> {
  static bool read(const Value& v, qv::NextHopTable& out, ReadError& err);
  static void write(std::string& out, const qv::NextHopTable& v);
};
