#include "quvane/dataserver_sim/device_under_test.hpp"

#include <cmath>

namespace quvane::sim {

std::complex<double> Resonator::response(double frequency) const {
  if (!(frequency > 0)) return {0.0, 0.0};
  return gain / std::complex<double>(1.0, q * (frequency / centre - centre / frequency));
}

void recordFrequencyStep(FrequencyHistory& history, double previous, uint64_t tick, double frequency,
                         std::size_t limit) {
  if (history.empty()) history.push_back({0, previous});
  history.push_back({tick, frequency});
  if (history.size() > limit) {
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(limit));
    history.front().tick = 0;
  }
}

double frequencyAt(const FrequencyHistory& history, double current, uint64_t ticks) {
  if (history.empty()) return current;
  double frequency = history.front().frequency;
  for (const FrequencyStep& step : history) {
    if (step.tick > ticks) break;
    frequency = step.frequency;
  }
  return frequency;
}

double lowPassStep(int order, double tc, double seconds) {
  if (seconds < 0) return 0;
  if (!(tc > 0)) return 1;
  const double u = seconds / tc;
  // Settled: e^-u is below the smallest normal double, and the exponent's underflow path is slow.
  if (u > 708) return 1;
  double term = 1;
  double sum = 0;
  for (int k = 0; k < std::max(order, 1); ++k) {
    sum += term;
    term *= u / (k + 1);
  }
  return 1 - std::exp(-u) * sum;
}

std::complex<double> filteredResponse(const Resonator& resonator, const FrequencyHistory& history, double current,
                                      int harmonic, int order, double tc, double clockbase, uint64_t ticks) {
  if (history.empty()) return resonator.response(current * harmonic);
  std::complex<double> previous = resonator.response(history.front().frequency * harmonic);
  std::complex<double> out = previous;
  for (std::size_t i = 1; i < history.size() && history[i].tick <= ticks; ++i) {
    const std::complex<double> next = resonator.response(history[i].frequency * harmonic);
    const double seconds = static_cast<double>(ticks - history[i].tick) / clockbase;
    out += (next - previous) * lowPassStep(order, tc, seconds);
    previous = next;
  }
  return out;
}

}  // namespace quvane::sim
