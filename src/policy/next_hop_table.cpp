/*
 * Packs a node-to-next-hops map into flat rows over one text block, where each distinct string
 * appears once behind a base-128 length. A table is filled either from a map, deduplicating by
 * string content, or by a Builder fed in map order, deduplicating by caller-supplied ids through a
 * shared, stamped scratch. Lookups decode texts on demand. The JSON writer takes a preallocated
 * fast path when no text needs escaping.
 */
#include "policy/next_hop_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "common/fatal.h"
#include "json/write_text.h"

namespace qv {

NextHopTable::NextHopTable(const NexthopMap& map) {
  std::size_t step_count = 0;
  for (const auto& [node, next] : map) step_count += next.size();
  nodes_.reserve(map.size());
  steps_.reserve(step_count);
  // The keys view strings owned by `map`, which outlives this constructor, so no text is copied
  // for deduplication.
  std::unordered_map<std::string_view, u32> offsets;  // views into the map
  auto intern = [&](const std::string& s) {
    auto [it, fresh] = offsets.try_emplace(s, 0);
    if (fresh) it->second = append_text(s);
    return it->second;
  };
  for (const auto& [node, next] : map) {
    nodes_.push_back({intern(node), static_cast<u32>(steps_.size())});
    for (const auto& [route_key, to] : next) steps_.push_back({intern(route_key), intern(to)});
  }
  text_.shrink_to_fit();
}

u32 NextHopTable::append_text(std::string_view s) {
  // The 10 spare bytes cover the length prefix, so every offset and text end stays within u32.
  if (text_.size() + s.size() + 10 > std::numeric_limits<u32>::max()) {
    fatal("next hop table: text beyond 4 GiB");
  }
  const auto offset = static_cast<u32>(text_.size());
  // Writes the length seven bits at a time, low group first, with the high bit set on every byte
  // but the last. Example: length 300 gives 0xAC then 0x02, and any length under 128 takes one
  // byte.
  for (std::size_t n = s.size(); true; n >>= 7) {
    const auto low = static_cast<unsigned char>(n & 0x7f);
    if (n < 0x80) {
      text_ += static_cast<char>(low);
      break;
    }
    text_ += static_cast<char>(low | 0x80);
  }
  text_ += s;
  if (!escaped_ && !json::plain_string(s)) escaped_ = true;
  return offset;
}

namespace {

// The builder's offsets by text id, valid where stamped with the current epoch.
struct BuilderScratch {
  std::vector<u32> offset;
  std::vector<u32> stamp;
  u32 epoch = 0;
};

BuilderScratch& builder_scratch() {
  // A single function-local scratch is reused across builders, so its vectors grow to the largest
  // id bound seen and are never cleared per table.
  static BuilderScratch scratch;
  return scratch;
}

}  // namespace

NextHopTable::Builder::Builder(NextHopTable& table, u32 id_bound, std::size_t nodes,
                               std::size_t steps, std::size_t text_bytes)
    : table_(table) {
  table_ = NextHopTable();
  table_.nodes_.reserve(nodes);
  table_.steps_.reserve(steps);
  table_.text_.reserve(text_bytes);
  BuilderScratch& s = builder_scratch();
  if (s.stamp.size() < id_bound) {
    s.stamp.resize(id_bound, 0);
    s.offset.resize(id_bound);
  }
  // Bumping the epoch makes every old stamp stale at once. Only when the counter wraps to zero are
  // the stamps actually cleared; counting then restarts at 1, because 0 marks never-stamped slots.
  if (++s.epoch == 0) {
    std::fill(s.stamp.begin(), s.stamp.end(), 0);
    s.epoch = 1;
  }
}

u32 NextHopTable::Builder::intern(Text t) {
  BuilderScratch& s = builder_scratch();
  // An id not stamped in this epoch has no text in this table yet, so its text is appended, and
  // later uses of the id reuse that offset. The id must be below the constructor's bound.
  if (s.stamp[t.id] != s.epoch) {
    s.stamp[t.id] = s.epoch;
    s.offset[t.id] = table_.append_text(t.text);
  }
  return s.offset[t.id];
}

void NextHopTable::Builder::node(Text id) {
  table_.nodes_.push_back({intern(id), static_cast<u32>(table_.steps_.size())});
}

void NextHopTable::Builder::step(Text route_key, Text to) {
  const u32 key = intern(route_key);
  table_.steps_.push_back({key, intern(to)});
}

void NextHopTable::Builder::finish() { table_.text_.shrink_to_fit(); }

std::string_view NextHopTable::text_at(u32 offset) const {
  std::size_t length = 0;
  std::size_t at = offset;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(text_[at++]);
    length |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  return std::string_view(text_).substr(at, length);
}

NextHopTable::Entry NextHopTable::entry(u32 i) const {
  const u32 last =
      i + 1 < nodes_.size() ? nodes_[i + 1].first_step : static_cast<u32>(steps_.size());
  return {text_at(nodes_[i].node), Steps(this, nodes_[i].first_step, last)};
}

std::optional<NextHopTable::Steps> NextHopTable::find(std::string_view node) const {
  // The binary search by decoded text relies on nodes_ being in ascending node id order.
  auto it = std::lower_bound(
      nodes_.begin(), nodes_.end(), node,
      [&](const NodeRow& row, std::string_view n) { return text_at(row.node) < n; });
  if (it == nodes_.end() || text_at(it->node) != node) return std::nullopt;
  return entry(static_cast<u32>(it - nodes_.begin())).steps;
}

NexthopMap NextHopTable::to_map() const {
  NexthopMap out;
  for (const auto [node, steps] : *this) {
    auto& next = out[std::string(node)];
    for (const auto [route_key, to] : steps) next.emplace(route_key, to);
  }
  return out;
}

bool operator==(const NextHopTable& table, const NexthopMap& map) {
  // Equal node counts let the loop advance the map iterator alongside the table without passing
  // its end.
  if (table.size() != map.size()) return false;
  auto m = map.begin();
  for (const auto [node, steps] : table) {
    if (node != m->first || steps.size() != m->second.size()) return false;
    auto s = m->second.begin();
    for (const auto [route_key, to] : steps) {
      if (route_key != s->first || to != s->second) return false;
      ++s;
    }
    ++m;
  }
  return true;
}

}  // namespace qv

