// Waveform functions that compute one channel from a few numbers: constants, markers, periodic
// shapes, pulses and the ramp. Sample formulas keep the operation order that fixes every bit.

#include <cmath>

#include "function_support.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"

namespace quvane::kadrel {

using detail::label;
using detail::pi;

namespace {

// Length and the optional amplitude that leads the four-argument forms.
struct Leading {
  uint32_t length = 0;
  double amplitude = 1.0;
  size_t next = 1;  // 0-based index of the first argument after them
};

Leading readLeading(const WaveformGenerator& generator, const std::vector<Value>& args,
                    const std::string& function) {
  Leading leading;
  leading.length = generator.toLengthArg(args[0], "1 (length)", 1, function);
  if (args.size() == 4) {
    leading.amplitude = generator.toAmplitudeArg(args[1], "2 (amplitude)", function);
    leading.next = 2;
  }
  return leading;
}

}  // namespace

Signal WaveformGenerator::constant(const Arguments& args, const std::string& function, double value) {
  detail::requireCount(function, args.size(), 1, 1, 1);
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  return detail::oneChannel(std::vector<double>(n, value));
}

Signal WaveformGenerator::zeros(const Arguments& args) { return constant(args, "zeros", 0.0); }

Signal WaveformGenerator::ones(const Arguments& args) { return constant(args, "ones", 1.0); }

Signal WaveformGenerator::makeMarker(const Arguments& args, bool isMask) {
  const std::string function = isMask ? "mask" : "marker";
  detail::requireCount(function, args.size(), 2, 2, 2);
  const uint32_t n = toLengthArg(args[0], isMask ? "1 (length)" : "1 (samples)", 1, function);
  const int32_t v = toIntArg(args[1], isMask ? "2 (mask)" : "2 (markerValue)", 2, function);
  int32_t m = v;
  if (static_cast<uint32_t>(v) >= 4) {
    warn(ErrorMessages::format(96, v, v & 3, function));
    m = v & 3;
  }
  return Signal(n, static_cast<uint8_t>(m), 1, 0.0);
}

Signal WaveformGenerator::mask(const Arguments& args) { return makeMarker(args, true); }

Signal WaveformGenerator::marker(const Arguments& args) { return makeMarker(args, false); }

namespace {

struct PeriodicArgs {
  Leading leading;
  double phase = 0.0;
  double periods = 0.0;
};

PeriodicArgs readPeriodic(const WaveformGenerator& generator, const std::vector<Value>& args,
                          const std::string& function) {
  detail::requireCount(function, args.size(), 3, 3, 4);
  PeriodicArgs p;
  p.leading = readLeading(generator, args, function);
  const size_t at = p.leading.next;
  p.phase = generator.toDoubleArg(args[at], label(at + 1, "phase offset"), function);
  p.periods = generator.toDoubleArg(args[at + 1], label(at + 2, "number of periods"), function);
  if (p.periods < 0) {
    throw WaveformGeneratorValueException(
        ErrorMessages::format(91, label(at + 2, "number of periods"), function), static_cast<int64_t>(at + 2));
  }
  return p;
}

}  // namespace

Signal WaveformGenerator::sinusoid(const Arguments& args, const std::string& function, bool useCosine) {
  const PeriodicArgs p = readPeriodic(*this, args, function);
  const uint32_t n = p.leading.length;
  const double a = p.leading.amplitude;
  const double w = (p.periods + p.periods) * pi;
  const double nd = n;
  std::vector<double> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double arg = static_cast<double>(i) * w / nd + p.phase;
    out.push_back((useCosine ? std::cos(arg) : std::sin(arg)) * a);
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::sine(const Arguments& args) { return sinusoid(args, "sine", false); }

Signal WaveformGenerator::cosine(const Arguments& args) { return sinusoid(args, "cosine", true); }

Signal WaveformGenerator::makePeriodic(const Arguments& args, const std::string& function, double rise) {
  const PeriodicArgs p = readPeriodic(*this, args, function);
  // No periods make an infinite period, whose phase offset and samples are not numbers.
  if (p.periods == 0.0) {
    const size_t at = p.leading.next + 2;
    throw WaveformGeneratorValueException(ErrorMessages::format(95, label(at, "number of periods"), function),
                                          static_cast<int64_t>(at));
  }
  const uint32_t n = p.leading.length;
  const double a = p.leading.amplitude;
  const double period = static_cast<double>(n) / p.periods;
  const double h = rise * period * 0.5;
  const double f = (1 - rise) * period;
  const double offset = p.phase / detail::twoPi * period;
  std::vector<double> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double t = std::fmod(static_cast<double>(i) + offset, period);
    double sample;
    if (h > t) {
      sample = t / h * a;
    } else if (h + f > t) {
      sample = (1 - (t - h) / f) * (a + a) - a;
    } else {
      sample = ((t - h) - f) / h * a - a;
    }
    out.push_back(sample);
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::sawtooth(const Arguments& args) { return makePeriodic(args, "sawtooth", 1.0); }

Signal WaveformGenerator::triangle(const Arguments& args) { return makePeriodic(args, "triangle", 0.5); }

Signal WaveformGenerator::sinc(const Arguments& args) {
  const std::string function = "sinc";
  detail::requireCount(function, args.size(), 3, 3, 4);
  const Leading leading = readLeading(*this, args, function);
  const size_t at = leading.next;
  const uint32_t position = toUintArg(args[at], label(at + 1, "position"), static_cast<int32_t>(at + 1), function);
  const double beta = toDoubleArg(args[at + 1], label(at + 2, "beta"), function);
  const uint32_t n = leading.length;
  if (position > n) {
    warn(ErrorMessages::format(92, label(at + 1, "position"), function));
  }
  if (beta == 0.0) {
    throw WaveformGeneratorValueException(ErrorMessages::format(95, label(at + 2, "beta"), function),
                                          static_cast<int64_t>(at + 2));
  }
  const double b = (beta + beta) * pi;
  const double nd = n;
  std::vector<double> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (i == position) {
      out.push_back(leading.amplitude);
      continue;
    }
    const double x = (static_cast<double>(i) - static_cast<double>(position)) * b / nd;
    out.push_back(std::sin(x) / x * leading.amplitude);
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::pulse(const Arguments& args, const std::string& function, bool derivative) {
  detail::requireCount(function, args.size(), 3, 3, 4);
  const Leading leading = readLeading(*this, args, function);
  const size_t at = leading.next;
  const double mu = toDoubleArg(args[at], label(at + 1, "position"), function);
  const double sigma = toDoubleArg(args[at + 1], label(at + 2, "sigma"), function);
  const uint32_t n = leading.length;
  // A centre beyond the 64-bit range (or not a number) lies beyond any length; casting it
  // would be undefined.
  const bool beyond = !(std::fabs(mu) < 9223372036854775808.0) ||
                      static_cast<uint32_t>(static_cast<int64_t>(mu)) > n;
  if (beyond) {
    warn(ErrorMessages::format(92, label(at + 1, "position"), function));
  }
  if (sigma == 0.0) {
    throw WaveformGeneratorException(
        ErrorMessages::format(95, args.size() == 3 ? "3 (sigma)" : "4 (sigma)", function));
  }
  const double a = leading.amplitude;
  std::vector<double> out;
  out.reserve(n);
  if (!derivative) {
    const double d = sigma * sigma + sigma * sigma;
    for (uint32_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) - mu;
      out.push_back(std::exp((-t) * t / d) * a);
    }
    return detail::oneChannel(std::move(out));
  }
  const double c = 0.6065306597126334 / sigma;
  const double a2 = a / c;
  const double s = sigma * sigma;
  const double d = s + s;
  for (uint32_t i = 0; i < n; ++i) {
    const double x = mu - static_cast<double>(i);
    out.push_back(std::exp((-x) * x / d) * ((x / s) * a2));
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::gauss(const Arguments& args) { return pulse(args, "gauss", false); }

Signal WaveformGenerator::drag(const Arguments& args) { return pulse(args, "drag", true); }

Signal WaveformGenerator::ramp(const Arguments& args) {
  const std::string function = "ramp";
  detail::requireCount(function, args.size(), 3, 3, 3);
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  const double start = toDoubleArg(args[1], "2 (start level)", function);
  const double end = toDoubleArg(args[2], "3 (end level)", function);
  if (start > 1.0 || start < -1.0) {
    throw WaveformGeneratorValueException(ErrorMessages::format(84, "2", function), 2);
  }
  if (end > 1.0 || end < -1.0) {
    throw WaveformGeneratorValueException(ErrorMessages::format(84, "3", function), 3);
  }
  std::vector<double> out;
  out.reserve(n);
  if (n == 1) {
    out.push_back(end);
    return detail::oneChannel(std::move(out));
  }
  const double d = end - start;
  const double steps = static_cast<double>(n - 1);
  for (uint32_t i = 0; i < n; ++i) {
    out.push_back(static_cast<double>(i) * d / steps + start);
  }
  return detail::oneChannel(std::move(out));
}

}  // namespace quvane::kadrel
