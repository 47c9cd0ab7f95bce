#include "quvane/foundation/hw_time_constant.hpp"

#include <algorithm>
#include <cmath>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

constexpr uint32_t coarseBit = 0x20000;
// The fine register value whose time constant is the scale switch.
constexpr uint32_t scaleSwitchRegister = 4097;

// Time constants of the register values 0x3FFFF, 4097 and 1, in filter updates.
constexpr double minUpdates = 1.4427109205882944;
constexpr double scaleSwitchUpdates = 262079.51562086827;
constexpr double maxUpdates = 1073741823.5;

}  // namespace

HwTimeConstant::HwTimeConstant(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::Brixo:
      clock_ = 210000000.0F;
      clockDivider_ = 114;
      break;
    case DeviceFamily::Catrel:
    case DeviceFamily::Evrano:
      clock_ = 1800000000.0F;
      clockDivider_ = 128;
      break;
    case DeviceFamily::Dornik:
      clock_ = 60000000.0F;
      clockDivider_ = 14;
      break;
    case DeviceFamily::Fenvik:
      clock_ = 6000000000.0F;
      clockDivider_ = 128;
      break;
    default:
      QV_THROW(QVAPIException("Unknown device family."));
  }
  const double rate = updateRate();
  minTimeConstant_ = minUpdates / rate;
  scaleSwitchTimeConstant_ = scaleSwitchUpdates / rate;
  maxTimeConstant_ = maxUpdates / rate;
}

double HwTimeConstant::updateRate() const noexcept {
  return static_cast<double>(clock_) / static_cast<double>(clockDivider_);
}

double HwTimeConstant::toTimeConstant(uint32_t registerValue) const {
  const double step = (registerValue & coarseBit) != 0 ? 1.0 / coarseScale_ : 1.0 / fineScale_;
  const double mantissa = static_cast<double>(registerValue & ~coarseBit);
  return (-1.0 / std::log(1.0 - mantissa * step)) / updateRate();
}

uint32_t HwTimeConstant::toRegisterValue(double timeConstant) const {
  // Written so that NaN clamps like a too short time constant instead of reaching the integer
  // conversion below.
  double x = maxTimeConstant_;
  if (!(timeConstant >= minTimeConstant_)) {
    x = minTimeConstant_;
  } else if (timeConstant < maxTimeConstant_) {
    x = timeConstant;
  }
  const double a = 1.0 - std::exp(-static_cast<double>(clockDivider_) / (x * static_cast<double>(clock_)));

  uint32_t low = 0;
  uint32_t high = 0;
  if (x >= scaleSwitchTimeConstant_) {
    uint32_t m = static_cast<uint32_t>(a * static_cast<double>(fineScale_));
    m = std::min(m, maxMantissa_);
    low = m;
    high = m < maxMantissa_ ? m + 1 : m;
  } else {
    uint32_t m = static_cast<uint32_t>(a * static_cast<double>(coarseScale_));
    m = std::min(m, maxMantissa_);
    high = (m < maxMantissa_ ? m + 1 : m) | coarseBit;
    // Coarse mantissa 1 lies beyond the switch; its neighbour on this side is the fine switch value.
    low = m == 1 ? scaleSwitchRegister : (m | coarseBit);
  }
  if (low == 0) {
    low = 1;
  }
  if (high == 0) {
    high = 1;
  }
  // A smaller mantissa gives a longer time constant, so low lies above x and high below.
  const double lowTc = toTimeConstant(low);
  const double highTc = toTimeConstant(high);
  return (lowTc - x) > (x - highTc) ? high : low;
}

}  // namespace quvane
