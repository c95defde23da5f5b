#include "calc/segment_lists.h"

namespace qv {

// Not built yet.
std::vector<SidList> generate_segment_lists(const std::string&, const std::string&,
                                            const std::optional<SidStructure>&) {
  return {};
}

std::vector<SidList> eliminate_duplicate_sid_lists(std::vector<SidList> sid_lists) {
  return sid_lists;
}

}  // namespace qv
