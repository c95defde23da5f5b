/*
 * Carries either a value or an Error, so that readers can report failure without throwing.
 * Result<T> holds a variant whose index 0 is the value and index 1 the Error. ok() tests that
 * index, while the accessors call std::get directly, so a caller checks ok() before reading either
 * side. Result<void> keeps only a failed flag and the reason, and fail() builds the Error that
 * either kind converts from.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qv {

// Failure of a reader or parser, with a reason for diagnostics only.
struct Error {
  std::string reason;
};

// Value or Error. Readers return this instead of throwing.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On a failed Result, std::get throws std::bad_variant_access here and in every other value
  // accessor.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& reason() const { return std::get<1>(v_).reason; }
  Error error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), reason_(std::move(error.reason)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& reason() const { return reason_; }
  Error error() const { return Error{reason_}; }

 private:
  bool failed_ = false;
  std::string reason_;
};

inline Error fail(std::string reason) { return Error{std::move(reason)}; }

}  // namespace qv
