#include <algorithm>
#include <boost/format.hpp>
#include <cmath>
#include <complex>

#include "quvane/foundation/logging.hpp"
#include "quvane/module_pll_advisor/pll_calculation.hpp"
#include "quvane/module_pll_advisor/pll_loop_model.hpp"

namespace quvane {
namespace {

/// 10^(-3/20): the magnitude of the 3 dB point.
constexpr double kMinus3dB = 0.7079457843841379;
constexpr double kRatePerKi = 7.111111111111111e-08;  // 1 / 14062500
constexpr double kIPerKi = -1.28e-05;                 // -180 / 14062500
constexpr double kDPerKd = -2531250000.0;             // -180 * 14062500

}  // namespace

double pllKpFromP(double p) { return p * -180.0; }
double pllKiFromI(double i) { return i * -180.0 * kRatePerKi; }
double pllKdFromD(double d) { return d * -180.0 * kPllBaseRate; }
double pllPFromKp(double kp) { return kp / -180.0; }
double pllIFromKi(double ki) { return ki / kIPerKi; }
double pllDFromKd(double kd) { return kd / kDPerKd; }

int64_t pllRateExponentOf(double rate) {
  const double e = std::floor(std::log(1.8e9 / rate * 0.0078125) / 0.6931471805599453 + 0.5);
  // A rate of 0 gives an infinite exponent and a negative one NaN: both mean the base rate.
  if (!std::isfinite(e)) return 0;
  return static_cast<int64_t>(std::clamp(e, 0.0, 7.0));
}

void calculatePllResponse(PllWorkingValues& values) {
  const PllLoopModel model =
      buildPllLoopModel(values.order, values.rateExponent, values.kp, values.ki, values.kd, values.demodBw);
  // The closed loop of the factors, not of the expanded polynomials: the same rational function
  // without the cancellation that leaves narrow high-order loops without a correct digit.
  const PllFactors factors = model.loop(values.order);
  const double bandwidth = closedLoopCrossing(factors, kMinus3dB);
  if (logging::LogRecord record(logging::Severity::debug); record) {
    record << (boost::format("BW = %f -> calc_bw = %s") % values.demodBw % bandwidth);
  }
  values.bodeGrid = pllLogGrid(250, -1.0, 5.301029995663981);
  const std::vector<std::complex<double>> t = closedLoopResponse(factors, values.bodeGrid);
  values.bodeX.clear();
  values.bodeY.clear();
  for (const auto& v : t) {
    values.bodeX.push_back(v.real());
    values.bodeY.push_back(v.imag());
  }
  values.pllBw = bandwidth;
  const PllPhaseMarginResult margin = pllPhaseMargin(factors);
  values.phaseMarginDeg = margin.margins.front();
  values.pmFreq = margin.frequencies.front();
  values.isStable = values.phaseMarginDeg >= values.pmLimit;
}

}  // namespace quvane
