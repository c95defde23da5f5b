#include "bandwidth/listing_index.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "bandwidth/resource_index.h"

namespace qv {

namespace {

// Lists shorter than this are read directly: comparing a few names costs less than hashing one.
constexpr std::size_t kIndexFrom = 16;

// Slot values of a list's table: a name number, or one of these.
constexpr u32 kFreeSlot = 0;
constexpr u32 kLeftSlot = 1;  // its entry was removed
constexpr u32 kFirstNumber = 2;

std::size_t spread(std::uint64_t x) {
  return static_cast<std::size_t>((x * 0x9E3779B97F4A7C15ull) >> 24);
}

std::size_t text_hash(const std::string& s) { return std::hash<std::string_view>()(s); }

}  // namespace

// The index of one list: an open-addressing table from name numbers to positions in the list.
// Removing a name only frees its slots; the list drops the entries no slot holds in one pass when
// it is next read in order, when they pile up, or when the scope ends. Erasing at once would move
// the rest of a busy list for every policy released.
class ListingIndex::Entry {
 public:
  Entry(std::vector<std::string>& list, ListingIndex& index) : list_(&list) {
    numbers_.reserve(list.size());
    for (const auto& name : list) numbers_.push_back(index.name_number(name, true));
    std::vector<bool> kept(list.size(), true);
    rebuild(kept);
  }

  std::vector<std::string>& list() const { return *list_; }

  bool holds(u32 number) const {
    for (std::size_t s = spread(number) & mask_; slots_[s].number != kFreeSlot;
         s = (s + 1) & mask_) {
      if (slots_[s].number == number) return true;
    }
    return false;
  }

  bool add_once(const std::string& name, u32 number) {
    if (holds(number)) return false;
    list_->push_back(name);
    numbers_.push_back(number);
    insert(number, static_cast<u32>(list_->size() - 1));
    ++live_;
    if (4 * used_ > 3 * slots_.size()) {
      std::vector<bool> kept = kept_positions();
      rebuild(kept);
    }
    return true;
  }

  bool remove(u32 number) {
    bool found = false;
    for (std::size_t s = spread(number) & mask_; slots_[s].number != kFreeSlot;
         s = (s + 1) & mask_) {
      Slot& slot = slots_[s];
      if (slot.number != number) continue;
      slot.number = kLeftSlot;
      --live_;
      found = true;
    }
    // Marked entries never outnumber the live ones by much, so a list stays near its true length.
    if (found && list_->size() - live_ > live_ + kIndexFrom) settle();
    return found;
  }

  void settle() {
    std::vector<std::string>& list = *list_;
    if (live_ == list.size()) return;
    const std::vector<bool> kept = kept_positions();
    std::size_t n = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!kept[i]) continue;
      if (n != i) {
        list[n] = std::move(list[i]);
        numbers_[n] = numbers_[i];
      }
      ++n;
    }
    list.resize(n);
    numbers_.resize(n);
    rebuild(std::vector<bool>(n, true));
  }

 private:
  struct Slot {
    u32 number;
    u32 pos;
  };

  // The positions some slot holds.
  std::vector<bool> kept_positions() const {
    std::vector<bool> kept(numbers_.size(), false);
    for (const Slot& slot : slots_) {
      if (slot.number >= kFirstNumber) kept[slot.pos] = true;
    }
    return kept;
  }

  // A table for the kept positions, at most half full.
  void rebuild(const std::vector<bool>& kept) {
    std::size_t live = 0;
    for (bool k : kept) live += k ? 1 : 0;
    std::size_t size = 16;
    while (size < 2 * live) size *= 2;
    slots_.assign(size, Slot{kFreeSlot, 0});
    mask_ = size - 1;
    used_ = 0;
    live_ = 0;
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
      if (!kept[i]) continue;
      insert(numbers_[i], static_cast<u32>(i));
      ++live_;
    }
  }

  // A slot whose entry left is taken again, so a name added and removed over and over does not
  // lengthen its own probe sequence.
  void insert(u32 number, u32 pos) {
    std::size_t s = spread(number) & mask_;
    while (slots_[s].number != kFreeSlot && slots_[s].number != kLeftSlot) s = (s + 1) & mask_;
    if (slots_[s].number == kFreeSlot) ++used_;
    slots_[s] = Slot{number, pos};
  }

  std::vector<std::string>* list_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;      // slots not free, including those whose entry left
  std::size_t live_ = 0;      // entries of the list some slot holds
  std::vector<u32> numbers_;  // per position in the list
};

ListingIndex::ListingIndex() = default;
ListingIndex::~ListingIndex() = default;

