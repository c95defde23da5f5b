#include "bandwidth/listing_index.h"

#include <algorithm>
#include <unordered_map>

#include "common/ints.h"

namespace qv {

namespace {

// Lists shorter than this are read directly: comparing a few names costs less than hashing one.
constexpr std::size_t kIndexFrom = 16;

struct ListEntry {
  std::size_t size = 0;  // the list's length when last seen; another length means a new list
  std::unordered_map<std::string, u32> counts;
};

}  // namespace

struct ListingIndexScope::Index {
  std::unordered_map<const std::vector<std::string>*, ListEntry> lists;

  // The entry of the list, built or rebuilt when needed; null for a short list never indexed.
  ListEntry* entry(const std::vector<std::string>& list) {
    auto it = lists.find(&list);
    if (it != lists.end() && it->second.size == list.size()) return &it->second;
    if (it == lists.end()) {
      if (list.size() < kIndexFrom) return nullptr;
      it = lists.emplace(&list, ListEntry{}).first;
    }
    ListEntry& e = it->second;
    e.counts.clear();
    e.counts.reserve(list.size());
    for (const auto& name : list) ++e.counts[name];
    e.size = list.size();
    return &e;
  }
};

namespace {

thread_local ListingIndexScope::Index* current = nullptr;

}  // namespace

ListingIndexScope::ListingIndexScope() : index_(new Index), outer_(current) { current = index_; }

ListingIndexScope::~ListingIndexScope() {
  current = outer_;
  delete index_;
}

bool lists_name(const std::vector<std::string>& list, const std::string& name) {
  if (ListEntry* e = current ? current->entry(list) : nullptr) return e->counts.count(name) != 0;
  return std::find(list.begin(), list.end(), name) != list.end();
}

void append_name(std::vector<std::string>& list, const std::string& name) {
  ListEntry* e = current ? current->entry(list) : nullptr;
  list.push_back(name);
  if (e) {
    ++e->counts[name];
    e->size = list.size();
  }
}

bool remove_name(std::vector<std::string>& list, const std::string& name) {
  ListEntry* e = current ? current->entry(list) : nullptr;
  if (!e) return std::erase(list, name) != 0;
  auto it = e->counts.find(name);
  if (it == e->counts.end()) return false;
  // The latest reservations are the likeliest to go first, so search from the back.
  for (u32 left = it->second; left > 0; --left) {
    auto found = std::find(list.rbegin(), list.rend(), name);
    list.erase(std::prev(found.base()));
  }
  e->counts.erase(it);
  e->size = list.size();
  return true;
}

}  // namespace qv
