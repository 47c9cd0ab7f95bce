#pragma once

// Demodulator filter time constants as seconds and as a device's register value.

#include <cstdint>

#include "quvane/foundation/device_family.hpp"

namespace quvane {

/// Converts demodulator filter time constants (seconds) to the filter register value of a device
/// family and back. Register bit 17 selects the coarse step 2^-18, else the fine step 2^-30; the
/// other bits are the mantissa.
class HwTimeConstant {
 public:
  /// Raises QVAPIException for a family without a demodulator filter table.
  explicit HwTimeConstant(DeviceFamily family);

  double toTimeConstant(uint32_t registerValue) const;
  /// The register value whose time constant is nearest to `timeConstant`, clamped to the range.
  uint32_t toRegisterValue(double timeConstant) const;

  double minTimeConstant() const noexcept { return minTimeConstant_; }
  double scaleSwitchTimeConstant() const noexcept { return scaleSwitchTimeConstant_; }
  double maxTimeConstant() const noexcept { return maxTimeConstant_; }

 private:
  double updateRate() const noexcept;

  float clock_;
  uint32_t clockDivider_;
  double minTimeConstant_;
  double scaleSwitchTimeConstant_;
  double maxTimeConstant_;
  uint32_t maxMantissa_ = 0x1FFFF;
  float coarseScale_ = 262144.0F;
  float fineScale_ = 1073741824.0F;
};

}  // namespace quvane
