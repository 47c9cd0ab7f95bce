#pragma once

// Running statistics of a series of values, magnitude and phase of complex values, and a seeded
// random engine.

#include <cstdint>
#include <random>

namespace quvane {

/// Count, mean, spread and power of a series of values without storing them (Welford's update).
/// NaN and infinite values are not filtered.
class RunningStatistics {
 public:
  RunningStatistics() = default;

  void reset() noexcept { *this = RunningStatistics(); }
  /// Inline: the data acquisition adds one value per grid cell.
  void add(double x) noexcept {
    ++count_;
    const double d = x - mean_;
    mean_ += d / static_cast<double>(count_);
    m2_ += (x - mean_) * d;
    sumOfSquares_ += x * x;
  }

  uint64_t count() const noexcept { return count_; }
  /// NaN without values.
  double mean() const noexcept;
  /// Sample standard deviation; NaN below two values.
  double standardDeviation() const noexcept;
  /// Mean power (no square root); NaN without values.
  double meanOfSquares() const noexcept;

 private:
  uint64_t count_ = 0;
  double mean_ = 0.0;
  double m2_ = 0.0;
  double sumOfSquares_ = 0.0;
};

/// sqrt(re² + im²), without scaling against overflow.
double magnitude(double re, double im);
/// atan2(im, re), in (-π, π].
double phase(double re, double im);

/// A 64-bit Mersenne twister seeded from the steady clock.
std::mt19937_64 makeRandomEngine();

}  // namespace quvane