ListingIndex::Entry* ListingIndex::entry(const std::vector<std::string>& list) {
  auto* key = const_cast<std::vector<std::string>*>(&list);
  const std::size_t h = spread(reinterpret_cast<std::uintptr_t>(key) >> 4);
  if (!list_slots_.empty()) {
    for (std::size_t s = h & list_mask_; list_slots_[s].entry != 0; s = (s + 1) & list_mask_) {
      if (list_slots_[s].list == key) return &entries_[list_slots_[s].entry - 1];
    }
  }
  if (list.size() < kIndexFrom) return nullptr;
  entries_.emplace_back(*key, *this);
  if (2 * entries_.size() > list_slots_.size()) grow_lists();
  std::size_t s = h & list_mask_;
  while (list_slots_[s].entry != 0) s = (s + 1) & list_mask_;
  list_slots_[s] = ListSlot{key, static_cast<u32>(entries_.size())};
  return &entries_.back();
}

void ListingIndex::grow_lists() {
  std::vector<ListSlot> old = std::move(list_slots_);
  const std::size_t size = old.empty() ? 64 : 2 * old.size();
  list_slots_.assign(size, ListSlot{nullptr, 0});
  list_mask_ = size - 1;
  for (const ListSlot& o : old) {
    if (o.entry == 0) continue;
    std::size_t s = spread(reinterpret_cast<std::uintptr_t>(o.list) >> 4) & list_mask_;
    while (list_slots_[s].entry != 0) s = (s + 1) & list_mask_;
    list_slots_[s] = o;
  }
}

u32 ListingIndex::name_number(const std::string& name, bool add) {
  if (last_number_ != 0 && name == last_name_) return last_number_;
  const u32 number = find_or_add_name(name, add);
  if (number != 0) {
    last_name_ = name;
    last_number_ = number;
  }
  return number;
}

u32 ListingIndex::find_or_add_name(const std::string& name, bool add) {
  const std::size_t h = text_hash(name);
  if (!name_slots_.empty()) {
    for (std::size_t s = h & name_mask_; name_slots_[s].number != 0; s = (s + 1) & name_mask_) {
      const NameSlot& slot = name_slots_[s];
      if (slot.hash == h && names_[slot.number - kFirstNumber] == name) return slot.number;
    }
  }
  if (!add) return 0;
  names_.push_back(name);
  if (2 * names_.size() > name_slots_.size()) grow_names();
  const u32 number = static_cast<u32>(names_.size() - 1 + kFirstNumber);
  std::size_t s = h & name_mask_;
  while (name_slots_[s].number != 0) s = (s + 1) & name_mask_;
  name_slots_[s] = NameSlot{h, number};
  return number;
}

void ListingIndex::grow_names() {
  std::vector<NameSlot> old = std::move(name_slots_);
  const std::size_t size = old.empty() ? 1024 : 2 * old.size();
  name_slots_.assign(size, NameSlot{0, 0});
  name_mask_ = size - 1;
  for (const NameSlot& o : old) {
    if (o.number == 0) continue;
    std::size_t s = o.hash & name_mask_;
    while (name_slots_[s].number != 0) s = (s + 1) & name_mask_;
    name_slots_[s] = o;
  }
}

void ListingIndex::settle_all() {
  for (Entry& e : entries_) e.settle();
}

namespace {

ListingIndex* run_listings() {
  ResourceIndexScope* scope = ResourceIndexScope::active();
  return scope ? &scope->listings : nullptr;
}

}  // namespace

bool lists_name(const std::vector<std::string>& list, const std::string& name) {
  if (ListingIndex* index = run_listings()) {
    if (ListingIndex::Entry* e = index->entry(list)) {
      const u32 number = index->name_number(name, false);
      return number != 0 && e->holds(number);
    }
  }
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool list_once(std::vector<std::string>& list, const std::string& name) {
  if (ListingIndex* index = run_listings()) {
    if (ListingIndex::Entry* e = index->entry(list)) {
      return e->add_once(name, index->name_number(name, true));
    }
  }
  if (std::find(list.begin(), list.end(), name) != list.end()) return false;
  list.push_back(name);
  return true;
}

bool remove_name(std::vector<std::string>& list, const std::string& name) {
  if (ListingIndex* index = run_listings()) {
    if (ListingIndex::Entry* e = index->entry(list)) {
      const u32 number = index->name_number(name, false);
      return number != 0 && e->remove(number);
    }
  }
  return std::erase(list, name) != 0;
}

const std::vector<std::string>& settled(std::vector<std::string>& list) {
  if (ListingIndex* index = run_listings()) {
    if (ListingIndex::Entry* e = index->entry(list)) e->settle();
  }
  return list;
}

}  // namespace qv
