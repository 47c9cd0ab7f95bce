#pragma once

// The discrete-time model of an instrument's phase-locked loop: demodulator low-pass cascade,
// processing delay, PID controller and the oscillator that integrates the controller output into
// phase, all sampled at the loop rate 14062500 / 2^e Hz. Also the frequency-domain tools the
// advisor works with: responses on grids, the crossing scan that finds bandwidths and the phase
// margin. Plain functions without locking; no threads, no session.

#include <complex>
#include <cstdint>
#include <vector>

namespace quvane {

/// The loop's base clock (1.8 GHz / 128).
inline constexpr double kPllBaseRate = 14062500.0;

/// The loop rate 14062500 / 2^e (Hz).
double pllLoopRate(int64_t rateExponent);

/// H(z) = (b0 z^n + ... + bn) / (a0 z^n + ... + an), z = exp(j 2 pi f Ts).
struct PllTransferFn {
  std::vector<double> numerator;
  std::vector<double> denominator;
  double samplePeriod = 0.0;

  /// Pads the shorter polynomial at its front, then drops common trailing zeros (a common factor
  /// z) and common leading zeros.
  void normalise();
  /// H at frequency f (Hz).
  std::complex<double> valueAt(double f) const;
  std::vector<std::complex<double>> response(const std::vector<double>& grid) const;
  /// The first frequency where |H| falls below x, by the crossing scan.
  double crossing(double x) const;
};

/// H^exponent as a member of a product.
struct PllLoopFactor {
  PllTransferFn fn;
  uint64_t exponent = 1;
};

using PllFactors = std::vector<PllLoopFactor>;

struct PllLoopModel {
  int64_t rateExponent = 0;
  double rate = kPllBaseRate;
  PllTransferFn delay;
  PllTransferFn filterSection;
  PllTransferFn filterCascade;
  PllTransferFn controller;
  PllTransferFn oscillator;
  PllTransferFn openLoop;
  PllTransferFn closedLoop;

  /// oscillator, delay, filterSection^order: the loop without its controller.
  PllFactors plant(int64_t order) const;
  /// The plant followed by the controller.
  PllFactors loop(int64_t order) const;
};

/// Controller coefficients in loop units (kp = -180 P, ki = -180 I / 14062500,
/// kd = -180 D 14062500). Throws "Illegal order for demodulator." for an order outside 0 to 8.
PllLoopModel buildPllLoopModel(int64_t order, int64_t rateExponent, double kp, double ki, double kd,
                               double demodBw);

/// Per grid frequency: product of |H|^p and the unwrapped sum of p arg(H) (radians).
void factorResponse(const PllFactors& factors, const std::vector<double>& grid, std::vector<double>& magnitude,
                    std::vector<double>& phase);
/// L / (1 + L) per grid frequency, L the product of the factors: the closed loop evaluated
/// factor by factor. Its expanded polynomials (`PllLoopModel::closedLoop`) lose every digit near
/// z = 1 once the filter is narrow and of high order.
std::vector<std::complex<double>> closedLoopResponse(const PllFactors& factors, const std::vector<double>& grid);
/// The first frequency where |L / (1 + L)| falls below x, L the product of the factors.
double closedLoopCrossing(const PllFactors& factors, double x);

struct PllPhaseMarginResult {
  bool valid = false;
  std::vector<double> margins;
  std::vector<double> frequencies;
};
PllPhaseMarginResult pllPhaseMargin(const PllFactors& factors);

std::vector<double> pllLogGrid(uint64_t count, double a, double b);
std::vector<double> pllLinearGrid(uint64_t count, double a, double b);
std::vector<double> polyMultiply(const std::vector<double>& a, const std::vector<double>& b);
/// atan2 in degrees, not unwrapped.
std::vector<double> phaseDegrees(const std::vector<std::complex<double>>& values);
std::vector<double> magnitudeDb(const std::vector<std::complex<double>>& values);

}  // namespace quvane
