#pragma once

// A 64-bit digest of a value read through the same field tables as the codec, without writing
// its text: equal values give equal digests, and different ones differ but with the chance of a
// 64-bit collision. Types with a codec of their own are digested through their JSON text.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "json/codec.h"

namespace qv::json {

class Digest {
 public:
  void add(std::uint64_t x) {
    h_ ^= x + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2);
    h_ *= 0xff51afd7ed558ccdULL;
  }
  void add_text(std::string_view s) {
    add(s.size());
    add(std::hash<std::string_view>{}(s));
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

template <class T>
void digest_value(Digest& d, const T& v);

namespace detail {

// IsOptional comes with the codec.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};

}  // namespace detail

template <class T>
void digest_value(Digest& d, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    d.add(v ? 2 : 1);
  } else if constexpr (std::is_integral_v<T>) {
    d.add(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    d.add_text(v);
  } else if constexpr (detail::IsOptional<T>::value) {
    d.add(v ? 1 : 0);
    if (v) digest_value(d, *v);
  } else if constexpr (detail::IsVector<T>::value) {
    d.add(v.size());
    for (const auto& x : v) digest_value(d, x);
  } else if constexpr (detail::IsMap<T>::value) {
    d.add(v.size());
    for (const auto& [key, x] : v) {
      digest_value(d, key);
      digest_value(d, x);
    }
  } else if constexpr (Record<T>) {
    std::apply([&](const auto&... field) { (digest_value(d, v.*(field.member)), ...); },
               Fields<T>::list);
  } else {
    std::string text;
    write_value(text, v);
    d.add_text(text);
  }
}

template <class T>
std::uint64_t digest_of(const T& v) {
  Digest d;
  digest_value(d, v);
  return d.value();
}

}  // namespace qv::json
