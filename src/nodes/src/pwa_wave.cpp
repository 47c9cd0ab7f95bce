#include "quvane/nodes/pwa_wave.hpp"

#include <type_traits>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

// Vectors of waves grow by moving them, never by copying their bins.
static_assert(std::is_nothrow_move_constructible_v<CorePwaWave>);

CorePwaWave::CorePwaWave(const PwaWaveRecord& record)
    : timestamp(record.header.timestamp),
      samplecount(record.header.sampleCount),
      frequency(record.header.frequency),
      inputselect(record.header.inputSelect),
      oscselect(record.header.oscSelect),
      harmonic(record.header.harmonic),
      type(record.header.type),
      mode(record.header.mode),
      overflow(record.header.overflow),
      commensurable(record.header.commensurable) {
  const size_t count = record.binCount();
  bins.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    bins.emplace_back(record.bin(i));
  }
}

double selectSignal(const CorePwaWave& wave, size_t index) {
  switch (index) {
    case 0: return static_cast<double>(wave.timestamp);
    case 1: return static_cast<double>(wave.samplecount);
    case 2: return wave.frequency;
    case 3: return static_cast<double>(wave.inputselect);
    case 4: return static_cast<double>(wave.oscselect);
    case 5: return static_cast<double>(wave.harmonic);
    case 6: return static_cast<double>(wave.type);
    case 7: return static_cast<double>(wave.mode);
    case 8: return static_cast<double>(wave.overflow);
    case 9: return static_cast<double>(wave.commensurable);
    default: QV_THROW(QVAPIException("Illegal signal index."));
  }
}

}  // namespace quvane
