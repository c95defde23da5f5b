#pragma once

// Which names the provisioned-policy lists of links and egress peers hold, answered through the
// run's index (bandwidth/resource_index.h) when there is one.

#include <cstddef>
#include <string>
#include <vector>

#include "common/ints.h"

namespace qv {

// The lists a run has seen long, each with a table from names to positions. Names get a number
// for the run, so that a probe compares numbers and never reads the list itself.
class ListingIndex {
 public:
  class Entry;

  ListingIndex();
  ~ListingIndex();
  ListingIndex(const ListingIndex&) = delete;
  ListingIndex& operator=(const ListingIndex&) = delete;

  // The entry of the list, made when the list is first seen long; null for a short list never
  // indexed.
  Entry* entry(const std::vector<std::string>& list);
  // The run's number of the name (never 0 or 1); with `add` false, 0 when it has none yet.
  u32 name_number(const std::string& name, bool add);
  // Drops the removed names from every indexed list.
  void settle_all();

 private:
  struct ListSlot {
    std::vector<std::string>* list;
    u32 entry;  // entry number + 1; 0 is free
  };
  struct NameSlot {
    std::size_t hash;
    u32 number;  // 0 is free
  };

  void grow_lists();
  void grow_names();
  u32 find_or_add_name(const std::string& name, bool add);

  std::vector<Entry> entries_;
  std::vector<ListSlot> list_slots_;  // by address hash
  std::size_t list_mask_ = 0;
  std::vector<std::string> names_;    // by number - 2
  std::vector<NameSlot> name_slots_;  // by name hash
  std::size_t name_mask_ = 0;
  // The name asked for last: a walk asks for one policy's name at every resource.
  std::string last_name_;
  u32 last_number_ = 0;
};

bool lists_name(const std::vector<std::string>& list, const std::string& name);
// Appends the name unless the list holds it. True when appended.
bool list_once(std::vector<std::string>& list, const std::string& name);
// Removes every occurrence, keeping the order of the other names. True when there was one.
bool remove_name(std::vector<std::string>& list, const std::string& name);
// The list as it stands, for reading its names in order.
const std::vector<std::string>& settled(std::vector<std::string>& list);

}  // namespace qv
