#include "quvane/module_sweeper/rf_band_plan.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

// Just above 8.5 GHz, so that 8.5 GHz itself still has a band.
constexpr double kTopEdge = 8500000000.001;

std::vector<RfBand> buildBands() {
  std::vector<RfBand> bands{{0.0, 800e6, 0.0}};
  double b = bands.back().high;
  while (b < 2.2e9) {
    const double c = std::floor((b + 200e6) / 100e6) * 100e6;
    bands.push_back({b, std::min(c - 10e6, 2.2e9), c});
    b = bands.back().high;
  }
  while (b <= 8e9) {
    const double c = std::floor((b - 10e6) / 100e6) * 100e6;
    bands.push_back({b, std::min(c + 200e6, kTopEdge), c});
    b = bands.back().high;
  }
  if (b < kTopEdge) {
    bands.push_back({b, kTopEdge, 8e9});
  }
  return bands;
}

}  // namespace

const std::vector<RfBand>& fenvikRfBands() {
  static const std::vector<RfBand> bands = buildBands();
  return bands;
}

std::vector<std::pair<double, double>> splitFrequencies(const std::vector<double>& frequencies,
                                                        const std::vector<RfBand>& bands) {
  std::vector<std::pair<double, double>> result;
  result.reserve(frequencies.size());
  for (const double f : frequencies) {
    // NaN compares false, so it lands in the first band like the negative frequencies.
    const auto band =
        std::lower_bound(bands.begin(), bands.end(), f, [](const RfBand& b, double value) { return b.high < value; });
    if (band == bands.end()) {
      // No centre reaches it; using the last band would set an offset the oscillator cannot take.
      std::ostringstream text;
      text.precision(15);
      text << "Frequency " << f << " Hz lies above the highest RF band ("
           << (bands.empty() ? 0.0 : bands.back().high) << " Hz).";
      QV_THROW(QVAPIException(text.str()));
    }
    result.emplace_back(band->center, f - band->center);
  }
  return result;
}

}  // namespace quvane
