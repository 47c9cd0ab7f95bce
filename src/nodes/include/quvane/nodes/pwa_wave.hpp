#pragma once

// One result of the instrument's periodic waveform analyser (PWA): a header and its phase bins.
// Built from the record of event type 8.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

struct CorePwaBin {
  double binphase = detail::kNaN;
  double x = detail::kNaN;
  double y = detail::kNaN;
  uint32_t countbin = 0;
  /// Carried with the bin; NaN in every bin built from an event.
  double extra0 = detail::kNaN;
  double extra1 = detail::kNaN;

  CorePwaBin() = default;
  explicit CorePwaBin(const QVPwaBin& bin) noexcept
      : binphase(bin.binPhase), x(bin.x), y(bin.y), countbin(bin.countBin) {}
};

struct CorePwaWave {
  uint64_t timestamp = 0;
  uint64_t samplecount = 0;
  double frequency = 0.0;
  uint32_t inputselect = 0;
  uint32_t oscselect = 0;
  uint32_t harmonic = 1;
  uint8_t type = 0;
  uint8_t mode = 0;
  uint8_t overflow = 0;
  uint8_t commensurable = 0;
  std::vector<CorePwaBin> bins;

  CorePwaWave() = default;
  /// The header and every bin of the record. The reader has checked the bins against the event's
  /// data area, so the bin count bounds the allocation.
  explicit CorePwaWave(const PwaWaveRecord& record);
};

/// Numbered signals of a PWA wave: 0 timestamp, 1 samplecount, 2 frequency, 3 inputselect,
/// 4 oscselect, 5 harmonic, 6 type, 7 mode, 8 overflow, 9 commensurable. Any other index throws
/// `QVAPIException` "Illegal signal index.".
double selectSignal(const CorePwaWave& wave, size_t index);

}  // namespace quvane
