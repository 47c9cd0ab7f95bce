#include "quvane/module_daq/grid_spacing.hpp"

#include <cmath>
#include <limits>

namespace quvane::daq {
namespace {

// Far above the few units in the last place that the division loses, far below one tick: a
// duration typed with ten significant digits still finds its ticks.
constexpr double kRelativeTolerance = 1e-9;
constexpr double kTwoTo64 = 18446744073709551616.0;

}  // namespace

uint64_t columnSpacingTicks(double duration, uint64_t columns, double timeBase) {
  const double quotient = duration / (static_cast<double>(columns) * timeBase);
  if (!(quotient >= 0.0)) {
    return 0;
  }
  if (quotient >= kTwoTo64) {
    return std::numeric_limits<uint64_t>::max();
  }
  const double whole = std::round(quotient);
  if (std::abs(quotient - whole) <= whole * kRelativeTolerance) {
    return static_cast<uint64_t>(whole);
  }
  return static_cast<uint64_t>(quotient);
}

double durationOfColumns(uint64_t sampleSpacing, uint64_t columns, double timeBase) {
  return static_cast<double>(columns * sampleSpacing) * timeBase;
}

}  // namespace quvane::daq
