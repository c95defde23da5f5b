#pragma once

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

// Names in the order added, without repetitions, with constant-time membership, addition and
// (amortised) removal: a run may list every policy, and the debug lists take one message per
// name, so no operation on one name may scan the list.
class NameList {
 public:
  const std::vector<std::string>& names() const {
    compact();
    return names_;
  }
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  bool contains(const std::string& name) const { return slots_.count(name) != 0; }

  // Appends the name unless it is listed; true when it was appended.
  bool add(const std::string& name) {
    if (!slots_.emplace(name, names_.size()).second) return false;
    names_.push_back(name);
    removed_.push_back(false);
    return true;
  }

  // Removes the name if listed; true when it was. Its slot is freed at the next compaction.
  bool remove(const std::string& name) {
    auto it = slots_.find(name);
    if (it == slots_.end()) return false;
    removed_[it->second] = true;
    ++removed_count_;
    slots_.erase(it);
    // Compacting once half the slots are free keeps removal constant time on average.
    if (removed_count_ > slots_.size()) compact();
    return true;
  }

  // Removes every listed name for which drop(name) is true, keeping the order of the others.
  template <class Pred>
  void remove_if(Pred drop) {
    compact();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (drop(names_[i])) {
        slots_.erase(names_[i]);
        continue;
      }
      move_slot(i, kept++);
    }
    truncate(kept);
  }

  void clear() {
    names_.clear();
    removed_.clear();
    slots_.clear();
    removed_count_ = 0;
  }

 private:
  // Drops the freed slots, keeping the order of the others.
  void compact() const {
    if (removed_count_ == 0) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (!removed_[i]) move_slot(i, kept++);
    }
    truncate(kept);
  }

  void move_slot(std::size_t from, std::size_t to) const {
    if (from != to) names_[to] = std::move(names_[from]);
    slots_[names_[to]] = to;
  }

  void truncate(std::size_t size) const {
    names_.resize(size);
    removed_.assign(size, false);
    removed_count_ = 0;
  }

  // Compaction happens on read as well, so the storage is mutable; the list it shows is not.
  mutable std::vector<std::string> names_;
  mutable std::vector<bool> removed_;                           // per slot of names_
  mutable std::unordered_map<std::string, std::size_t> slots_;  // listed name to its slot
  mutable std::size_t removed_count_ = 0;
};

}  // namespace qv
