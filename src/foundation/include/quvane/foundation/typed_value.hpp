#pragma once

// Strong typedefs: values that do not mix with others of the same type.

#include <compare>
#include <utility>

namespace quvane::utils {

/// A strong typedef: a value of `Value` that does not mix with other tags over the same type.
template <typename Value, typename Tag>
class TypedValue {
 public:
  using ValueType = Value;

  TypedValue() = default;
  explicit TypedValue(Value value) : value_(std::move(value)) {}

  const Value& value() const noexcept { return value_; }
  Value& value() noexcept { return value_; }
  const Value& operator*() const noexcept { return value_; }
  const Value* operator->() const noexcept { return &value_; }

  friend bool operator==(const TypedValue&, const TypedValue&) = default;
  friend auto operator<=>(const TypedValue&, const TypedValue&) = default;

 private:
  Value value_{};
};

}  // namespace quvane::utils
