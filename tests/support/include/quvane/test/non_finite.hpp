#pragma once

// The numbers that are not finite, as the tests' case tables name them.

#include <limits>

namespace quvane::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace quvane::test
