#pragma once

// A value or the exception that took its place. Asynchronous results travel in this form so
// that the waiting side rethrows on its own thread. Free of KJ on purpose: blocking code that
// only unwraps results includes it.

#include <concepts>
#include <cstddef>
#include <exception>
#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::utils::ts {

template <typename T>
class ExceptionOr;

namespace detail {

template <typename T>
struct IsExceptionOr : std::false_type {};
template <typename T>
struct IsExceptionOr<ExceptionOr<T>> : std::true_type {};

template <typename T>
using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace detail

template <typename T>
inline constexpr bool isExceptionOr = detail::IsExceptionOr<std::remove_cvref_t<T>>::value;

template <typename T>
class ExceptionOr {
 public:
  using ValueType = T;

  ExceptionOr() requires std::is_void_v<T> = default;

  template <typename U = T>
    requires(!std::is_void_v<T> && std::convertible_to<U &&, T> &&
             !std::same_as<std::remove_cvref_t<U>, std::exception_ptr> && !isExceptionOr<U>)
  ExceptionOr(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

  ExceptionOr(std::exception_ptr exception) : state_(std::in_place_index<1>, std::move(exception)) {}

  /// Keeps a copy of `exception` that rethrows as its static type.
  template <typename E>
    requires std::derived_from<std::remove_cvref_t<E>, QVException>
  ExceptionOr(const E& exception) : state_(std::in_place_index<1>, captureCopy(exception)) {}

  /// Carries the exception of a result of another value type over; a source that holds a value
  /// throws std::bad_variant_access.
  template <typename U>
    requires(!std::same_as<U, T>)
  ExceptionOr(const ExceptionOr<U>& other)
      : state_(std::in_place_index<1>, std::get<1>(other.state())) {}

  bool hasValue() const noexcept { return state_.index() == 0; }
  bool hasException() const noexcept { return state_.index() == 1; }

  /// The held exception; std::bad_variant_access when a value is held.
  const std::exception_ptr& exception() const { return std::get<1>(state_); }

  /// The value, or a rethrow of the held exception with the type it was thrown as.
  decltype(auto) unwrap() & { return unwrapImpl(*this); }
  decltype(auto) unwrap() const& { return unwrapImpl(*this); }
  decltype(auto) unwrap() && {
    if constexpr (std::is_void_v<T>) {
      unwrapImpl(*this);
    } else {
      return T(std::move(unwrapImpl(*this)));
    }
  }

  const std::variant<detail::StoredValue<T>, std::exception_ptr>& state() const noexcept { return state_; }

 private:
  template <typename E>
  static std::exception_ptr captureCopy(const E& exception) {
    try {
      throw exception;
    } catch (...) {
      return std::current_exception();
    }
  }

  template <typename Self>
  static decltype(auto) unwrapImpl(Self& self) {
    if (self.state_.index() == 1) {
      const std::exception_ptr& exception = std::get<1>(self.state_);
      if (!exception) {
        throw std::bad_exception();  // rethrowing a null pointer is undefined
      }
      std::rethrow_exception(exception);
    }
    auto& stored = std::get<0>(self.state_);  // a valueless object throws here
    if constexpr (std::is_void_v<T>) {
      (void)stored;
    } else {
      return (stored);
    }
  }

  std::variant<detail::StoredValue<T>, std::exception_ptr> state_;
};

/// The value state of ExceptionOr<void>.
ExceptionOr<void> ok() noexcept;

/// The exception being handled; outside a handler a QVException that says so. Never throws.
ExceptionOr<void> captureException() noexcept;

namespace detail {
/// The first exception of `exceptions` (null entries hold values); the others are logged.
ExceptionOr<void> collapseExceptions(const std::exception_ptr* exceptions, std::size_t count);
}  // namespace detail

/// One result for many: the first failure wins, the other failures go to the debug log only.
template <typename Range>
ExceptionOr<void> collapse(const Range& results) {
  std::size_t failures = 0;
  for (const auto& result : results) {
    failures += result.hasException() ? 1 : 0;
  }
  if (failures == 0) {
    return ok();
  }
  std::vector<std::exception_ptr> exceptions;
  exceptions.reserve(failures);
  for (const auto& result : results) {
    if (result.hasException()) {
      exceptions.push_back(result.exception());
    }
  }
  return detail::collapseExceptions(exceptions.data(), exceptions.size());
}

}  // namespace quvane::utils::ts
