#pragma once

// Gain and phase margins of a loop at its crossovers, found as polynomial roots, and the -3 dB
// bandwidth.

#include <complex>
#include <vector>

#include "quvane/control/transfer_fn.hpp"

namespace quvane::control {

struct StabilityMargins {
  /// False when one of the phase margins is negative.
  bool stable = true;
  /// Linear factors 1/|H| at the phase crossovers.
  std::vector<double> gainMargins;
  /// Degrees in (-180, 180] at the gain crossovers.
  std::vector<double> phaseMargins;
  /// rad/s, same index as gainMargins.
  std::vector<double> gainMarginFrequencies;
  /// rad/s, same index as phaseMargins.
  std::vector<double> phaseMarginFrequencies;
};

/// A loop with a coefficient, sampling time or delay that is not finite has one gain and one phase
/// margin, both NaN at NaN, and is not stable.
StabilityMargins allMargins(const TransferFn& tf);
/// One decisive gain margin and one decisive phase margin (+infinity at NaN when there is none).
StabilityMargins margins(const TransferFn& tf);
/// The lowest frequency where |H| is 3 dB below |DC gain|: NaN for an infinite or NaN DC gain or a
/// function with a value that is not finite, +infinity
/// for a vanishing one or when there is no such frequency.
double bandwidth(const TransferFn& tf, bool inHertz);

/// Keeps the candidates on the positive real axis and fills the gain margins at them (the ones
/// with Re H in [-1, 0) first, then those below -1).
void gainMarginsAt(const std::vector<std::complex<double>>& candidates, const TransferFn& delayFree,
                   std::vector<double>& gainMargins, std::vector<double>& gainMarginFrequencies);
/// Appends the phase margins at the candidates on the positive real axis.
void phaseMarginsAt(const std::vector<std::complex<double>>& candidates, const TransferFn& delayFree,
                    std::vector<double>& phaseMargins, std::vector<double>& phaseMarginFrequencies);

}  // namespace quvane::control
