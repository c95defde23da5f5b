#pragma once

// Which names the provisioned-policy lists of links and egress peers hold. A busy link lists
// thousands of policies, and every reservation and release asks whether it lists one name; within
// a run an index answers that without reading the list.

#include <string>
#include <vector>

namespace qv {

// While one is alive on this thread, the functions below keep an index of every long list they
// touch. The lists must stay where they are meanwhile: no link or egress peer is inserted, erased
// or replaced while a run lasts. Without one, they read the lists.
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
void append_name(std::vector<std::string>& list, const std::string& name);
// Removes every occurrence, keeping the order of the other names. True when there was one.
bool remove_name(std::vector<std::string>& list, const std::string& name);

}  // namespace qv
