#include "quvane/module_support/demodulator_filter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kFloor = 1e-15;

constexpr DemodulatorFilter::FactorTable kBandwidth3dB = {
    1.0,
    1.0,
    0.643594252905583,
    0.509824528533959,
    0.434979442046082,
    0.385614256734674,
    0.349945779099238,
    0.322629065141088,
    0.300845030979835,
};

constexpr DemodulatorFilter::FactorTable kNep = {
    1.0,
    1.570796326794897,
    0.785398163397448,
    0.589048622548086,
    0.490873852123405,
    0.429512264413489,
    0.386562922927733,
    0.354349660176354,
    0.329039104803442,
};

constexpr std::array<double, 8> kSettlingGrid = {0.5, 1, 2, 4, 8, 16, 20, 30};

constexpr std::array<std::array<double, 8>, 9> kSettling = {{
    {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 20.0, 30.0},
    {0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 20.0, 30.0},
    {1.358, 2.147, 3.505, 5.937, 10.44, 19.0, 23.19, 33.5},
    {2.261, 3.259, 4.878, 7.631, 12.52, 21.54, 25.89, 36.58},
    {3.182, 4.352, 6.187, 9.208, 14.43, 23.85, 28.35, 39.31},
    {4.114, 5.434, 7.457, 10.71, 16.23, 26.02, 30.65, 41.7},
    {5.054, 6.509, 8.698, 12.17, 17.95, 28.08, 32.83, 44.34},
    {5.999, 7.576, 9.919, 13.58, 19.62, 30.05, 34.92, 46.77},
    {6.948, 8.639, 11.12, 14.97, 21.24, 31.97, 36.95, 48.85},
}};

constexpr const char* kIllegalOrder = "Illegal order for demodulator.";

// std::max(x, floor) keeps a NaN argument (the comparison fails), so NaN stays NaN.
double atLeastFloor(double x) { return std::max(x, kFloor); }

double reciprocalConversion(double factor, double x) { return factor / (2.0 * atLeastFloor(x) * kPi); }

}  // namespace

double DemodulatorFilter::getFactor(uint64_t order, const FactorTable& table) {
  if (order == 0) {
    return 1.0;
  }
  if (order >= table.size()) {
    QV_THROW(QVAPIException(kIllegalOrder));
  }
  return table[order];
}

const DemodulatorFilter::FactorTable& DemodulatorFilter::bandwidth3dBTable() { return kBandwidth3dB; }
const DemodulatorFilter::FactorTable& DemodulatorFilter::nepTable() { return kNep; }

double DemodulatorFilter::bandwidth3dBFactor() const { return getFactor(order_, kBandwidth3dB); }
double DemodulatorFilter::nepFactor() const { return getFactor(order_, kNep); }

double DemodulatorFilter::timeConstantToBandwidth3dB(double x) const {
  return reciprocalConversion(bandwidth3dBFactor(), x);
}
double DemodulatorFilter::bandwidth3dBToTimeConstant(double x) const {
  return reciprocalConversion(bandwidth3dBFactor(), x);
}
double DemodulatorFilter::timeConstantToNepBandwidth(double x) const {
  return reciprocalConversion(nepFactor(), x);
}
double DemodulatorFilter::nepBandwidthToTimeConstant(double x) const {
  return reciprocalConversion(nepFactor(), x);
}
double DemodulatorFilter::bandwidth3dBToNepBandwidth(double x) const {
  return x * nepFactor() / bandwidth3dBFactor();
}

double DemodulatorFilter::settlingTimeFactor(double inaccuracy) const {
  // Orders without a row are refused like the factor conversions refuse them.
  if (order_ >= kSettling.size()) {
    QV_THROW(QVAPIException(kIllegalOrder));
  }
  const auto& row = kSettling[order_];
  const double v = -std::log(atLeastFloor(inaccuracy));
  const auto hi = std::upper_bound(kSettlingGrid.begin(), kSettlingGrid.end(), v);
  if (hi == kSettlingGrid.end()) {
    return row.back();
  }
  if (hi == kSettlingGrid.begin()) {
    return row.front();
  }
  const auto k = static_cast<size_t>(hi - kSettlingGrid.begin());
  const double gHi = kSettlingGrid[k];
  const double gLo = kSettlingGrid[k - 1];
  const double t = (v - gHi) / (gLo - gHi);
  return row[k] + t * (row[k - 1] - row[k]);
}

bool isAtLeastThousandfold(double a, double b) {
  if (a < 2e-7) {
    return true;
  }
  const double q = (1.0 / a) * b;
  // Below 1000 (negative and NaN included) the unsigned truncation cannot reach 1000.
  return q >= 1000.0;
}

}  // namespace quvane
