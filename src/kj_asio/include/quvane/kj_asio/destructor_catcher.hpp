#pragma once

// An owner that destroys objects whose destructors may throw without letting anything escape.

#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quvane {

namespace detail {
/// Logs at debug "Caught unexpected exception in DestructorCatcher: " + what(); never throws.
void logDestructorException(const std::exception& exception) noexcept;
}  // namespace detail

/// Owns one object whose destructor may throw (KJ promises, task sets, owned pointers) and
/// destroys it without letting anything escape: a destructor that throws while the stack is
/// already unwinding would end the process.
template <typename T>
class DestructorCatcher {
 public:
  template <typename... Args>
    requires std::is_constructible_v<T, Args&&...>
  explicit DestructorCatcher(Args&&... args) {
    ::new (static_cast<void*>(std::addressof(value_))) T(std::forward<Args>(args)...);
  }
  DestructorCatcher(DestructorCatcher&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
      requires std::is_move_constructible_v<T>
      : DestructorCatcher(std::move(other.value_)) {}
  DestructorCatcher& operator=(DestructorCatcher&& other) requires std::is_move_assignable_v<T> {
    value_ = std::move(other.value_);
    return *this;
  }
  DestructorCatcher(const DestructorCatcher&) = delete;
  DestructorCatcher& operator=(const DestructorCatcher&) = delete;

  ~DestructorCatcher() noexcept {
    try {
      value_.~T();
    } catch (const std::exception& e) {
      detail::logDestructorException(e);
    } catch (...) {
    }
  }

  T& get() noexcept { return value_; }
  const T& get() const noexcept { return value_; }
  T& operator*() noexcept { return value_; }
  const T& operator*() const noexcept { return value_; }
  T* operator->() noexcept { return std::addressof(value_); }
  const T* operator->() const noexcept { return std::addressof(value_); }

 private:
  // A union member is not destroyed implicitly, so its destructor runs inside our try block.
  union {
    T value_;
  };
};

}  // namespace quvane
