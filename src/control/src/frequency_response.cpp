#include "quvane/control/frequency_response.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "quvane/control/polynomial.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane::control {

namespace {

const std::complex<double> kComplexInfinity(std::numeric_limits<double>::infinity(), 0.0);

bool negligible(const std::vector<double>& c) {
  return std::all_of(c.begin(), c.end(), [](double v) { return std::fabs(v) < DBL_EPSILON; });
}

void dropLeadingZeros(std::vector<double>& c) {
  const auto first = std::find_if(c.begin(), c.end(), [](double v) { return !floatEqual(v, 0.0); });
  c.erase(c.begin(), first);
}

std::complex<double> horner(const std::vector<double>& c, const std::complex<double>& x) {
  std::complex<double> r(0.0, 0.0);
  for (double coefficient : c) {
    r = r * x + coefficient;
  }
  return r;
}

// The evaluation point of a frequency in rad/s: j w, or the unit-circle point of the sampling time.
std::complex<double> pointOf(const TransferFn& tf, double omega) {
  if (floatEqual(tf.props.samplingTime, 0.0)) {
    return {0.0, omega};
  }
  return {std::cos(omega * tf.props.samplingTime), std::sin(omega * tf.props.samplingTime)};
}

size_t trailingZeros(const std::vector<double>& c) {
  size_t count = 0;
  while (count < c.size() && floatEqual(c[c.size() - 1 - count], 0.0)) {
    ++count;
  }
  return count;
}

}  // namespace

std::complex<double> evalPolyRatio(std::vector<double> num, std::vector<double> den, const std::complex<double>& x) {
  if (num.empty() || negligible(num)) {
    return {0.0, 0.0};
  }
  if (den.empty() || negligible(den)) {
    return kComplexInfinity;
  }
  const auto lengthNum = static_cast<double>(num.size());
  const auto lengthDen = static_cast<double>(den.size());
  dropLeadingZeros(num);
  dropLeadingZeros(den);
  std::complex<double> factor(1.0, 0.0);
  if (lengthNum != lengthDen) {
    factor = std::exp((lengthDen - lengthNum) * std::log(x));
  }
  const std::complex<double> p = horner(num, x);
  const std::complex<double> q = horner(den, x);
  if (q.real() == 0.0 && q.imag() == 0.0) {
    return kComplexInfinity;
  }
  return (factor * p) / q;
}

std::complex<double> evaluate(const TransferFn& tf, const std::complex<double>& x) {
  std::complex<double> delayFactor;
  if (floatEqual(tf.props.samplingTime, 0.0)) {
    delayFactor = std::exp(-tf.props.delay * x);
  } else {
    if (x.real() == 0.0 && x.imag() == 0.0) {
      return kComplexInfinity;
    }
    delayFactor = std::exp(-tf.props.delay * std::log(x));
  }
  return delayFactor * evalPolyRatio(tf.num, tf.den, x);
}

std::vector<std::complex<double>> freqResp(const TransferFn& tf, const std::vector<double>& frequencies, bool inHertz) {
  const double scale = inHertz ? 2 * std::numbers::pi : 1.0;
  std::vector<std::complex<double>> values;
  values.reserve(frequencies.size());
  for (double f : frequencies) {
    values.push_back(evaluate(tf, pointOf(tf, f * scale)));
  }
  return values;
}

BodeData bode(const TransferFn& tf, const std::vector<double>& frequencies, bool inHertz) {
  BodeData data;
  data.magnitude.reserve(frequencies.size());
  data.phase.reserve(frequencies.size());
  for (const auto& value : freqResp(tf, frequencies, inHertz)) {
    data.magnitude.push_back(std::hypot(value.real(), value.imag()));
    data.phase.push_back(std::atan2(value.imag(), value.real()));
  }
  return data;
}

double dcGain(const TransferFn& tf) {
  std::vector<double> num = tf.num;
  std::vector<double> den = tf.den;
  const size_t common = std::min(trailingZeros(num), trailingZeros(den));
  num.resize(num.size() - common);
  den.resize(den.size() - common);
  const std::complex<double> x = floatEqual(tf.props.samplingTime, 0.0) ? 0.0 : 1.0;
  return evalPolyRatio(std::move(num), std::move(den), x).real();
}

ZeroPoleGain zpkData(const TransferFn& tf) {
  ZeroPoleGain zpk;
  double kn = std::numeric_limits<double>::quiet_NaN();
  if (!tf.num.empty()) {
    zpk.zeros = roots(tf.num);
    kn = tf.num.at(tf.num.size() - zpk.zeros.size() - 1);
  }
  if (floatEqual(kn, 0.0)) {
    zpk.gain = 0.0;
    return zpk;
  }
  double kd = std::numeric_limits<double>::quiet_NaN();
  if (!tf.den.empty()) {
    zpk.poles = roots(tf.den);
    kd = tf.den.at(tf.den.size() - zpk.poles.size() - 1);
  }
  zpk.gain = kn / kd;
  return zpk;
}

std::vector<double> linspace(std::size_t count, double first, double last) {
  if (count == 1) {
    return {first};
  }
  std::vector<double> grid(count);
  for (size_t i = 0; i < count; ++i) {
    grid[i] = (last - first) / static_cast<double>(count - 1) * static_cast<double>(i) + first;
  }
  return grid;
}

std::vector<double> logspace(std::size_t count, double firstExponent, double lastExponent) {
  std::vector<double> grid = linspace(count, firstExponent, lastExponent);
  for (double& value : grid) {
    value = std::pow(10.0, value);
  }
  return grid;
}

std::complex<double> TransferFn::evaluate(const TransferFn& tf, const std::complex<double>& s) {
  return control::evaluate(tf, s);
}

std::vector<std::complex<double>> TransferFn::frequencyResponse(const TransferFn& tf,
                                                                const std::vector<double>& frequencies, bool inHz) {
  return freqResp(tf, frequencies, inHz);
}

BodeData TransferFn::magnitudePhase(const TransferFn& tf, const std::vector<double>& frequencies, bool inHz) {
  return bode(tf, frequencies, inHz);
}

ZeroPoleGain TransferFn::zerosPolesGain(const TransferFn& tf) { return zpkData(tf); }

}  // namespace quvane::control
