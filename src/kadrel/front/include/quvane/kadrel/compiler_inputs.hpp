// What a compilation is configured with, as far as the scopes read it: the device type, the
// configured sample rate and the per-device-type constants. Later stages extend these records.
#pragma once

#include <cstdint>
#include <limits>

#include "quvane/kadrel/device_constants.hpp"

namespace quvane::kadrel {

// Device types are single bits so that a set of them is a mask.
enum DeviceType : std::uint32_t {
  CATRELLI = 1, EVRANO = 2, CATRELQA = 4, FENVIKQA = 8, FENVIKSG = 16, FENVIKQC = 32,
};

struct AWGCompilerConfig {
  std::uint32_t deviceType = CATRELLI;
  double sampleRate = std::numeric_limits<double>::quiet_NaN();  // NaN: none configured
};

}  // namespace quvane::kadrel
