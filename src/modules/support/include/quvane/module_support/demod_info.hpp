#pragma once

// What a module keeps per demodulator of a device it drives: whether it controls and reads the
// demodulator, and the filter settings read back from it.

#include <cstdint>
#include <limits>

namespace quvane {

struct DemodInfo {
  bool controlled = false;
  bool subscribed = false;
  bool usedByImpedance = false;
  bool sinc = false;
  int64_t harmonic = 1;
  int64_t order = 1;
  /// Seconds.
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
  /// Samples per second.
  double rate = std::numeric_limits<double>::quiet_NaN();
  int64_t oscSelect = 0;
  /// Noise-equivalent-power bandwidth, Hz.
  double bandwidth = std::numeric_limits<double>::quiet_NaN();
  /// Samples that complete a point.
  int64_t requiredSamples = 1;

  /// Everything but `controlled` and `subscribed`, which belong to whoever set them, back to the
  /// initial state.
  void resetToDefault() {
    usedByImpedance = false;
    sinc = false;
    harmonic = 1;
    order = 1;
    requiredSamples = 1;
    timeConstant = std::numeric_limits<double>::quiet_NaN();
    rate = std::numeric_limits<double>::quiet_NaN();
    bandwidth = std::numeric_limits<double>::quiet_NaN();
    oscSelect = 0;
  }
};

}  // namespace quvane
