#pragma once
// A small reader of GML graph files: key-value lists with nested brackets, numbers and quoted
// strings. Enough for the topology files the converter reads; no other dialect features.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ints.h"
#include "common/result.h"

namespace qv::feed {

struct GmlValue;
using GmlList = std::vector<std::pair<std::string, GmlValue>>;

struct GmlValue {
  enum class Kind { kNumber, kString, kList };
  Kind kind = Kind::kNumber;
  double number = 0;
  std::string text;
  GmlList list;
};

// The top-level list of the file.
Result<GmlList> parse_gml(std::string_view text);

struct GmlNode {
  i64 id = 0;
  std::string label;
  std::optional<double> latitude;
  std::optional<double> longitude;
};

struct GmlEdge {
  i64 source = 0;
  i64 target = 0;
  std::optional<double> link_speed_raw;  // bits per second; the last value when repeated
};

// Nodes and edges of the first "graph" list, in file order.
struct GmlGraph {
  std::vector<GmlNode> nodes;
  std::vector<GmlEdge> edges;
};

Result<GmlGraph> read_gml_graph(std::string_view text);

}  // namespace qv::feed
