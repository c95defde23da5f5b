#pragma once

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {

// Names in the order added, without repetitions, with constant-time membership: a run may list
// every policy, so membership tests must not scan the list.
class NameList {
 public:
  const std::vector<std::string>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  bool contains(const std::string& name) const { return members_.count(name) != 0; }

  // Appends the name unless it is listed; true when it was appended.
  bool add(const std::string& name) {
    if (!members_.insert(name).second) return false;
    names_.push_back(name);
    return true;
  }

  // Removes the name if listed; true when it was.
  bool remove(const std::string& name) {
    if (members_.erase(name) == 0) return false;
    std::erase(names_, name);
    return true;
  }

  // Removes every listed name for which drop(name) is true, keeping the order of the others.
  template <class Pred>
  void remove_if(Pred drop) {
    std::erase_if(names_, [&](const std::string& n) {
      if (!drop(n)) return false;
      members_.erase(n);
      return true;
    });
  }

  void clear() {
    names_.clear();
    members_.clear();
  }

 private:
  std::vector<std::string> names_;
  std::unordered_set<std::string> members_;
};

}  // namespace qv
