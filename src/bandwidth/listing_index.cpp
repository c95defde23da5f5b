#include "bandwidth/listing_index.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "common/ints.h"

namespace qv {

namespace {

// Lists shorter than this are read directly: comparing a few names costs less than hashing one.
constexpr std::size_t kIndexFrom = 16;

// A removal from an indexed list only records the name; the list drops the recorded entries in
// one pass when it is next read in order, when the records pile up, or when the scope ends.
// Erasing at once would move the rest of a busy list for every policy released.
struct ListEntry {
  std::unordered_map<std::string, u32> counts;       // live entries by name
  std::vector<std::pair<std::string, u32>> dropped;  // entries to drop: always a name's oldest
  std::size_t dropped_entries = 0;
};

void drop_pending(std::vector<std::string>& list, ListEntry& e) {
  if (e.dropped.empty()) return;
  std::unordered_map<std::string, u32> left;
  for (auto& [name, n] : e.dropped) left[std::move(name)] += n;
  std::erase_if(list, [&](const std::string& name) {
    auto it = left.find(name);
    if (it == left.end() || it->second == 0) return false;
    --it->second;
    return true;
  });
  e.dropped.clear();
  e.dropped_entries = 0;
}

}  // namespace

struct ListingIndexScope::Index {
  std::unordered_map<std::vector<std::string>*, ListEntry> lists;

  // The entry of the list, built when the list is first seen long; null for a short list never
  // indexed.
  ListEntry* entry(const std::vector<std::string>& list) {
    auto* key = const_cast<std::vector<std::string>*>(&list);
    auto it = lists.find(key);
    if (it != lists.end()) return &it->second;
    if (list.size() < kIndexFrom) return nullptr;
    ListEntry& e = lists[key];
    e.counts.reserve(list.size());
    for (const auto& name : list) ++e.counts[name];
    return &e;
  }

  void settle_all() {
    for (auto& [list, e] : lists) drop_pending(*list, e);
  }
};

namespace {

thread_local ListingIndexScope::Index* current = nullptr;

ListEntry* entry_of(const std::vector<std::string>& list) {
  return current ? current->entry(list) : nullptr;
}

}  // namespace

ListingIndexScope::ListingIndexScope() : index_(new Index), outer_(current) { current = index_; }

ListingIndexScope::~ListingIndexScope() {
  index_->settle_all();
  current = outer_;
  delete index_;
}

bool lists_name(const std::vector<std::string>& list, const std::string& name) {
  if (ListEntry* e = entry_of(list)) return e->counts.count(name) != 0;
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool list_once(std::vector<std::string>& list, const std::string& name) {
  ListEntry* e = entry_of(list);
  if (!e) {
    if (std::find(list.begin(), list.end(), name) != list.end()) return false;
    list.push_back(name);
    return true;
  }
  u32& n = e->counts[name];
  if (n != 0) return false;
  n = 1;
  list.push_back(name);
  return true;
}

bool remove_name(std::vector<std::string>& list, const std::string& name) {
  ListEntry* e = entry_of(list);
  if (!e) return std::erase(list, name) != 0;
  auto it = e->counts.find(name);
  if (it == e->counts.end()) return false;
  e->dropped.emplace_back(name, it->second);
  e->dropped_entries += it->second;
  e->counts.erase(it);
  // Dropped entries never outnumber the live ones by much, so a list stays near its true length.
  if (e->dropped_entries > list.size() / 2 + kIndexFrom) drop_pending(list, *e);
  return true;
}

const std::vector<std::string>& settled(std::vector<std::string>& list) {
  if (ListEntry* e = entry_of(list)) drop_pending(list, *e);
  return list;
}

}  // namespace qv
