// Waveform functions of windows, the linear chirp, the root-raised-cosine pulse, explicit sample
// lists, the marker shift register and placeholders.

#include <cmath>

#include "function_support.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"

namespace quvane::kadrel {

using detail::label;
using detail::pi;
using detail::twoPi;

namespace {

// A one-sample window would divide 0 by 0: its span N - 1 is zero.
double windowSpan(uint32_t n, const std::string& function) {
  if (n == 1) {
    throw WaveformGeneratorValueException(
        "argument 1 (length) of " + function + " must not be 1: a window needs two samples to span", 1);
  }
  return static_cast<double>(n) - 1;
}

// Windows take (length[, amplitude], ...): the amplitude is present when the count reaches `full`.
double optionalAmplitude(const WaveformGenerator& generator, const std::vector<Value>& args, size_t full,
                         const std::string& function) {
  return args.size() == full ? generator.toAmplitudeArg(args[1], "2 (amplitude)", function) : 1.0;
}

}  // namespace

Signal WaveformGenerator::blackman(const Arguments& args) {
  const std::string function = "blackman";
  detail::requireCount(function, args.size(), 2, 2, 3);
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  const double amplitude = optionalAmplitude(*this, args, 3, function);
  const size_t at = args.size() - 1;
  const double alpha = toDoubleArg(args[at], label(at + 1, "alpha"), function);
  std::vector<double> out;
  out.reserve(n);
  if (n == 0) return detail::oneChannel(std::move(out));
  const double span = windowSpan(n, function);
  const double a0 = (1 - alpha) * 0.5;
  const double a2 = alpha * 0.5;
  for (uint32_t i = 0; i < n; ++i) {
    const double phi1 = (static_cast<double>(i) * twoPi) / span;
    const double phi2 = (static_cast<double>(i) * detail::fourPi) / span;
    out.push_back(((a0 - 0.5 * std::cos(phi1)) + a2 * std::cos(phi2)) * amplitude);
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::hamming(const Arguments& args) {
  const std::string function = "hamming";
  detail::requireCount(function, args.size(), 1, 1, 2);
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  const double amplitude = optionalAmplitude(*this, args, 2, function);
  std::vector<double> out;
  out.reserve(n);
  if (n == 0) return detail::oneChannel(std::move(out));
  const double span = windowSpan(n, function);
  for (uint32_t i = 0; i < n; ++i) {
    out.push_back((std::cos((static_cast<double>(i) * twoPi) / span) * (-0.45999999999999996) + 0.54) * amplitude);
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::hann(const Arguments& args) {
  const std::string function = "hann";
  detail::requireCount(function, args.size(), 1, 1, 2);
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  const double factor = optionalAmplitude(*this, args, 2, function) * 0.5;
  std::vector<double> out;
  out.reserve(n);
  if (n == 0) return detail::oneChannel(std::move(out));
  const double span = windowSpan(n, function);
  for (uint32_t i = 0; i < n; ++i) {
    out.push_back((1 - std::cos((static_cast<double>(i) * twoPi) / span)) * factor);
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::rect(const Arguments& args) {
  const std::string function = "rect";
  detail::requireCount(function, args.size(), 2, 2, 2);
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  const double value = toAmplitudeArg(args[1], "2 (value)", function);
  return detail::oneChannel(std::vector<double>(n, value));
}

Signal WaveformGenerator::chirp(const Arguments& args) {
  const std::string function = "chirp";
  if (args.size() < 3 || args.size() > 5) {
    throw WaveformGeneratorException(ErrorMessages::format(89, function, 3, 4, args.size()));
  }
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  double amplitude = 1.0;
  size_t at = 1;
  if (args.size() == 5) {
    amplitude = toAmplitudeArg(args[1], "2 (amplitude)", function);
    at = 2;
  }
  const double f1 = toDoubleArg(args[at], label(at + 1, "start frequency"), function);
  const double f2 = toDoubleArg(args[at + 1], label(at + 2, "stop frequency"), function);
  const double phase =
      args.size() > at + 2 ? toDoubleArg(args[at + 2], label(at + 3, "initial phase"), function) : 0.0;
  std::vector<double> out;
  out.reserve(uint64_t{n} + 15);  // room for the padding to whole blocks of 16
  if (n == 0) return detail::oneChannel(std::move(out));
  const double w0 = f1 * twoPi;
  const double w1 = (((f2 - f1) / static_cast<double>(n)) * twoPi) * 0.5;
  for (uint32_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    out.push_back(std::sin(x * x * w1 + (phase + x * w0)) * amplitude);
  }
  while (out.size() % 16 != 0) {
    out.push_back(0.0);
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::lfsrGaloisMarker(const Arguments& args) {
  const std::string function = "lfsrGaloisMarker";
  detail::requireCount(function, args.size(), 4, 4, 4);
  const uint32_t n = toLengthArg(args[0], "1 (samples)", 1, function);
  const uint32_t markerBit = toUintArg(args[1], "2 (markerBit)", 2, function);
  if (markerBit != 1 && markerBit != 2) {
    throw WaveformGeneratorException(ErrorMessages::format(97, markerBit, "2 (markerBit)"));
  }
  const uint32_t polynomial = toUintArg(args[2], "3 (polynomial)", 3, function);
  const uint32_t initial = toUintArg(args[3], "4 (initial)", 4, function);
  if (initial == 0) {
    throw WaveformGeneratorException(ErrorMessages::format(98, "4 (initial)"));
  }
  uint32_t r = initial;
  Signal out{uint64_t{n}};
  for (uint32_t i = 0; i < n; ++i) {
    const bool set = (r & 1U) != 0;
    out.push(set ? static_cast<uint8_t>(markerBit) : 0, 0.0);
    r = set ? (r >> 1) ^ polynomial : r >> 1;
  }
  return out;
}

Signal WaveformGenerator::rrc(const Arguments& args) {
  const std::string function = "rrc";
  detail::requireCount(function, args.size(), 3, 3, 5);
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  double amplitude = 1.0;
  size_t at = 1;
  if (args.size() >= 4) {
    amplitude = toAmplitudeArg(args[1], "2 (amplitude)", function);
    at = 2;
  }
  const double position = toDoubleArg(args[at], label(at + 1, "position"), function);
  const double beta = toDoubleArg(args[at + 1], label(at + 2, "beta"), function);
  const double width = args.size() == 5 ? toDoubleArg(args[4], "5 (width)", function) : 1.0;
  const double c = 4 * beta;
  const double tPlus = 1 / c;
  const double tMinus = -1 / c;
  const double edge = (std::sin(pi / c) * 1.6366197723675815 + std::cos(pi / c) * 0.3633802276324186) *
                      (beta / 1.4142135623730951);
  const double centre = c / pi + (1 - beta);
  // A position beyond the 64-bit range (or not a number) lies beyond any length.
  if (!(std::fabs(position) < 9223372036854775808.0) ||
      n < static_cast<uint32_t>(static_cast<int64_t>(position))) {
    warn(ErrorMessages::format(92, label(at + 1, "position"), function));
  }
  std::vector<double> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    const double t = (static_cast<double>(i) - position) * width;
    double h;
    if (t == 0) {
      h = centre;
    } else if (t == tPlus || t == tMinus) {
      h = edge;
    } else {
      const double a = t * pi;
      const double b = t * c;
      h = (std::cos((beta + 1) * a) * b + std::sin((1 - beta) * a)) / ((1 - b * b) * a);
    }
    out.push_back(h * amplitude);
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::vect(const Arguments& args) {
  const std::string function = "vect";
  if (args.size() > 100) {
    warn(ErrorMessages::format(219, 100));
  }
  Signal out{uint64_t{args.size()}};
  for (size_t k = 0; k < args.size(); ++k) {
    out.push(0, toDoubleArg(args[k], label(k + 1, "amplitude"), function));
  }
  return out;
}

Signal WaveformGenerator::placeholder(const Arguments& args) {
  const std::string function = "placeholder";
  if (args.empty() || args.size() > 3) {
    throw WaveformGeneratorException(ErrorMessages::format(88, function, "1 to 3", args.size()));
  }
  const uint32_t n = toLengthArg(args[0], "1 (samples)", 1, function);
  const int32_t marker0 = args.size() > 1 ? toIntArg(args[1], "2 (marker0)", 2, function) : 0;
  const int32_t marker1 = args.size() > 2 ? toIntArg(args[2], "3 (marker1)", 3, function) : 0;
  const uint8_t bits = static_cast<uint8_t>((marker0 != 0 ? 1 : 0) | (marker1 != 0 ? 2 : 0));
  return Signal::makePlaceholder(n, {bits});
}

}  // namespace quvane::kadrel
