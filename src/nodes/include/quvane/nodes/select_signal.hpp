#pragma once

// Numbered signals of the sample records, as doubles. The numbering is shared with the data
// acquisition module's resampler and the software triggers: 0 x or realz, 1 y or imagz, 2 r or absz,
// 3 theta or phasez, 4 frequency, 5 phase, further fields per type, 100 and up for single bits.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "quvane/nodes/sample_records.hpp"

namespace quvane {

/// Raises QVAPIException "Illegal signal index <index>.".
[[noreturn]] void throwExceptionIllegalIndex(size_t index);

/// Bit (index - 100) of the trigger word as 0 or 1, for an index from 100 to 118; any other index
/// fails like an unknown index.
inline double triggerBit(uint32_t trigger, size_t index) {
  if (index < 100 || index > 118) {
    throwExceptionIllegalIndex(index);
  }
  return ((trigger >> (index - 100)) & 1U) != 0 ? 1.0 : 0.0;
}

inline double selectSignal(const CoreDouble& sample, size_t) noexcept { return sample.value; }

inline double selectSignal(const CoreInteger& sample, size_t) noexcept {
  return static_cast<double>(sample.value);
}

inline double selectSignal(const CoreDioSample& sample, size_t) noexcept {
  return static_cast<double>(sample.bits);
}

inline double selectSignal(const CoreString&, size_t) noexcept { return detail::kNaN; }
inline double selectSignal(const CoreTreeChange&, size_t) noexcept { return detail::kNaN; }
inline double selectSignal(const CoreAsyncReply&, size_t) noexcept { return detail::kNaN; }

inline double selectSignal(const CoreComplex& sample, size_t index) {
  const double re = sample.value.real();
  const double im = sample.value.imag();
  switch (index) {
    case 0: return re;
    case 1: return im;
    case 2: return std::sqrt(re * re + im * im);
    case 3: return std::atan2(im, re);
    default: throwExceptionIllegalIndex(index);
  }
}

inline double selectSignal(const CoreAuxInSample& sample, size_t index) {
  switch (index) {
    case 0: return sample.ch0;
    case 1: return sample.ch1;
    default: throwExceptionIllegalIndex(index);
  }
}

inline double selectSignal(const CoreDemodSample& sample, size_t index) {
  switch (index) {
    case 0: return sample.x;
    case 1: return sample.y;
    case 2: return sample.r();
    case 3: return sample.theta();
    case 4: return sample.frequency;
    case 5: return sample.phase;
    case 6: return sample.auxin0;
    case 7: return sample.auxin1;
    case 8: return static_cast<double>(sample.bits);
    case 9: return static_cast<double>(sample.trigger);
    default: return triggerBit(sample.trigger, index);
  }
}

inline double selectSignal(const CoreImpedanceSample& sample, size_t index) {
  switch (index) {
    case 0: return sample.realz;
    case 1: return sample.imagz;
    case 2: return sample.absz();
    case 3: return sample.phasez();
    case 4: return sample.frequency;
    case 5: return sample.phase;
    case 6: return sample.param0;
    case 7: return sample.param1;
    case 8: return static_cast<double>(sample.flags);
    case 9: return static_cast<double>(sample.trigger);
    case 10: return sample.drive;
    case 11: return sample.bias;
    default: return triggerBit(sample.trigger, index);
  }
}

inline double selectSignal(const CoreCounterSample& sample, size_t index) {
  switch (index) {
    case 0: return static_cast<double>(sample.counter);
    case 1: return static_cast<double>(sample.trigger);
    default: return triggerBit(sample.trigger, index);
  }
}

inline double selectSignal(const CoreTriggerSample& sample, size_t index) {
  const auto lowByteBit = [](uint32_t word, size_t bit) { return ((word & 0xFFU) >> bit) & 1U ? 1.0 : 0.0; };
  switch (index) {
    case 0: return static_cast<double>(sample.trigger);
    case 1: return static_cast<double>(sample.dio);
    case 2: return static_cast<double>(sample.sequenceindex);
    default: break;
  }
  if (index >= 100 && index <= 107) {
    return lowByteBit(sample.trigger, index - 100);
  }
  if (index >= 110 && index <= 113) {
    return lowByteBit(sample.awgtrigger, index - 110);
  }
  if (index >= 120 && index <= 127) {
    return lowByteBit(sample.missedtrigger, index - 120);
  }
  throwExceptionIllegalIndex(index);
}

}  // namespace quvane
