#pragma once

// The static descriptor of a module parameter: name, limits, clamp messages, default and access.
// Modules that share a parameter tree declare it once as descriptors and build their parameters
// from them; a listing can be made from the descriptors before any module exists.

#include <cmath>
#include <cstdint>
#include <string>

#include "quvane/module_base/module_param.hpp"

namespace quvane {

/// A numeric descriptor (T double or long long).
template <typename T>
struct ModuleNode {
  /// Relative to the module, without leading "/".
  std::string name;
  T minimum;
  T maximum;
  /// Null selects the standard clamp message.
  const char* belowMinimumMessage = nullptr;
  const char* aboveMaximumMessage = nullptr;
  T defaultValue;
  /// `ModuleParam::kSettable` or `ModuleParam::kReadOnly`.
  int32_t flags = ModuleParam::kSettable;
  /// A number the module computes with: a set to NaN or an infinity is refused instead of stored,
  /// since no clamp makes a number of it.
  bool finiteOnly = false;

  auto limits() const {
    using Limit = std::conditional_t<std::is_integral_v<T>, int64_t, double>;
    ModuleParamLimits<Limit> limits{static_cast<Limit>(minimum), static_cast<Limit>(maximum), belowMinimumMessage,
                                    aboveMaximumMessage};
    if constexpr (std::is_floating_point_v<Limit>) {
      if (finiteOnly) limits.refuses = isNotFinite;
    }
    return limits;
  }
  bool readOnly() const noexcept { return (flags & ModuleParam::kReadOnly) != 0; }
};

template <>
struct ModuleNode<std::string> {
  std::string name;
  std::string defaultValue;
  int32_t flags = ModuleParam::kSettable;

  bool readOnly() const noexcept { return flags == ModuleParam::kReadOnly; }
};

}  // namespace quvane
