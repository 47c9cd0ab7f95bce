#include "quvane/nodes/sample_statistics.hpp"

#include <cmath>
#include <cstring>

namespace quvane {

PhaseFunction makePhaseUnwrapper(bool unwrap) {
  if (unwrap) {
    return PhaseUnwrapper{};
  }
  return [](double phase) { return phase; };
}

DemodSampleStatistics::DemodSampleStatistics(bool unwrapPhase)
    : phaseFunction_(makePhaseUnwrapper(unwrapPhase)) {}

void DemodSampleStatistics::add(const CoreDemodSample& sample) {
  if (std::isnan(sample.x) || std::isnan(sample.y)) {
    return;
  }
  x_.add(sample.x);
  y_.add(sample.y);
  frequency_.add(sample.frequency);
  phase_.add(sample.phase);
  r_.add(std::sqrt(sample.x * sample.x + sample.y * sample.y));
  theta_.add(phaseFunction_(std::atan2(sample.y, sample.x)));
  auxin0_.add(sample.auxin0);
  auxin1_.add(sample.auxin1);
}

ComplexSampleStatistics::ComplexSampleStatistics(bool unwrapPhase)
    : phaseFunction_(makePhaseUnwrapper(unwrapPhase)) {}

void ComplexSampleStatistics::addElements(std::span<const uint8_t> data, double scale) {
  const size_t elements = data.size() / kElementSize;
  for (size_t i = 0; i < elements; ++i) {
    int64_t parts[2];
    std::memcpy(parts, data.data() + i * kElementSize, kElementSize);
    const double x = static_cast<double>(parts[0]) * scale;
    const double y = static_cast<double>(parts[1]) * scale;
    x_.add(x);
    y_.add(y);
    r_.add(std::sqrt(x * x + y * y));
    theta_.add(phaseFunction_(std::atan2(y, x)));
  }
}

void AuxInSampleStatistics::add(const CoreAuxInSample& sample) {
  ch0_.add(sample.ch0);
  ch1_.add(sample.ch1);
}

ImpedanceSampleStatistics::ImpedanceSampleStatistics(bool unwrapPhase)
    : phaseFunction_(makePhaseUnwrapper(unwrapPhase)) {}

void ImpedanceSampleStatistics::add(const CoreImpedanceSample& sample) {
  if (std::isnan(sample.realz) || std::isnan(sample.imagz)) {
    return;
  }
  realz_.add(sample.realz);
  imagz_.add(sample.imagz);
  frequency_.add(sample.frequency);
  phase_.add(sample.phase);
  absz_.add(std::sqrt(sample.realz * sample.realz + sample.imagz * sample.imagz));
  phasez_.add(phaseFunction_(std::atan2(sample.imagz, sample.realz)));
  param0_.add(sample.param0);
  param1_.add(sample.param1);
  drive_.add(sample.drive);
  bias_.add(sample.bias);
  flags_ |= sample.flags;
}

}  // namespace quvane
