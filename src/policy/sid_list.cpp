/*
 * Reads and writes the one-key JSON form of a SID entry and hashes entries and whole lists for
 * unordered sets. read requires an object with exactly one key, hands its value to the record
 * codec that the key names, and puts the tag in front of any nested error. write emits the tag of
 * whichever alternative the entry holds. Each hash folds the fields into a seed of its own kind,
 * and a list hash starts from the list's length.
 */
#include "policy/sid_list.h"

#include <string_view>

namespace qv::json {

namespace {
constexpr std::string_view kPrefixTag = "PREFIX";
constexpr std::string_view kAdjTag = "ADJ";
}  // namespace

// The record is read into a local first, so on any failure `out` keeps its previous value.
bool Codec<SidSubObject>::read(const Value& v, SidSubObject& out, ReadError& err) {
  if (!v.is_object()) {
    err.reason = "SID entry must be an object";
    return false;
  }
  const auto& obj = v.get_object();
  // Both {} and an object carrying both tags fail here, so an entry never has to choose between
  // two kinds.
  if (obj.size() != 1) {
    err.reason = "SID entry must have exactly one key";
    return false;
  }
  const auto& kv = *obj.begin();
  std::string_view tag(kv.key().data(), kv.key().size());
  if (tag == kPrefixTag) {
    PrefixSidSubObject p;
    if (!read_value(kv.value(), p, err)) {
      // For example, a bad field inside a prefix record yields "PREFIX: " followed by the record
      // codec's own reason.
      err.reason = "PREFIX: " + err.reason;
      return false;
    }
    out.sid = std::move(p);
    return true;
  }
  if (tag == kAdjTag) {
    AdjSidSubObject a;
    if (!read_value(kv.value(), a, err)) {
      err.reason = "ADJ: " + err.reason;
      return false;
    }
    out.sid = std::move(a);
    return true;
  }
  err.reason = "unknown SID entry kind \"" + std::string(tag) + "\"";
  return false;
}

// The variant has only two alternatives, so anything that is not a prefix is an adjacency and
// as_adj() is non-null.
void Codec<SidSubObject>::write(std::string& out, const SidSubObject& v) {
  if (const auto* p = v.as_prefix()) {
    out += "{\"PREFIX\":";
    write_value(out, *p);
  } else {
    out += "{\"ADJ\":";
    write_value(out, *v.as_adj());
  }
  out += '}';
}

}  // namespace qv::json

namespace {

void mix(std::size_t& seed, std::size_t v) {
  // The shifts of the running seed make the result depend on the order of mixed values, so swapped
  // fields hash differently.
  seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4);
}

std::size_t hash_text(const std::string& s) { return std::hash<std::string>{}(s); }

std::size_t hash_int(qv::i32 v) { return std::hash<qv::i32>{}(v); }

// Distinct seeds per kind, so a prefix and an adjacency entry with the same fields differ.
constexpr std::size_t kPrefixSeed = 0x50524546ULL;
constexpr std::size_t kAdjSeed = 0x41444a00ULL;

}  // namespace

std::size_t std::hash<qv::PrefixSidSubObject>::operator()(
    const qv::PrefixSidSubObject& p) const noexcept {
  std::size_t h = kPrefixSeed;
  mix(h, hash_text(p.af));
  mix(h, hash_int(p.sid_value));
  mix(h, hash_text(p.prefix));
  return h;
}

std::size_t std::hash<qv::AdjSidSubObject>::operator()(
    const qv::AdjSidSubObject& a) const noexcept {
  std::size_t h = kAdjSeed;
  mix(h, hash_text(a.af));
  mix(h, hash_int(a.sid_value));
  mix(h, hash_text(a.local_ip));
  mix(h, hash_text(a.remote_ip));
  return h;
}

std::size_t std::hash<qv::SidSubObject>::operator()(const qv::SidSubObject& s) const noexcept {
  // Dispatches to the kind's own hash, whose seed keeps equal fields of different kinds apart.
  if (const auto* p = s.as_prefix()) return std::hash<qv::PrefixSidSubObject>{}(*p);
  return std::hash<qv::AdjSidSubObject>{}(*s.as_adj());
}

std::size_t std::hash<qv::SidList>::operator()(const qv::SidList& list) const noexcept {
  // An empty list hashes to 0, and lists differing only in length start from different seeds.
  std::size_t h = list.size();
  for (const auto& s : list) mix(h, std::hash<qv::SidSubObject>{}(s));
  return h;
}
