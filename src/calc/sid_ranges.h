#pragma once

// The ranges a label must fit: an MPLS label is 20 bits, and an SRGB index lies below the
// advertised range.

#include <string>

#include "common/ints.h"
#include "policy/sl_structure.h"

namespace qv {

inline constexpr i64 kMaxLabel = 1048575;

inline bool fits_label(i64 label) { return label >= 0 && label <= kMaxLabel; }

// 0 <= index < range and base + index a label.
inline bool fits_srgb(i64 index, i64 base, i64 range) {
  return index >= 0 && index < range && fits_label(base + index);
}

// The node whose SRGB a step's prefix label is read in: the first hop for a step that leaves the
// headend (the label is on top of the stack there), else the step's own node, which pops the
// label above it and then reads this one.
inline const std::string& label_reader(const std::string& node, const SlStructureElement& step,
                                       const std::string& headend) {
  return node == headend ? step.next_node : node;
}

}  // namespace qv
