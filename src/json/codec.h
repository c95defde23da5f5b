#pragma once

// Record codec: one field table per record type drives reading from a parsed value tree and
// writing compact JSON text. Records are plain aggregates; their copy constructor is the deep copy.
//
// A record type declares its fields, in declaration order, with
//   QV_FIELDS(Type, QV_F(first), QV_F(second), ...);
// at global scope after the type. A member of type std::optional<X> is an optional field, any other
// member is required. Supported value types: bool, std::int32_t, std::int64_t, std::string,
// std::vector<X>, std::map<std::string, X>, std::map<std::int32_t, X>, records with a field table,
// and types with a Codec<T> specialisation of their own (the SID-list union).

#include <array>
#include <boost/json/value.hpp>
#include <boost/pfr/core.hpp>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"
#include "json/parse.h"
#include "json/write_text.h"

namespace qv::json {

template <class R, class T>
struct Field {
  std::string_view key;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
  return {key, member};
}

// Specialised per record type with `static constexpr auto list = std::make_tuple(field(...), ...)`.
template <class R>
struct Fields;

template <class R>
concept Record = requires {
  Fields<R>::list;
};

// Collects the reason of a read failure, outermost context last.
struct ReadError {
  std::string reason;
};

// Reads and writes one value type; specialised for the few types with a JSON form of their own.
template <class T, class Enable = void>
struct Codec;

template <class T>
bool read_value(const Value& v, T& out, ReadError& err) {
  return Codec<T>::read(v, out, err);
}

template <class T>
void write_value(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

// ---- scalars ----

template <>
struct Codec<bool> {
  static bool read(const Value& v, bool& out, ReadError& err) {
    if (!v.is_bool()) {
      err.reason = "expected a boolean";
      return false;
    }
    out = v.get_bool();
    return true;
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class I>
struct Codec<I,
             std::enable_if_t<std::is_same_v<I, std::int32_t> || std::is_same_v<I, std::int64_t>>> {
  static bool read(const Value& v, I& out, ReadError& err) {
    if (v.is_int64()) {
      std::int64_t x = v.get_int64();
      if (x >= std::numeric_limits<I>::min() && x <= std::numeric_limits<I>::max()) {
        out = static_cast<I>(x);
        return true;
      }
    } else if (v.is_uint64()) {
      std::uint64_t x = v.get_uint64();
      if (x <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(x);
        return true;
      }
    }
    err.reason = v.is_number() ? "integer out of range or not an integer" : "expected an integer";
    return false;
  }
  static void write(std::string& out, I v) { append_integer(out, v); }
};

template <>
struct Codec<std::string> {
  static bool read(const Value& v, std::string& out, ReadError& err) {
    if (!v.is_string()) {
      err.reason = "expected a string";
      return false;
    }
    const auto& s = v.get_string();
    out.assign(s.data(), s.size());
    return true;
  }
  static void write(std::string& out, const std::string& v) { append_string(out, v); }
};

// ---- containers ----

template <class X>
struct Codec<std::vector<X>> {
  static bool read(const Value& v, std::vector<X>& out, ReadError& err) {
    if (!v.is_array()) {
      err.reason = "expected an array";
      return false;
    }
    const auto& arr = v.get_array();
    out.clear();
    out.resize(arr.size());
    for (std::size_t i = 0; i < arr.size(); ++i) {
      if (!read_value(arr[i], out[i], err)) {
        err.reason = "element " + std::to_string(i) + ": " + err.reason;
        return false;
      }
    }
    return true;
  }
  static void write(std::string& out, const std::vector<X>& v) {
    out += '[';
    bool first = true;
    for (const auto& x : v) {
      if (!first) out += ',';
      first = false;
      write_value(out, x);
    }
    out += ']';
  }
};

// Accepts exactly the decimal text of a signed 32-bit integer: no sign but '-', no leading
// zeros, no "-0".
std::optional<std::int32_t> parse_integer_key(std::string_view key);

template <class K, class X>
struct Codec<std::map<K, X>,
             std::enable_if_t<std::is_same_v<K, std::string> || std::is_same_v<K, std::int32_t>>> {
  static bool read(const Value& v, std::map<K, X>& out, ReadError& err) {
    if (!v.is_object()) {
      err.reason = "expected an object";
      return false;
    }
    out.clear();
    for (const auto& kv : v.get_object()) {
      std::string_view key(kv.key().data(), kv.key().size());
      X x{};
      if (!read_value(kv.value(), x, err)) {
        err.reason = "map value \"" + std::string(key) + "\": " + err.reason;
        return false;
      }
      if constexpr (std::is_same_v<K, std::string>) {
        out.insert_or_assign(std::string(key), std::move(x));
      } else {
        auto k = parse_integer_key(key);
        if (!k) {
          err.reason = "bad integer map key \"" + std::string(key) + "\"";
          return false;
        }
        out.insert_or_assign(*k, std::move(x));
      }
    }
    return true;
  }
  static void write(std::string& out, const std::map<K, X>& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, x] : m) {
      if (!first) out += ',';
      first = false;
      if constexpr (std::is_same_v<K, std::string>) {
        append_string(out, k);
      } else {
        out += '"';
        append_integer(out, k);
        out += '"';
      }
      out += ':';
      write_value(out, x);
    }
    out += '}';
  }
};

// ---- records ----

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads one field's value; null reads as absent for an optional field only.
template <class T>
bool read_field(const Value& v, T& out, ReadError& err) {
  if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    // Read in place: a nested record is large and moving it costs a copy of every field.
    out.emplace();
    if (read_value(v, *out, err)) return true;
    out.reset();
    return false;
  } else {
    return read_value(v, out, err);
  }
}

template <class T>
void write_field(std::string& out, const T& v) {
  if constexpr (IsOptional<T>::value) {
    if (v) {
      write_value(out, *v);
    } else {
      out += "null";
    }
  } else {
    write_value(out, v);
  }
}

template <class R, std::size_t I>
using FieldType =
    std::remove_cvref_t<decltype(std::declval<R&>().*(std::get<I>(Fields<R>::list).member))>;

template <class R, std::size_t... I>
bool read_object(const boost::json::object& obj, R& out, ReadError& err,
                 std::index_sequence<I...>) {
  constexpr auto& list = Fields<R>::list;
  constexpr std::size_t n = sizeof...(I);
  std::array<bool, n> seen{};
  for (const auto& kv : obj) {
    std::string_view key(kv.key().data(), kv.key().size());
    bool ok = true;
    bool matched = ((key == std::get<I>(list).key
                         ? (seen[I] = true,
                            ok = read_field(kv.value(), out.*(std::get<I>(list).member), err), true)
                         : false) ||
                    ...);
    (void)matched;
    if (!ok) {
      err.reason = "field \"" + std::string(key) + "\": " + err.reason;
      return false;
    }
  }
  bool complete =
      ((seen[I] || IsOptional<FieldType<R, I>>::value ||
        (err.reason = "missing required field \"" + std::string(std::get<I>(list).key) + "\"",
         false)) &&
       ...);
  return complete;
}

template <class R, std::size_t... I>
bool read_array(const boost::json::array& arr, R& out, ReadError& err, std::index_sequence<I...>) {
  constexpr auto& list = Fields<R>::list;
  if (arr.size() != sizeof...(I)) {
    err.reason = "array form needs " + std::to_string(sizeof...(I)) + " elements, got " +
                 std::to_string(arr.size());
    return false;
  }
  std::size_t failed = 0;
  bool ok =
      ((read_field(arr[I], out.*(std::get<I>(list).member), err) || (failed = I, false)) && ...);
  if (!ok) err.reason = "element " + std::to_string(failed) + ": " + err.reason;
  return ok;
}

// The text written before field I of R: `{"key":` for the first field, `,"key":` for the others,
// made once at compile time so that each field costs one append.
template <class R, std::size_t I>
struct FieldPrefix {
  static constexpr std::string_view key = std::get<I>(Fields<R>::list).key;
  static constexpr std::array<char, key.size() + 4> text = [] {
    std::array<char, key.size() + 4> a{};
    a[0] = I == 0 ? '{' : ',';
    a[1] = '"';
    for (std::size_t i = 0; i < key.size(); ++i) a[i + 2] = key[i];
    a[key.size() + 2] = '"';
    a[key.size() + 3] = ':';
    return a;
  }();
};

template <class R, std::size_t... I>
void write_record(std::string& out, const R& r, std::index_sequence<I...>) {
  constexpr auto& list = Fields<R>::list;
  if constexpr (sizeof...(I) == 0) out += '{';
  ((out.append(FieldPrefix<R, I>::text.data(), FieldPrefix<R, I>::text.size()),
    write_field(out, r.*(std::get<I>(list).member))),
   ...);
  out += '}';
}

}  // namespace detail

