#include "quvane/module_precompensation/precomp_filters.hpp"

#include <algorithm>
#include <cmath>

namespace quvane::precompensation {
namespace {

constexpr double kMantissaMin = -131072.0;
constexpr double kMantissaMax = 131071.0;
constexpr double kFirScale = 32768.0;
constexpr double kFirLimit = 4.0;
constexpr double kMinAmplitude = -0.999999;
constexpr double kMaxAlpha = 0.999999;
constexpr double kMinTimeConstant = 1e-32;
// The high-pass coefficient's range: its shortest time constant, and the longest as a count of
// sample periods.
constexpr double kHighpassMinTimeConstant = 2.083e-10;
constexpr double kHighpassMaxSamples = 2.6844e8;
/// stateCount x blockLength: samples between two updates of one low-pass state.
constexpr double kStateUpdatePeriod = static_cast<double>(kStateCount * kBlockLength);

/// The terms of a coefficient list that are not 0: long bounce denominators are mostly zeros.
std::vector<std::pair<size_t, double>> nonZeroTerms(const std::vector<double>& coefficients, size_t first) {
  std::vector<std::pair<size_t, double>> terms;
  for (size_t j = first; j < coefficients.size(); ++j) {
    if (coefficients[j] != 0.0) terms.emplace_back(j, coefficients[j]);
  }
  return terms;
}

}  // namespace

double roundHalfAway(double value) { return std::trunc(value + std::copysign(0.49999999999999994, value)); }

double quantizeCoefficient(double value) {
  if (std::isnan(value)) return 0.0;
  int shift = 17;
  if (value != 0.0) {
    const double exponent = std::floor(-std::log2(std::fabs(value)));
    shift += 4 * static_cast<int>(std::clamp(std::trunc(exponent * 0.25), 0.0, 3.0));
  }
  const double scale = std::ldexp(1.0, shift);
  return std::clamp(roundHalfAway(value * scale), kMantissaMin, kMantissaMax) / scale;
}

std::pair<double, double> quantizeExponential(double timeConstant, double amplitude, double fs) {
  if (std::isnan(amplitude)) amplitude = 0.0;
  if (amplitude <= kMinAmplitude) amplitude = kMinAmplitude;
  if (!(timeConstant >= kMinTimeConstant)) timeConstant = kMinTimeConstant;
  const double alpha = std::min(1.0 - std::exp(-1.0 / (timeConstant * fs * (1.0 + amplitude))), kMaxAlpha);
  double h = -kStateUpdatePeriod * alpha;
  double limitedAlpha = alpha;
  if (h < -1.0) {
    h = -1.0;
    limitedAlpha = 1.0 / kStateUpdatePeriod;
  }
  const double d = amplitude > 0.0 ? (1.0 + amplitude) - limitedAlpha : (1.0 - limitedAlpha) * (1.0 + amplitude);
  double quantizedAlpha = -quantizeCoefficient(h) / kStateUpdatePeriod;
  if (quantizedAlpha == 0.0) quantizedAlpha = 1.0 / kStateUpdatePeriod;
  return {quantizedAlpha, quantizeCoefficient(amplitude / d)};
}

std::pair<double, double> realisedExponential(double timeConstant, double amplitude, double fs) {
  const auto [alpha, k] = quantizeExponential(timeConstant, amplitude, fs);
  const double realisedAmplitude =
      k >= 0.0 ? k * (1.0 - alpha) / (1.0 - k) : k * (1.0 - alpha) / (1.0 - k + alpha * k);
  const double realisedTimeConstant = -1.0 / (std::log(1.0 - alpha) * fs * (1.0 + realisedAmplitude));
  return {realisedTimeConstant, realisedAmplitude};
}

double quantizeHighpassTimeConstant(double timeConstant, double fs) {
  const double limited = std::min(kHighpassMaxSamples / fs, std::max(kHighpassMinTimeConstant, timeConstant));
  const double coefficient = quantizeCoefficient(1.0 / (2.0 * fs * limited));
  return (1.0 / coefficient) / (2.0 * fs);
}

int64_t bounceDelaySamples(double delay, double fs) {
  const double samples = roundHalfAway(delay * fs);
  if (!(samples > 0.0)) return 0;
  return static_cast<int64_t>(std::min(samples, static_cast<double>(kMaxBounceSamples)));
}

std::vector<double> normaliseFirCoefficients(const std::vector<double>& coefficients) {
  std::vector<double> out(coefficients);
  out.resize(kFirLength, 0.0);
  for (double& c : out) {
    if (std::isnan(c)) {
      c = 0.0;
    } else if (c > kFirLimit) {
      c = kFirLimit;
    } else if (c < -kFirLimit) {
      c = -kFirLimit;
    } else {
      c = roundHalfAway(c * kFirScale) / kFirScale;
    }
  }
  return out;
}

std::vector<double> firTaps(const std::vector<double>& coefficients) {
  std::vector<double> taps;
  taps.reserve(2 * coefficients.size());
  for (size_t j = 0; j < coefficients.size(); ++j) {
    taps.push_back(coefficients[j]);
    if (j >= kBlockLength) taps.push_back(coefficients[j]);
  }
  return taps;
}

void applyExponential(std::vector<double>& signal, double timeConstant, double amplitude, double fs) {
  const double alpha = 1.0 - std::exp(-1.0 / (fs * timeConstant * (1.0 + amplitude)));
  const double k = amplitude >= 0.0 ? amplitude / ((1.0 + amplitude) - alpha)
                                    : amplitude / ((1.0 - alpha) * (1.0 + amplitude));
  const double a = quantizeCoefficient(kStateUpdatePeriod * alpha);
  const double kq = quantizeCoefficient(k);

  const size_t n = signal.size();
  std::vector<double> means((n + kBlockLength - 1) / kBlockLength, 0.0);
  for (size_t b = 0; b < means.size(); ++b) {
    const size_t end = std::min(n, (b + 1) * kBlockLength);
    double sum = 0.0;
    for (size_t i = b * kBlockLength; i < end; ++i) sum += signal[i];
    means[b] = sum / static_cast<double>(end - b * kBlockLength);
  }
  std::array<double, kStateCount> states{};
  for (size_t i = 0; i < n; ++i) {
    const size_t b = i / kBlockLength;
    double& state = states[b % kStateCount];
    if (i % kBlockLength == 0) {
      const double u = (b >= 1 ? means[b - 1] : 0.0) + (b >= 2 ? means[b - 2] : 0.0);
      state += a * (u / 2.0 - state);
    }
    signal[i] += kq * (state - signal[i]);
  }
}

void applyHighpass(std::vector<double>& signal, double timeConstant, double fs) {
  const double c = 1.0 / (2.0 * timeConstant * fs);
  const size_t n = signal.size();
  double running = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // The whole block joins the sum before any of its samples changes.
    if (i % kBlockLength == 0) {
      for (size_t j = i; j < std::min(i + kBlockLength, n); ++j) running += signal[j];
    }
    signal[i] += c * (2.0 * running - signal[i]);
  }
}

