#pragma once

// Field-by-field running statistics of the samples of one sweep point, with an optional unwrapping of
// the phase across the ±π boundary so that the mean of a phase near ±π stays meaningful.

#include <cstdint>
#include <functional>
#include <span>

#include "quvane/foundation/statistics.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

class FenvikDemodulatorVectorData;

/// Adds or subtracts 2π to keep consecutive phases continuous. The first phase passes unchanged.
struct PhaseUnwrapper {
  double operator()(double phase) noexcept {
    constexpr double pi = 3.141592653589793;
    constexpr double twoPi = 6.283185307179586;
    const double delta = phase - last;
    if (delta < -pi) {
      offset += twoPi;
    }
    if (delta > pi) {
      offset -= twoPi;
    }
    last = phase;
    return phase + offset;
  }

  double last = 0.0;
  double offset = 0.0;
};

using PhaseFunction = std::function<double(double)>;

/// A new `PhaseUnwrapper` when `unwrap`, else the identity.
PhaseFunction makePhaseUnwrapper(bool unwrap);

class DemodSampleStatistics {
 public:
  explicit DemodSampleStatistics(bool unwrapPhase);

  /// A sample whose x or y is NaN is ignored as a whole.
  void add(const CoreDemodSample& sample);

  uint64_t count() const noexcept { return x_.count(); }
  const RunningStatistics& x() const noexcept { return x_; }
  const RunningStatistics& y() const noexcept { return y_; }
  const RunningStatistics& frequency() const noexcept { return frequency_; }
  const RunningStatistics& phase() const noexcept { return phase_; }
  const RunningStatistics& r() const noexcept { return r_; }
  const RunningStatistics& theta() const noexcept { return theta_; }
  const RunningStatistics& auxin0() const noexcept { return auxin0_; }
  const RunningStatistics& auxin1() const noexcept { return auxin1_; }

 private:
  RunningStatistics x_;
  RunningStatistics y_;
  RunningStatistics frequency_;
  RunningStatistics phase_;
  RunningStatistics r_;
  RunningStatistics theta_;
  RunningStatistics auxin0_;
  RunningStatistics auxin1_;
  PhaseFunction phaseFunction_;
};

/// Statistics of the complex elements of demodulator vector records: pairs of signed 64-bit integers
/// (in-phase, quadrature), scaled by the record's scaling factor.
class ComplexSampleStatistics {
 public:
  static constexpr size_t kElementSize = 16;

  explicit ComplexSampleStatistics(bool unwrapPhase);

  /// Adds every whole 16-byte element of `data` in order (little-endian, no alignment assumed); a
  /// trailing partial element is not read. No NaN test.
  void addElements(std::span<const uint8_t> data, double scale);
  /// Every element of the record, scaled by its extra header's scaling.
  void add(const FenvikDemodulatorVectorData& record);

  uint64_t count() const noexcept { return x_.count(); }
  const RunningStatistics& x() const noexcept { return x_; }
  const RunningStatistics& y() const noexcept { return y_; }
  const RunningStatistics& r() const noexcept { return r_; }
  const RunningStatistics& theta() const noexcept { return theta_; }

 private:
  RunningStatistics x_;
  RunningStatistics y_;
  RunningStatistics r_;
  RunningStatistics theta_;
  PhaseFunction phaseFunction_;
};

class AuxInSampleStatistics {
 public:
  AuxInSampleStatistics() = default;

  /// No NaN test.
  void add(const CoreAuxInSample& sample);

  uint64_t count() const noexcept { return ch0_.count(); }
  const RunningStatistics& ch0() const noexcept { return ch0_; }
  const RunningStatistics& ch1() const noexcept { return ch1_; }

 private:
  RunningStatistics ch0_;
  RunningStatistics ch1_;
};

class ImpedanceSampleStatistics {
 public:
  explicit ImpedanceSampleStatistics(bool unwrapPhase);

  /// A sample whose realz or imagz is NaN is ignored as a whole, flags included.
  void add(const CoreImpedanceSample& sample);

  uint64_t count() const noexcept { return realz_.count(); }
  const RunningStatistics& realz() const noexcept { return realz_; }
  const RunningStatistics& imagz() const noexcept { return imagz_; }
  const RunningStatistics& frequency() const noexcept { return frequency_; }
  const RunningStatistics& phase() const noexcept { return phase_; }
  const RunningStatistics& absz() const noexcept { return absz_; }
  const RunningStatistics& phasez() const noexcept { return phasez_; }
  const RunningStatistics& param0() const noexcept { return param0_; }
  const RunningStatistics& param1() const noexcept { return param1_; }
  const RunningStatistics& drive() const noexcept { return drive_; }
  const RunningStatistics& bias() const noexcept { return bias_; }
  /// The OR of the flags of every sample added.
  uint64_t flags() const noexcept { return flags_; }

 private:
  RunningStatistics realz_;
  RunningStatistics imagz_;
  RunningStatistics frequency_;
  RunningStatistics phase_;
  RunningStatistics absz_;
  RunningStatistics phasez_;
  RunningStatistics param0_;
  RunningStatistics param1_;
  RunningStatistics drive_;
  RunningStatistics bias_;
  uint64_t flags_ = 0;
  PhaseFunction phaseFunction_;
};

}  // namespace quvane