template <Record R>
struct Codec<R> {
  static constexpr std::size_t kCount =
      std::tuple_size_v<std::remove_cvref_t<decltype(Fields<R>::list)>>;

  static bool read(const Value& v, R& out, ReadError& err) {
    if (v.is_object()) {
      return detail::read_object(v.get_object(), out, err, std::make_index_sequence<kCount>{});
    }
    if (v.is_array()) {
      return detail::read_array(v.get_array(), out, err, std::make_index_sequence<kCount>{});
    }
    err.reason = "expected an object or an array";
    return false;
  }
  static void write(std::string& out, const R& r) {
    detail::write_record(out, r, std::make_index_sequence<kCount>{});
  }
};

// ---- entry points ----

// Reads a T (a record, a list of records, or any supported value) from a parsed value.
// All or nothing: on failure nothing of the value is returned.
template <class T>
Result<T> read(const Value& v) {
  T out{};
  ReadError err;
  if (!read_value(v, out, err)) return Error{std::move(err.reason)};
  return out;
}

// Appends the compact JSON text of v to out.
template <class T>
void write(std::string& out, const T& v) {
  write_value(out, v);
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_value(out, v);
  return out;
}

}  // namespace qv::json

// The table must list every member, so a field added to a record cannot be left out of its JSON.
#define QV_FIELDS(Type, ...)                                                           \
  template <>                                                                          \
  struct qv::json::Fields<Type> {                                                      \
    using R = Type;                                                                    \
    static constexpr auto list = std::make_tuple(__VA_ARGS__);                         \
    static_assert(boost::pfr::tuple_size_v<Type> == std::tuple_size_v<decltype(list)>, \
                  "the field table of " #Type " must list every member");              \
  }
#define QV_F(name) ::qv::json::field(#name, &R::name)
