#pragma once

// The scope module's settings block: written by the module's parameters and run step, read (and
// partly written) by the scope processors through a pointer.

#include <cstdint>

namespace quvane {

struct ScopeModuleSettings {
  uint64_t historylength = 100;
  bool clearhistory = false;
  int64_t records = 0;
  bool recordsChanged = false;
  int64_t error = 0;
  bool errorChanged = false;
  double externalscaling = 1.0;
  /// 0 pass-through, 1 moving average, 3 FFT.
  int32_t mode = 1;
  bool lastreplace = false;
  long long averagerWeight = 10;
  bool averagerRestart = false;
  /// 0 linear, 1 cubic.
  int32_t averagerResamplingMode = 0;
  int32_t fftWindow = 0;
  bool fftPower = false;
  bool fftSpectralDensity = false;
};

}  // namespace quvane
