#pragma once

// Segment lists from a SID structure. Pure: no log lines, no topology reads.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "policy/sid_list.h"
#include "policy/working.h"

namespace qv {

// Every list of one SID per hop along every route from `current_node` to `endpoint`: grouped by
// first hop in ascending next-node order, then by continuation, then by alternative. One empty
// list when `current_node` is the endpoint. A route never enters a node already on it and never
// goes beyond 255 hops, so a cyclic structure ends.
std::vector<SidList> generate_segment_lists(const std::string& current_node,
                                            const std::string& endpoint,
                                            const std::optional<SidStructure>& sid_structure);

// The bytes of one list's JSON array.
std::size_t sid_list_json_bytes(const SidList& list);

// The room the JSON of a policy's segment lists may take, counted list by list.
class ListBudget {
 public:
  explicit ListBudget(std::size_t bytes) : limit_(bytes) {}
  // Counts one more list; false once the lists so far pass the room.
  bool take(const SidList& list);
  bool exceeded() const { return used_ > limit_; }
  // For lists already known not to fit.
  void exceed() { used_ = limit_ + 1; }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
  std::size_t counted_ = 0;
};

// eliminate_duplicate_sid_lists of generate_segment_lists, made without the duplicates, stopping
// as soon as the distinct lists pass the budget: what is made until then is returned, and the
// budget says that it was passed.
std::vector<SidList> generate_unique_segment_lists(const std::string& current_node,
                                                   const std::string& endpoint,
                                                   const std::optional<SidStructure>& sid_structure,
                                                   ListBudget& budget);

// The distinct lists of a resolution from `headend`: the lists it joined segment by segment, or
// those of its SID structure; within the budget as generate_unique_segment_lists. None, with the
// budget passed, when the resolution found its lists too large already.
std::vector<SidList> resolved_segment_lists(const SidDict& dict, const std::string& headend,
                                            ListBudget& budget);

// Each distinct list once, at its first occurrence, in input order.
std::vector<SidList> eliminate_duplicate_sid_lists(std::vector<SidList> sid_lists);

// Merges a piece's lists into the running lists: with n the larger count, list i is running list
// i mod |running| followed by piece list i mod |piece|.
std::vector<SidList> merge_segment_lists(const std::vector<SidList>& running,
                                         const std::vector<SidList>& piece);

}  // namespace qv
