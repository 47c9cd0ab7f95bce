#pragma once

// Conversions between the time constant, the 3 dB bandwidth and the noise-equivalent-power
// bandwidth of a demodulator's low-pass filter (a cascade of `order` identical first-order
// stages), and the settling time of that cascade, from fixed tables.

#include <array>
#include <cstdint>

namespace quvane {

class DemodulatorFilter {
 public:
  using FactorTable = std::array<double, 9>;

  explicit DemodulatorFilter(uint64_t order) : order_(order) {}

  uint64_t order() const noexcept { return order_; }

  /// 1.0 for order 0, the table entry for orders 1 to 8; QVAPIException for larger orders.
  static double getFactor(uint64_t order, const FactorTable& table);
  static const FactorTable& bandwidth3dBTable();
  static const FactorTable& nepTable();

  double bandwidth3dBFactor() const;
  double nepFactor() const;

  // Each pair is one expression: the relation is its own inverse. Arguments below 1e-15
  // (zero and negative ones included) are taken as 1e-15.
  double timeConstantToBandwidth3dB(double x) const;
  double bandwidth3dBToTimeConstant(double x) const;
  double timeConstantToNepBandwidth(double x) const;
  double nepBandwidthToTimeConstant(double x) const;
  /// No lower bound on x.
  double bandwidth3dBToNepBandwidth(double x) const;

  /// Time constants needed to settle to `inaccuracy`, interpolated linearly in -ln(inaccuracy).
  /// QVAPIException for orders above 8, which have no table row.
  double settlingTimeFactor(double inaccuracy) const;

 private:
  uint64_t order_;
};

/// True when a is below 2e-7, or when (1 / a) * b, truncated toward zero, is at least 1000.
/// A negative or NaN quotient counts as 0 (false).
bool isAtLeastThousandfold(double a, double b);

}  // namespace quvane
