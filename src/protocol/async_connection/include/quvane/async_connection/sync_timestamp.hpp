#pragma once

// One device's answer to a sync.

#include <cstdint>

#include "quvane/foundation/device_serial.hpp"

namespace quvane {

/// One device's answer to a sync: its serial and the device timestamp reached.
struct SyncTimestamp {
  DeviceSerial device;
  uint64_t timestamp = 0;
};

}  // namespace quvane
