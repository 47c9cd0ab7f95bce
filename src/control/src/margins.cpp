#include "quvane/control/margins.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>

#include "quvane/control/frequency_response.hpp"
#include "quvane/control/pade.hpp"
#include "quvane/control/polynomial.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane::control {

namespace {

constexpr double kPi = 3.141592653589793;
const double kSqrtEps = std::sqrt(DBL_EPSILON);
constexpr double kMinus3dB = 0.7079457843841379;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool continuous(const TransferFn& tf) { return floatEqual(tf.props.samplingTime, 0.0); }

// The value at a real frequency w: H(j w), or H(exp(j w Ts)) in discrete time.
std::complex<double> valueAt(const TransferFn& tf, double omega) {
  if (continuous(tf)) {
    return evaluate(tf, {0.0, omega});
  }
  return evaluate(tf, {std::cos(omega * tf.props.samplingTime), std::sin(omega * tf.props.samplingTime)});
}

bool onPositiveAxis(const std::complex<double>& omega) {
  return std::fabs(omega.imag()) < kSqrtEps && omega.real() > 0;
}

ComplexPoly conjugate(ComplexPoly c) {
  for (auto& v : c) {
    v = std::conj(v);
  }
  return c;
}

// The real or the imaginary parts of the coefficients, as a real polynomial.
RealPoly partsOf(const ComplexPoly& c, double (*part)(const std::complex<double>&)) {
  RealPoly r;
  r.reserve(c.size());
  for (const auto& v : c) {
    r.push_back(part(v));
  }
  return r;
}

double realPart(const std::complex<double>& v) { return v.real(); }
double imagPart(const std::complex<double>& v) { return v.imag(); }

// The polynomial in w of p(j w): coefficient i times j^(m-1-i), the power taken as exp(k log j)
// so that its rounding residues stay as they are.
ComplexPoly onImaginaryAxis(const RealPoly& p) {
  ComplexPoly r(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const double k = static_cast<double>(p.size() - 1 - i);
    r[i] = p[i] * std::complex<double>(std::cos(k * (kPi / 2)), std::sin(k * (kPi / 2)));
  }
  return r;
}

// Roots on the unit circle turned into complex frequencies w = log(z) / (j Ts).
std::vector<std::complex<double>> unitCircleFrequencies(const RealPoly& p, double samplingTime) {
  std::vector<std::complex<double>> out;
  for (const auto& z : roots(p)) {
    const double modulus = std::abs(z);
    if (std::fabs(modulus - 1.0) < kSqrtEps) {
      const std::complex<double> logZ(std::log(modulus), std::atan2(z.imag(), z.real()));
      out.push_back(logZ / std::complex<double>(0.0, samplingTime));
    }
  }
  return out;
}

bool finite(const TransferFn& tf) {
  const auto isFinite = [](double v) { return std::isfinite(v); };
  return std::all_of(tf.num.begin(), tf.num.end(), isFinite) && std::all_of(tf.den.begin(), tf.den.end(), isFinite) &&
         std::isfinite(tf.props.samplingTime) && std::isfinite(tf.props.delay);
}

// A loop that is not a number has margins that are not numbers either, and is not called stable.
StabilityMargins notANumber() {
  StabilityMargins result;
  result.gainMargins = {kNaN};
  result.gainMarginFrequencies = {kNaN};
  result.phaseMargins = {kNaN};
  result.phaseMarginFrequencies = {kNaN};
  result.stable = false;
  return result;
}

}  // namespace

void gainMarginsAt(const std::vector<std::complex<double>>& candidates, const TransferFn& delayFree,
                   std::vector<double>& gainMargins, std::vector<double>& gainMarginFrequencies) {
  std::vector<double> nearMargins, nearFrequencies, farMargins, farFrequencies;
  for (const auto& candidate : candidates) {
    if (!onPositiveAxis(candidate)) {
      continue;
    }
    const double omega = candidate.real();
    const std::complex<double> h = valueAt(delayFree, omega);
    const double margin = 1.0 / std::hypot(h.real(), h.imag());
    if (h.real() >= -1.0 && h.real() < 0.0) {
      nearMargins.push_back(margin);
      nearFrequencies.push_back(omega);
    } else if (h.real() < -1.0) {
      farMargins.push_back(margin);
      farFrequencies.push_back(omega);
    }
  }
  gainMargins = std::move(nearMargins);
  gainMargins.insert(gainMargins.end(), farMargins.begin(), farMargins.end());
  gainMarginFrequencies = std::move(nearFrequencies);
  gainMarginFrequencies.insert(gainMarginFrequencies.end(), farFrequencies.begin(), farFrequencies.end());
}

void phaseMarginsAt(const std::vector<std::complex<double>>& candidates, const TransferFn& delayFree,
                    std::vector<double>& phaseMargins, std::vector<double>& phaseMarginFrequencies) {
  for (const auto& candidate : candidates) {
    if (!onPositiveAxis(candidate)) {
      continue;
    }
    const double omega = candidate.real();
    const std::complex<double> h = valueAt(delayFree, omega);
    double pm = std::atan2(h.imag(), h.real()) / kPi * 180.0 + 180.0;
    if (std::fabs(pm) > 180.0) {
      pm -= 360.0;
    }
    phaseMargins.push_back(pm);
    phaseMarginFrequencies.push_back(omega);
  }
}

