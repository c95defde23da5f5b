/*
 * Parses GML with a recursive-descent Parser whose shared position pos_ moves forward through the
 * text. parse_list reads key and value pairs, and parse_value chooses list, string or number from
 * the first character. Errors come back as a message with the byte offset. read_gml_graph picks
 * the last top-level "graph" list and turns its node and edge lists into GmlNode and GmlEdge
 * records, keeping file order.
 */
#include "feed/gml.h"

#include <cctype>
#include <cstdlib>

namespace qv::feed {

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<GmlList> parse_all() {
    GmlList out;
    // The optional error text becomes the Result's Error, and no text means success.
    if (auto err = parse_list(out, false)) return Error{*err};
    return out;
  }

 private:
  // Fills `out` until the closing bracket (nested) or the end of the text (top level).
  std::optional<std::string> parse_list(GmlList& out, bool nested) {
    for (;;) {
      skip_blanks();
      if (pos_ >= text_.size()) {
        // Reaching the end of the text ends the top level normally but is an error inside
        // brackets.
        if (nested) return where("missing ]");
        return std::nullopt;
      }
      if (text_[pos_] == ']') {
        if (!nested) return where("unexpected ]");
        ++pos_;
        return std::nullopt;
      }
      // A key is a run of letters, digits and underscores, so any other character where a key
      // belongs yields an empty key and an error.
      std::string key = read_key();
      if (key.empty()) return where("expected a key");
      skip_blanks();
      GmlValue value;
      if (auto err = parse_value(value)) return err;
      out.emplace_back(std::move(key), std::move(value));
    }
  }

  std::optional<std::string> parse_value(GmlValue& v) {
    if (pos_ >= text_.size()) return where("missing value");
    char c = text_[pos_];
    if (c == '[') {
      ++pos_;
      v.kind = GmlValue::Kind::kList;
      return parse_list(v.list, true);
    }
    if (c == '"') {
      ++pos_;
      // Strings have no escapes: the first following quote closes them, and they may span lines.
      std::size_t end = text_.find('"', pos_);
      if (end == std::string_view::npos) return where("unterminated string");
      v.kind = GmlValue::Kind::kString;
      v.text = std::string(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
      return std::nullopt;
    }
    // A bare word runs to the next blank or bracket and must parse whole as a strtod number. "1e3"
    // gives 1000 and "12abc" is refused; strtod's other forms such as "inf" or hex are accepted
    // too.
    std::size_t start = pos_;
    while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
           text_[pos_] != '[' && text_[pos_] != ']') {
      ++pos_;
    }
    std::string word(text_.substr(start, pos_ - start));
    char* end = nullptr;
    double number = std::strtod(word.c_str(), &end);
    if (word.empty() || end != word.c_str() + word.size()) return where("expected a value");
    v.kind = GmlValue::Kind::kNumber;
    v.number = number;
    return std::nullopt;
  }

  std::string read_key() {
    std::size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  // Blanks and '#' comment lines.
  void skip_blanks() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        ++pos_;
      } else if (text_[pos_] == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Reports pos_ as it stands at the failure, counted from the start of the text.
  std::string where(const char* what) const {
    return std::string(what) + " at byte " + std::to_string(pos_);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// When a key repeats, the last entry of the wanted kind wins, and entries of other kinds with that
// key are ignored.
const GmlValue* find_last(const GmlList& list, std::string_view key, GmlValue::Kind kind) {
  const GmlValue* found = nullptr;
  for (const auto& [k, v] : list) {
    if (k == key && v.kind == kind) found = &v;
  }
  return found;
}

std::optional<double> number_of(const GmlList& list, std::string_view key) {
  const GmlValue* v = find_last(list, key, GmlValue::Kind::kNumber);
  if (v == nullptr) return std::nullopt;
  return v->number;
}

std::optional<i64> integer_of(const GmlList& list, std::string_view key) {
  std::optional<double> n = number_of(list, key);
  // Only whole values pass: 3.0 gives 3 and 3.5 gives nothing.
  if (!n || *n != static_cast<double>(static_cast<i64>(*n))) return std::nullopt;
  return static_cast<i64>(*n);
}

}  // namespace

Result<GmlList> parse_gml(std::string_view text) { return Parser(text).parse_all(); }

Result<GmlGraph> read_gml_graph(std::string_view text) {
  auto top = parse_gml(text);
  if (!top) return top.error();
  const GmlValue* graph = find_last(*top, "graph", GmlValue::Kind::kList);
  if (graph == nullptr) return fail("no graph list");
  GmlGraph out;
  // Entries under graph that are not lists, and lists with other keys, are skipped.
  for (const auto& [key, v] : graph->list) {
    if (v.kind != GmlValue::Kind::kList) continue;
    if (key == "node") {
      std::optional<i64> id = integer_of(v.list, "id");
      if (!id) return fail("a node without an integer id");
      // Latitude and Longitude are matched case-sensitively and are optional.
      GmlNode n{*id, "", number_of(v.list, "Latitude"), number_of(v.list, "Longitude")};
      if (const GmlValue* label = find_last(v.list, "label", GmlValue::Kind::kString)) {
        n.label = label->text;
      }
      // A position needs both coordinates.
      if (!n.latitude || !n.longitude) n.latitude = n.longitude = std::nullopt;
      out.nodes.push_back(std::move(n));
    } else if (key == "edge") {
      std::optional<i64> source = integer_of(v.list, "source");
      std::optional<i64> target = integer_of(v.list, "target");
      if (!source || !target) return fail("an edge without integer source and target");
      // A missing or non-numeric LinkSpeedRaw leaves the speed unset without failing the edge.
      out.edges.push_back(GmlEdge{*source, *target, number_of(v.list, "LinkSpeedRaw")});
    }
  }
  return out;
}

}  // namespace qv::feed
