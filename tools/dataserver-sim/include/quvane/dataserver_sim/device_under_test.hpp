#pragma once

// The device under test that every simulated lock-in amplifier measures when a resonator is
// configured: the demodulator output follows the resonator's response at the oscillator frequency,
// and after each frequency change settles towards the new response as the demodulator's low-pass
// filter (its order and time constant) dictates. Pure functions of the settings and of the
// oscillator's frequency history, so that tests compute exactly what the server streams.

#include <complex>
#include <cstdint>
#include <vector>

namespace quvane::sim {

/// A band-pass resonator, H(f) = gain / (1 + i q (f / centre - centre / f)); set through
/// /qv/sim/resonator/centerfreq, /q and /gain. A gain of 0 (the default) leaves the streams as
/// they were without it.
struct Resonator {
  double centre = 0;
  double q = 10;
  double gain = 0;

  bool enabled() const { return gain != 0 && centre > 0; }
  /// 0 at frequencies of 0 and below.
  std::complex<double> response(double frequency) const;
};

/// A frequency that took effect at a device tick.
struct FrequencyStep {
  uint64_t tick = 0;
  double frequency = 0;
};

/// Steps in time order; the first one (tick 0) is the frequency before every recorded change,
/// taken as settled long ago.
using FrequencyHistory = std::vector<FrequencyStep>;

/// Appends a change at `tick`, starting the history with `previous` when it is empty; keeps the
/// newest `limit` steps, the oldest kept one becoming the settled start.
void recordFrequencyStep(FrequencyHistory& history, double previous, uint64_t tick, double frequency,
                         std::size_t limit = 64);
/// The frequency in effect at `ticks`; `current` when the history is empty.
double frequencyAt(const FrequencyHistory& history, double current, uint64_t ticks);
/// Step response of `order` cascaded first-order low passes of time constant `tc`, `seconds` after
/// the step: 1 - e^-u sum_{k<order} u^k / k!, u = seconds / tc (1 for tc 0, 0 before the step).
double lowPassStep(int order, double tc, double seconds);
/// The demodulator's view of the resonator at `ticks`, for a demodulator at `harmonic` times the
/// oscillator: the response at each step's frequency, filtered by the step response since it.
std::complex<double> filteredResponse(const Resonator& resonator, const FrequencyHistory& history, double current,
                                      int harmonic, int order, double tc, double clockbase, uint64_t ticks);

}  // namespace quvane::sim
