#pragma once

// The signals a client may subscribe the data acquisition module to: a node path, a signal name
// of the node's sample type and optional operations (".xiy.fft.abs.avg"), parsed into the record
// that the module keeps per signal.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "quvane/module_base/module_subscription.hpp"

namespace quvane {

struct PathSignalPair;

class DataAcquisitionModuleSigInfo final : public ModuleSigInfo {
 public:
  /// Kinds of value.
  static constexpr int32_t kReal = 0;
  static constexpr int32_t kComplex = 1;
  static constexpr int32_t kPhase = 2;
  static constexpr int32_t kFrequency = 3;
  /// Selectors after "fft"; `kFilter` when the demodulator filter is applied.
  static constexpr int32_t kNoSelector = 0;
  static constexpr int32_t kRealPart = 1;
  static constexpr int32_t kImagPart = 2;
  static constexpr int32_t kAbs = 3;
  static constexpr int32_t kPhaseSelector = 4;
  static constexpr int32_t kFilter = 5;

  /// Appends the signal's index and, for a complex signal, its imaginary part's, each unless
  /// present: the position in the list is the position of the values in a row.
  void contribute(std::list<uint64_t>& contributions) override;

  std::string signal;
  bool isFft = false;
  bool isAvg = false;
  bool isPwr = false;
  bool isStd = false;
  int64_t signalIndex = 0;
  int64_t imagSignalIndex = 0;
  int32_t kind = kReal;
  int32_t selector = kNoSelector;
};

namespace daq {

/// The signal record of a subscription, or null when the signal is refused (the reason is
/// logged).
std::shared_ptr<DataAcquisitionModuleSigInfo> parseSignal(const PathSignalPair& pair);

}  // namespace daq
}  // namespace quvane
