#pragma once

// Binds a module parameter to a member of its module: every stored value is copied, converted,
// into the member, and the parameter learns whether the member changed (its change callback runs
// only then). A void reference binds nothing and always reports a change.

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "quvane/module_support/values_differ.hpp"

namespace quvane {

template <typename T>
class ModuleValueRefBase {
 public:
  virtual ~ModuleValueRefBase() = default;
  /// Takes the freshly stored value (a narrowing reference writes the narrowed value back);
  /// true when the bound member changed.
  virtual bool assign(T& value) = 0;
};

/// A double or a text member.
template <typename T>
class ModuleValueRef final : public ModuleValueRefBase<T> {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, std::string>,
                "a number parameter binds a double member, a text parameter a std::string");

 public:
  explicit ModuleValueRef(T* member) : member_(member) {}

  bool assign(T& value) override {
    bool changed;
    if constexpr (std::is_same_v<T, double>) {
      changed = valuesDiffer(*member_, value);
    } else {
      changed = *member_ != value;
    }
    *member_ = value;
    return changed;
  }

 private:
  T* member_;
};

/// An integer member of type M, fed from the parameter's 64-bit value. Unsigned members take the
/// value clamped to 0 ... 2^32 - 1 (also the 64-bit one), and the parameter keeps that clamp.
template <typename M>
class ModuleValueIntRef final : public ModuleValueRefBase<long long> {
  static_assert(std::is_same_v<M, long long> || std::is_same_v<M, int> || std::is_same_v<M, unsigned int> ||
                    std::is_same_v<M, unsigned long> || std::is_same_v<M, bool>,
                "an integer parameter binds a long long, int, unsigned int, unsigned long or bool member; "
                "int64_t is long, not long long, on this platform: declare the member long long");

 public:
  explicit ModuleValueIntRef(M* member) : member_(member) {}

  bool assign(long long& value) override {
    const M old = *member_;
    if constexpr (std::is_same_v<M, unsigned int> || std::is_same_v<M, unsigned long>) {
      constexpr long long kMax = std::numeric_limits<uint32_t>::max();
      value = value < 0 ? 0 : (value > kMax ? kMax : value);
      *member_ = static_cast<M>(value);
    } else if constexpr (std::is_same_v<M, bool>) {
      *member_ = value != 0;
    } else if constexpr (std::is_same_v<M, int>) {
      // The low 32 bits, as two's complement.
      *member_ = static_cast<int>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
    } else {
      *member_ = value;
    }
    return old != *member_;
  }

 private:
  M* member_;
};

template <typename T>
class ModuleValueRefVoid final : public ModuleValueRefBase<T> {
 public:
  bool assign(T&) override { return true; }
};

}  // namespace quvane
