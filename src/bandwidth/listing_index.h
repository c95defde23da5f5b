#pragma once

// Which names the provisioned-policy lists of links and egress peers hold. A busy link lists
// thousands of policies, and every reservation and release asks whether it lists one name; within
// a run an index answers that without reading the list.

#include <string>
#include <vector>

namespace qv {

// While one is alive on this thread, the functions below keep an index of every long list they
// touch, and a removal from such a list takes effect in the list itself only when `settled` reads
// it or the scope ends. Meanwhile the lists must stay where they are and change only through these
// functions: no link or egress peer is inserted, erased or replaced, and nothing else reads or
// writes the lists, while a run lasts. Without a scope the functions work on the lists directly.
class ListingIndexScope {
 public:
  ListingIndexScope();
  ~ListingIndexScope();
  ListingIndexScope(const ListingIndexScope&) = delete;
  ListingIndexScope& operator=(const ListingIndexScope&) = delete;

  struct Index;  // defined where it is used

 private:
  Index* index_;
  Index* outer_;
};

bool lists_name(const std::vector<std::string>& list, const std::string& name);
// Appends the name unless the list holds it. True when appended.
bool list_once(std::vector<std::string>& list, const std::string& name);
// Removes every occurrence, keeping the order of the other names. True when there was one.
bool remove_name(std::vector<std::string>& list, const std::string& name);
// The list as it stands, for reading its names in order.
const std::vector<std::string>& settled(std::vector<std::string>& list);

}  // namespace qv
