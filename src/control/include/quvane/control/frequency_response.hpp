#pragma once

// A transfer function read as a function of a complex variable: point values with the dead-time
// factor, responses along frequency lists, the DC gain, zeros, poles and gain, and the grids.

#include <complex>
#include <cstddef>
#include <vector>

#include "quvane/control/transfer_fn.hpp"

namespace quvane::control {

struct ZeroPoleGain {
  std::vector<std::complex<double>> zeros;
  std::vector<std::complex<double>> poles;
  double gain = 0.0;
};

struct BodeData {
  /// Linear, not in decibels.
  std::vector<double> magnitude;
  /// Radians, as atan2 gives them.
  std::vector<double> phase;
};

/// num(x) / den(x); lists of different lengths are aligned at their first coefficient.
std::complex<double> evalPolyRatio(std::vector<double> num, std::vector<double> den, const std::complex<double>& x);
/// The delay factor times the ratio.
std::complex<double> evaluate(const TransferFn& tf, const std::complex<double>& x);
std::vector<std::complex<double>> freqResp(const TransferFn& tf, const std::vector<double>& frequencies, bool inHertz);
BodeData bode(const TransferFn& tf, const std::vector<double>& frequencies, bool inHertz);
/// Cancels common zeros at the origin first; the dead time does not enter.
double dcGain(const TransferFn& tf);
ZeroPoleGain zpkData(const TransferFn& tf);

std::vector<double> linspace(std::size_t count, double first, double last);
/// Powers of ten of exponents evenly spaced from firstExponent to lastExponent.
std::vector<double> logspace(std::size_t count, double firstExponent, double lastExponent);
inline std::vector<double> linearGrid(std::size_t count, double first, double last) {
  return linspace(count, first, last);
}
inline std::vector<double> logGrid(std::size_t count, double firstExponent, double lastExponent) {
  return logspace(count, firstExponent, lastExponent);
}

}  // namespace quvane::control
