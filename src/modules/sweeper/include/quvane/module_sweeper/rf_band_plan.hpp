#pragma once

// Which RF centre frequency serves which frequency on the multiband instruments: a grid frequency
// is reached as centre plus oscillator offset.

#include <utility>
#include <vector>

namespace quvane {

struct RfBand {
  double low;
  double high;
  double center;
};

/// The 75 bands in ascending order, built once per process.
const std::vector<RfBand>& fenvikRfBands();

/// Per frequency, (centre, frequency - centre) of the first band whose high edge is at least the
/// frequency; NaN and negative frequencies fall into the first band. A frequency above every band
/// raises QVAPIException: no centre reaches it.
std::vector<std::pair<double, double>> splitFrequencies(const std::vector<double>& frequencies,
                                                        const std::vector<RfBand>& bands);

}  // namespace quvane
