// What a compilation is configured with, as far as the scopes read it: the device type, the
// configured sample rate and the per-device-type constants. Later stages extend these records.
#pragma once

#include <cstdint>
#include <limits>

namespace quvane::kadrel {

// Device types are single bits so that a set of them is a mask.
enum DeviceType : std::uint32_t {
  CATRELLI = 1, EVRANO = 2, CATRELQA = 4, FENVIKQA = 8, FENVIKSG = 16, FENVIKQC = 32,
};

struct AWGCompilerConfig {
  std::uint32_t deviceType = CATRELLI;
  double sampleRate = std::numeric_limits<double>::quiet_NaN();  // NaN: none configured
};

struct DeviceConstants {
  double samplingRate = 0;
  std::uint32_t tableIndexWidth = 0;

  // Throws std::invalid_argument, naming the code, for a type outside the six device types.
  static DeviceConstants forDeviceType(std::uint32_t deviceType);
};

}  // namespace quvane::kadrel