StabilityMargins allMargins(const TransferFn& tf) {
  StabilityMargins result;
  if (!finite(tf)) return notANumber();
  const TransferFn g = removeDelay(tf);
  if (continuous(tf)) {
    const ComplexPoly a = onImaginaryAxis(g.num);
    const ComplexPoly b = onImaginaryAxis(g.den);
    gainMarginsAt(roots(partsOf(polyMult(a, conjugate(b)), imagPart)), g, result.gainMargins, result.gainMarginFrequencies);
    const ComplexPoly magnitudes = polyCombine(polyMult(a, conjugate(a)), polyMult(b, conjugate(b)), 1.0, -1.0);
    phaseMarginsAt(roots(partsOf(magnitudes, realPart)), g, result.phaseMargins, result.phaseMarginFrequencies);
  } else {
    const double ts = tf.props.samplingTime;
    // H(1/z) as a rational function: each reversed list times z^(m-1).
    RealPoly unitNum(g.den.size(), 0.0);
    RealPoly unitDen(g.num.size(), 0.0);
    if (!unitNum.empty()) {
      unitNum[0] = 1.0;
    }
    if (!unitDen.empty()) {
      unitDen[0] = 1.0;
    }
    const TransferFn inverse(polyMult(RealPoly(g.num.rbegin(), g.num.rend()), unitNum),
                             polyMult(RealPoly(g.den.rbegin(), g.den.rend()), unitDen), TransferFnProps{});
    const RealPoly phaseCrossings =
        polyCombine(polyMult(g.num, inverse.den), polyMult(inverse.num, g.den), 1.0, -1.0);
    const RealPoly gainCrossings =
        polyCombine(polyMult(g.num, inverse.num), polyMult(g.den, inverse.den), 1.0, -1.0);
    const auto phaseCandidates = unitCircleFrequencies(phaseCrossings, ts);
    if (!phaseCandidates.empty()) {
      gainMarginsAt(phaseCandidates, g, result.gainMargins, result.gainMarginFrequencies);
    }
    const auto gainCandidates = unitCircleFrequencies(gainCrossings, ts);
    if (!gainCandidates.empty()) {
      phaseMarginsAt(gainCandidates, g, result.phaseMargins, result.phaseMarginFrequencies);
    }
  }
  for (double pm : result.phaseMargins) {
    if (pm < 0) {
      result.stable = false;
    }
  }
  return result;
}

StabilityMargins margins(const TransferFn& tf) {
  const StabilityMargins all = allMargins(tf);
  StabilityMargins result;
  result.stable = all.stable;
  if (all.gainMargins.empty()) {
    result.gainMargins = {kInfinity};
    result.gainMarginFrequencies = {kNaN};
  } else {
    size_t chosen = 0;
    bool anyPositive = false;
    for (size_t i = 0; i < all.gainMargins.size(); ++i) {
      const double gm = all.gainMargins[i];
      if (gm > 0 && (!anyPositive || std::fabs(std::log2(gm)) < std::fabs(std::log2(all.gainMargins[chosen])))) {
        chosen = i;
        anyPositive = true;
      }
    }
    result.gainMargins = {all.gainMargins[chosen]};
    result.gainMarginFrequencies = {all.gainMarginFrequencies[chosen]};
  }
  if (all.phaseMargins.empty()) {
    result.phaseMargins = {kInfinity};
    result.phaseMarginFrequencies = {kNaN};
  } else {
    size_t chosen = 0;
    for (size_t i = 1; i < all.phaseMargins.size(); ++i) {
      if (std::fabs(all.phaseMargins[i]) < std::fabs(all.phaseMargins[chosen])) {
        chosen = i;
      }
    }
    result.phaseMargins = {all.phaseMargins[chosen]};
    result.phaseMarginFrequencies = {all.phaseMarginFrequencies[chosen]};
  }
  return result;
}

double bandwidth(const TransferFn& tf, bool inHertz) {
  // A function that passes nothing (a loop without gain) has no band at all, not an endless one.
  if (std::all_of(tf.num.begin(), tf.num.end(), [](double v) { return v == 0.0; })) {
    return 0.0;
  }
  const double g = dcGain(tf);
  if (std::isnan(g) || g == kInfinity || !finite(tf)) {
    return kNaN;
  }
  if (std::fabs(g) < DBL_EPSILON) {
    return kInfinity;
  }
  std::vector<double> num = tf.num;
  for (double& v : num) {
    v /= std::fabs(g) * kMinus3dB;
  }
  const StabilityMargins crossings = allMargins(TransferFn(num, tf.den, tf.props));
  if (crossings.phaseMarginFrequencies.empty()) {
    return kInfinity;
  }
  double lowest = crossings.phaseMarginFrequencies.front();
  for (double f : crossings.phaseMarginFrequencies) {
    if (f < lowest) {
      lowest = f;
    }
  }
  return lowest / (inHertz ? 2 * std::numbers::pi : 1.0);
}

double TransferFn::bandwidth(const TransferFn& tf, bool inHz) { return control::bandwidth(tf, inHz); }

StabilityMargins TransferFn::stabilityMargins(const TransferFn& loop) { return margins(loop); }

}  // namespace quvane::control
