#pragma once

// Result codes: their fixed messages and their classes (success, warning, error).

#include <cstdint>
#include <string>

#include "quvane/foundation/qv_result.h"

namespace quvane {

/// The fixed message of a result code, or "Unknown error code" for a code without one.
/// The reference stays valid until the program ends.
const std::string& getErrorMessage(uint32_t code) noexcept;

/// 0 for success, 0x4000 for the warnings 0x4000 to 0x4005, 0x8000 for anything else.
constexpr uint32_t resultCodeClass(uint32_t code) noexcept {
  if (code == 0) {
    return 0;
  }
  return code - 0x4000u <= 5u ? 0x4000u : 0x8000u;
}

}  // namespace quvane
