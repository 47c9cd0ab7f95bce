#pragma once

// The simulated closed loop behind a lock-in amplifier's PID 0, for the PID advisor's auto-tune:
// its streamed error signal depends on the PID's gains, with a known optimum. A P away from the
// optimum leaves a steady error (the mean), an I away from it an oscillation (the spread); at the
// optimum the error is 0, so variance² + mean² has its only minimum there.

#include <cstdint>

namespace quvane::sim {

inline constexpr double kPidOptimumP = 2.0;
inline constexpr double kPidOptimumI = 500.0;
/// Frequency of the oscillation that a mistuned I causes.
inline constexpr double kPidOscillationHz = 1000.0;

/// The error at device time `seconds` for the gains p and i.
double pidLoopError(double p, double i, double seconds);

}  // namespace quvane::sim
