#include "quvane/module_pll_advisor/pll_loop_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quvane/module_support/demodulator_filter.hpp"

namespace quvane {
namespace {

PllTransferFn makeFn(std::vector<double> numerator, std::vector<double> denominator, double samplePeriod) {
  PllTransferFn fn;
  fn.numerator = std::move(numerator);
  fn.denominator = std::move(denominator);
  fn.samplePeriod = samplePeriod;
  return fn;
}

/// Sum of c[i] z^(m-1-i) without its zero end coefficients; the powers of z those stood for are
/// added to `zPower`. An all-zero polynomial is 0 with no power.
std::complex<double> evaluateTrimmed(const std::vector<double>& c, std::complex<double> z, int64_t& zPower) {
  const auto nonZero = [](double v) { return v != 0.0; };
  const auto firstIt = std::find_if(c.begin(), c.end(), nonZero);
  if (firstIt == c.end()) return 0.0;
  const auto first = static_cast<size_t>(firstIt - c.begin());
  const auto last = static_cast<size_t>(std::find_if(c.rbegin(), c.rend(), nonZero).base() - c.begin()) - 1;
  zPower += static_cast<int64_t>(c.size() - 1 - last);
  // Horner in whichever of z and 1/z lies inside the unit circle keeps the powers bounded.
  if (std::abs(z) <= 1.0) {
    std::complex<double> acc = c[first];
    for (size_t i = first + 1; i <= last; ++i) acc = acc * z + c[i];
    return acc;
  }
  const std::complex<double> w = 1.0 / z;
  std::complex<double> acc = c[last];
  for (size_t i = last; i-- > first;) acc = acc * w + c[i];
  zPower += static_cast<int64_t>(last - first);
  return acc;
}

/// The scan of the crossing: coarse to fine steps from 10 Hz down to 1e-4 Hz between 1e-4 Hz and
/// 1 MHz.
template <typename Value>
double crossingScan(const Value& value, double x) {
  double lo = 1e-4;
  double hi = 1e6;
  double step = 10.0;
  for (;;) {
    double f = lo;
    bool found = false;
    while (f <= hi) {
      if (value(f) < x) {
        found = true;
        break;
      }
      f += step;
    }
    if (!found) f = hi;
    if (std::abs(f - lo) < 1e-4) return lo;
    const double newStep = step * 0.1;
    lo = std::max(f - step, 1e-4);
    hi = f + newStep;
    step = newStep;
    if (!(step > 1e-4)) return hi;
  }
}

/// The product of the factors at f as magnitude and unwrapped phase.
void productAt(const PllFactors& factors, double f, double& magnitude, double& phase) {
  magnitude = 1.0;
  phase = 0.0;
  for (const PllLoopFactor& factor : factors) {
    const std::complex<double> h = factor.fn.valueAt(f);
    const auto p = static_cast<double>(factor.exponent);
    magnitude *= std::pow(std::abs(h), p);
    phase += p * std::arg(h);
  }
}

std::complex<double> closedLoopAt(const PllFactors& factors, double f) {
  double magnitude = 0.0;
  double phase = 0.0;
  productAt(factors, f, magnitude, phase);
  const std::complex<double> l = std::polar(magnitude, phase);
  return l / (1.0 + l);
}

}  // namespace

double pllLoopRate(int64_t rateExponent) {
  return kPllBaseRate / std::ldexp(1.0, static_cast<int>(rateExponent));
}

void PllTransferFn::normalise() {
  const size_t length = std::max(numerator.size(), denominator.size());
  numerator.insert(numerator.begin(), length - numerator.size(), 0.0);
  denominator.insert(denominator.begin(), length - denominator.size(), 0.0);
  while (!numerator.empty() && numerator.back() == 0.0 && denominator.back() == 0.0) {
    numerator.pop_back();
    denominator.pop_back();
  }
  size_t lead = 0;
  while (lead < numerator.size() && numerator[lead] == 0.0 && denominator[lead] == 0.0) ++lead;
  numerator.erase(numerator.begin(), numerator.begin() + static_cast<std::ptrdiff_t>(lead));
  denominator.erase(denominator.begin(), denominator.begin() + static_cast<std::ptrdiff_t>(lead));
}

std::complex<double> PllTransferFn::valueAt(double f) const {
  const double angle = 2.0 * std::numbers::pi * f * samplePeriod;
  const std::complex<double> z(std::cos(angle), std::sin(angle));
  int64_t numeratorPower = 0;
  int64_t denominatorPower = 0;
  const std::complex<double> n = evaluateTrimmed(numerator, z, numeratorPower);
  const std::complex<double> d = evaluateTrimmed(denominator, z, denominatorPower);
  // Each polynomial is a power of z times its trimmed part; the powers meet in one factor.
  const int64_t k = numeratorPower - denominatorPower;
  // Annex G complex arithmetic (GCC's default) keeps infinite and zero quotients instead of NaN.
  const std::complex<double> ratio = n / d;
  if (k == 0) return ratio;
  return ratio * std::exp(static_cast<double>(k) * std::log(z));
}

std::vector<std::complex<double>> PllTransferFn::response(const std::vector<double>& grid) const {
  std::vector<std::complex<double>> out;
  out.reserve(grid.size());
  for (double f : grid) out.push_back(valueAt(f));
  return out;
}

double PllTransferFn::crossing(double x) const {
  return crossingScan([this](double f) { return std::abs(valueAt(f)); }, x);
}

PllFactors PllLoopModel::plant(int64_t order) const {
  return {{oscillator, 1}, {delay, 1}, {filterSection, static_cast<uint64_t>(order)}};
}

PllFactors PllLoopModel::loop(int64_t order) const {
  PllFactors factors = plant(order);
  factors.push_back({controller, 1});
  return factors;
}

PllLoopModel buildPllLoopModel(int64_t order, int64_t rateExponent, double kp, double ki, double kd,
                               double demodBw) {
  PllLoopModel model;
  model.rateExponent = rateExponent;
  const double scale = std::ldexp(1.0, static_cast<int>(rateExponent));
  model.rate = pllLoopRate(rateExponent);
  const double ts = 1.0 / model.rate;

  const auto delaySamples = static_cast<size_t>(std::ceil(25.0 / scale) + 2.0);
  std::vector<double> delayNumerator(delaySamples + 1, 0.0);
  delayNumerator.back() = 1.0;
  std::vector<double> delayDenominator(delaySamples + 1, 0.0);
  delayDenominator.front() = 1.0;
  model.delay = makeFn(std::move(delayNumerator), std::move(delayDenominator), ts);

  // A negative order becomes a huge unsigned one, which the filter refuses like one above 8.
  const double tc = DemodulatorFilter(static_cast<uint64_t>(order)).bandwidth3dBToTimeConstant(demodBw);
  const double alpha = std::exp(-1.0 / (tc * model.rate));
  model.filterSection = makeFn({1.0 - alpha, 0.0}, {1.0, -alpha}, ts);
  model.filterCascade = makeFn({1.0}, {1.0}, ts);
  for (int64_t i = 0; i < order; ++i) {
    model.filterCascade.numerator = polyMultiply(model.filterCascade.numerator, model.filterSection.numerator);
    model.filterCascade.denominator = polyMultiply(model.filterCascade.denominator, model.filterSection.denominator);
  }

  const double kiLoop = scale * ki;
  const double kdLoop = kd / scale;
  if (ki == 0.0 && kd == 0.0) {
    model.controller = makeFn({kp}, {1.0}, ts);
  } else if (ki == 0.0) {
    model.controller = makeFn({kp + kdLoop, -kdLoop}, {1.0, 0.0}, ts);
  } else if (kd == 0.0) {
    model.controller = makeFn({kiLoop + kp, -kp}, {1.0, -1.0}, ts);
  } else {
    model.controller = makeFn({kiLoop + kp + kdLoop, -kp - 2.0 * kdLoop, kdLoop}, {1.0, -1.0, 0.0}, ts);
  }

  model.oscillator = makeFn({2.0 / model.rate, 0.0}, {1.0, -1.0}, ts);

  model.openLoop.samplePeriod = ts;
  model.openLoop.numerator =
      polyMultiply(polyMultiply(model.oscillator.numerator, model.delay.numerator),
                   polyMultiply(model.filterCascade.numerator, model.controller.numerator));
  model.openLoop.denominator =
      polyMultiply(polyMultiply(model.oscillator.denominator, model.delay.denominator),
                   polyMultiply(model.filterCascade.denominator, model.controller.denominator));
  model.openLoop.normalise();

  model.closedLoop = model.openLoop;
  for (size_t i = 0; i < model.closedLoop.denominator.size(); ++i) {
    model.closedLoop.denominator[i] += model.closedLoop.numerator[i];
  }
  model.closedLoop.normalise();
  return model;
}

void factorResponse(const PllFactors& factors, const std::vector<double>& grid, std::vector<double>& magnitude,
                    std::vector<double>& phase) {
  magnitude.clear();
  phase.clear();
  magnitude.reserve(grid.size());
  phase.reserve(grid.size());
  for (double f : grid) {
    double m = 0.0;
    double p = 0.0;
    productAt(factors, f, m, p);
    magnitude.push_back(m);
    phase.push_back(p);
  }
}

std::vector<std::complex<double>> closedLoopResponse(const PllFactors& factors, const std::vector<double>& grid) {
  std::vector<std::complex<double>> out;
  out.reserve(grid.size());
  for (double f : grid) out.push_back(closedLoopAt(factors, f));
  return out;
}

double closedLoopCrossing(const PllFactors& factors, double x) {
  return crossingScan([&factors](double f) { return std::abs(closedLoopAt(factors, f)); }, x);
}

PllPhaseMarginResult pllPhaseMargin(const PllFactors& factors) {
  const double fc = closedLoopCrossing(factors, 1.0);
  double magnitude = 0.0;
  double phi = 0.0;
  productAt(factors, fc, magnitude, phi);
  const double pm = (phi - std::floor(phi / (2.0 * std::numbers::pi)) * (2.0 * std::numbers::pi) - std::numbers::pi) * 180.0 / std::numbers::pi;
  return {true, {pm}, {fc}};
}

std::vector<double> pllLogGrid(uint64_t count, double a, double b) {
  std::vector<double> grid = pllLinearGrid(count, a, b);
  for (double& v : grid) v = std::pow(10.0, v);
  return grid;
}

std::vector<double> pllLinearGrid(uint64_t count, double a, double b) {
  std::vector<double> grid;
  grid.reserve(count);
  const double last = static_cast<double>(count) - 1.0;
  for (uint64_t i = 0; i < count; ++i) grid.push_back(a + (b - a) * static_cast<double>(i) / last);
  return grid;
}

std::vector<double> polyMultiply(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a.size() + b.size() - 1, 0.0);
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) out[i + j] += a[i] * b[j];
  }
  return out;
}

std::vector<double> phaseDegrees(const std::vector<std::complex<double>>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(std::atan2(v.imag(), v.real()) * 180.0 / std::numbers::pi);
  return out;
}

std::vector<double> magnitudeDb(const std::vector<std::complex<double>>& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(20.0 * std::log10(std::hypot(v.real(), v.imag())));
  return out;
}

}  // namespace quvane
