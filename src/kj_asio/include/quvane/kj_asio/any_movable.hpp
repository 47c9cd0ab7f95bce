#pragma once

// An owner of one object of any movable type.

#include <memory>
#include <type_traits>
#include <utility>

namespace quvane {

/// Owns one object of any movable type until it is destroyed; empty by default.
class AnyMovable {
 public:
  AnyMovable() = default;
  template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, AnyMovable>)
  AnyMovable(T&& value) : holder_(std::make_unique<Holder<std::decay_t<T>>>(std::forward<T>(value))) {}
  AnyMovable(AnyMovable&&) noexcept = default;
  AnyMovable& operator=(AnyMovable&&) noexcept = default;

  bool empty() const noexcept { return holder_ == nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
  };
  template <typename T>
  struct Holder : Base {
    explicit Holder(T&& v) : value(std::move(v)) {}
    explicit Holder(const T& v) : value(v) {}
    T value;
  };

  std::unique_ptr<Base> holder_;
};

}  // namespace quvane
