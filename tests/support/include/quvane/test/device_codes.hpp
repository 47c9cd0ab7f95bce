#pragma once

// Device families and options by the numbers that the tests' case tables hold.

#include <cstdint>

#include "quvane/foundation/device_family.hpp"
#include "quvane/foundation/device_option.hpp"

namespace quvane::test {

inline DeviceFamily family(uint32_t code) { return static_cast<DeviceFamily>(code); }
inline DeviceOption option(uint32_t value) { return static_cast<DeviceOption>(value); }

}  // namespace quvane::test
