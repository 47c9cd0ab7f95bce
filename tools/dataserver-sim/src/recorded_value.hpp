#pragma once

// The text a recorded set keeps of its value, the same on both protocol sides, so that tests
// compare the settings of either side alike.

#include <cstdint>
#include <cstdio>
#include <string>

namespace quvane::sim {

/// 17 significant digits: the text reads back as the same double.
inline std::string recordedValueText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

inline std::string recordedValueText(int64_t value) { return std::to_string(value); }

}  // namespace quvane::sim
