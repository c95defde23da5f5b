/*
 * Caches the links a router has in a table, keyed by table and router, together with where the
 * hashes of those links' route keys start. Entries sit in a vector. An open-addressing slot table,
 * keyed by router hash, points into that vector and is kept at most half full by doubling from 256
 * slots.
 */
#include "bandwidth/hop_index.h"

#include <functional>
#include <string_view>
#include <utility>

namespace qv {

std::size_t HopIndex::key_hash(std::string_view s) { return std::hash<std::string_view>()(s); }

HopIndex::Hop HopIndex::find(LinkTable& table, std::string_view router) {
  const std::size_t h = key_hash(router);
  if (!slots_.empty()) {
    for (std::size_t s = h & mask_; slots_[s].entry != 0; s = (s + 1) & mask_) {
      if (slots_[s].hash != h) continue;
      const Entry& e = entries_[slots_[s].entry - 1];
      if (e.table == &table && e.router == router) return e.hop;
    }
  }
  // A router the table lacks is cached as well, with null links, so later misses skip the map.
  Hop hop;
  auto it = table.find(std::string(router));
  if (it != table.end()) {
    hop.links = &it->second;
    hop.first_key = static_cast<u32>(key_hashes_.size());
    // The hashes are appended in list order, so each_link finds link i's hash at first_key + i.
    for (const IgpLink& link : it->second) key_hashes_.push_back(key_hash(link.route_key));
  }
  entries_.push_back(Entry{&table, std::string(router), hop});
  if (2 * entries_.size() > slots_.size()) grow();
  place(Slot{h, static_cast<u32>(entries_.size())});
  return hop;
}

void HopIndex::place(Slot slot) {
  std::size_t s = slot.hash & mask_;
  while (slots_[s].entry != 0) s = (s + 1) & mask_;
  slots_[s] = slot;
}

void HopIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  const std::size_t size = old.empty() ? 256 : 2 * old.size();
  slots_.assign(size, Slot{0, 0});
  mask_ = size - 1;
  for (const Slot& o : old) {
    if (o.entry != 0) place(o);
  }
}

}  // namespace qv
