#pragma once

// The links of a router in a links table, found once per run: a walk asks for them at every hop
// of every path, and the map lookup and the scan of the records' route keys would each read cold
// memory. One of the run's indexes (bandwidth/resource_index.h).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/ints.h"
#include "topology/stores.h"

namespace qv {

class HopIndex {
 public:
  struct Hop {
    std::vector<IgpLink>* links = nullptr;  // null when the table has no entry for the router
    u32 first_key = 0;                      // where the links' route-key hashes start
  };

  // What table.find(router) finds.
  Hop find(LinkTable& table, std::string_view router);

  // Calls visit(link) for each link of the hop whose route key is `key`, in list order, until a
  // call answers false; answers false then.
  template <class Visit>
  bool each_link(const Hop& hop, std::string_view key, Visit&& visit) const {
    const std::size_t h = key_hash(key);
    const std::size_t* hashes = key_hashes_.data() + hop.first_key;
    std::vector<IgpLink>& links = *hop.links;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (hashes[i] != h) continue;
      if (links[i].route_key == key && !visit(links[i])) return false;
    }
    return true;
  }

 private:
  struct Entry {
    const LinkTable* table;
    std::string router;
    Hop hop;
  };

  struct Slot {
    std::size_t hash;
    u32 entry;  // entry number + 1; 0 is free
  };

  static std::size_t key_hash(std::string_view s);
  void grow();
  void place(Slot slot);

  std::vector<Entry> entries_;
  std::vector<Slot> slots_;  // by router hash
  std::size_t mask_ = 0;
  std::vector<std::size_t> key_hashes_;  // the route-key hashes of every indexed hop's links
};

}  // namespace qv