namespace qv::json {

// Reads the map form and converts it, so a read table equals one built from the same map.
bool Codec<NextHopTable>::read(const Value& v, NextHopTable& out, ReadError& err) {
  NexthopMap map;
  if (!read_value(v, map, err)) return false;
  out = NextHopTable(map);
  return true;
}

namespace {

// Writes a table whose texts need no escape, into room made once.
void write_plain_texts(std::string& out, const NextHopTable& v) {
  // This is an upper bound: 2 for the outer braces; per node, two quotes, a colon, two braces and
  // a comma; per step, two pairs of quotes, a colon and a comma. The resize at the end trims the
  // room kept for commas that were not written.
  std::size_t room = 2;
  for (const auto [node, steps] : v) {
    room += node.size() + 6;
    for (const auto [route_key, to] : steps) room += route_key.size() + to.size() + 6;
  }
  const std::size_t start = out.size();
  out.resize(start + room);
  char* p = out.data() + start;
  auto put = [&](std::string_view text) {
    *p++ = '"';
    std::memcpy(p, text.data(), text.size());
    p += text.size();
    *p++ = '"';
  };
  *p++ = '{';
  bool first_node = true;
  for (const auto [node, steps] : v) {
    if (!first_node) *p++ = ',';
    first_node = false;
    put(node);
    *p++ = ':';
    *p++ = '{';
    bool first_step = true;
    for (const auto [route_key, to] : steps) {
      if (!first_step) *p++ = ',';
      first_step = false;
      put(route_key);
      *p++ = ':';
      put(to);
    }
    *p++ = '}';
  }
  *p++ = '}';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

void Codec<NextHopTable>::write(std::string& out, const NextHopTable& v) {
  // Without escapes each text is copied byte for byte; otherwise each string goes through
  // append_string.
  if (v.plain_texts()) {
    write_plain_texts(out, v);
    return;
  }
  out += '{';
  bool first_node = true;
  for (const auto [node, steps] : v) {
    if (!first_node) out += ',';
    first_node = false;
    append_string(out, node);
    out += ":{";
    bool first_step = true;
    for (const auto [route_key, to] : steps) {
      if (!first_step) out += ',';
      first_step = false;
      append_string(out, route_key);
      out += ':';
      append_string(out, to);
    }
    out += '}';
  }
  out += '}';
}

}  // namespace qv::json