void applyBounce(std::vector<double>& signal, double delay, double amplitude, double fs) {
  const auto d = static_cast<size_t>(bounceDelaySamples(delay, fs));
  const std::vector<double> input(signal);
  for (size_t i = d; i < signal.size(); ++i) signal[i] += amplitude * input[i - d];
}

FilterCoefficients exponentialInverseFilter(double timeConstant, double amplitude, double fs) {
  const auto [alpha, k] = quantizeExponential(timeConstant, amplitude, fs);
  return {{1.0, -(1.0 - alpha)}, {k * alpha + (1.0 - k), -(1.0 - k) * (1.0 - alpha)}};
}

FilterCoefficients highpassInverseFilter(double timeConstant, double fs) {
  const double x = 2.0 * fs * timeConstant;
  return {{1.0, -1.0}, {(1.0 + x) / x, (1.0 - x) / x}};
}

FilterCoefficients bounceInverseFilter(double delay, double amplitude, double fs) {
  const auto d = static_cast<size_t>(bounceDelaySamples(delay, fs));
  FilterCoefficients f{{1.0}, std::vector<double>(d + 1, 0.0)};
  f.denominator[0] = 1.0;
  f.denominator[d] += amplitude;
  return f;
}

void filterSignal(std::vector<double> denominator, std::vector<double> numerator, std::vector<double>& signal) {
  if (!denominator.empty() && denominator[0] != 1.0 && denominator[0] != 0.0) {
    const double first = denominator[0];
    for (double& a : denominator) a /= first;
    for (double& b : numerator) b /= first;
  }
  const auto feedForward = nonZeroTerms(numerator, 0);
  const auto feedback = nonZeroTerms(denominator, 1);
  const size_t n = signal.size();
  std::vector<double> out(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (const auto& [j, b] : feedForward) {
      if (j > i) break;
      sum += b * signal[i - j];
    }
    for (const auto& [j, a] : feedback) {
      if (j > i) break;
      sum -= a * out[i - j];
    }
    out[i] = sum;
  }
  signal = std::move(out);
}

int64_t latencySamples(const FilterSettings& settings) {
  int64_t sum = 0;
  for (const ExponentialSetting& e : settings.exponentials) {
    if (e.enabled) sum += kExponentialLatency;
  }
  if (settings.highpassEnabled) sum += kHighpassLatency;
  if (settings.bounceEnabled) sum += kBounceLatency;
  if (settings.firEnabled) sum += kFirLatency;
  return sum == 0 ? 0 : sum + kBaseLatency;
}

std::vector<double> forwardChain(const FilterSettings& settings, std::vector<double> signal) {
  if (settings.highpassEnabled) applyHighpass(signal, settings.highpassTimeConstant, settings.fs);
  if (settings.bounceEnabled) applyBounce(signal, settings.bounceDelay, settings.bounceAmplitude, settings.fs);
  for (const ExponentialSetting& e : settings.exponentials) {
    if (e.enabled) applyExponential(signal, e.timeConstant, e.amplitude, settings.fs);
  }
  if (settings.firEnabled) filterSignal({1.0}, firTaps(settings.firCoefficients), signal);
  return signal;
}

std::vector<double> backwardChain(const FilterSettings& settings, std::vector<double> signal) {
  const auto undo = [&signal](FilterCoefficients f) {
    filterSignal(std::move(f.denominator), std::move(f.numerator), signal);
  };
  for (const ExponentialSetting& e : settings.exponentials) {
    if (e.enabled) undo(exponentialInverseFilter(e.timeConstant, e.amplitude, settings.fs));
  }
  if (settings.highpassEnabled) undo(highpassInverseFilter(settings.highpassTimeConstant, settings.fs));
  if (settings.bounceEnabled) undo(bounceInverseFilter(settings.bounceDelay, settings.bounceAmplitude, settings.fs));
  // The FIR stage has no inverse of its own: its taps become the feedback.
  if (settings.firEnabled) filterSignal(firTaps(settings.firCoefficients), {1.0}, signal);
  return signal;
}

}  // namespace quvane::precompensation
