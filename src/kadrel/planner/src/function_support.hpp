#pragma once

// What every waveform function shares: argument labels, the count checks, and the constants
// whose exact doubles decide the samples.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/generator_exception_stub.hpp"
#include "quvane/kadrel_waves/signal.hpp"

namespace quvane::kadrel::detail {

inline constexpr double pi = 3.141592653589793;
inline constexpr double twoPi = 6.283185307179586;
inline constexpr double fourPi = 12.566370614359172;

/// "3 (phase offset)": the argument's position as written, then its meaning.
inline std::string label(std::size_t position, const char* meaning) {
  return std::to_string(position) + " (" + meaning + ")";
}

/// Message 88 unless the count is one of the accepted ones; `expected` fills the message.
inline void requireCount(const std::string& function, std::size_t given, std::size_t expected,
                         std::size_t low, std::size_t high) {
  if (given < low || given > high) {
    throw WaveformGeneratorException(ErrorMessages::format(88, function, expected, given));
  }
}

inline void requireAtLeast(const std::string& function, std::size_t given, std::size_t least) {
  if (given < least) {
    throw WaveformGeneratorException(ErrorMessages::format(58, function, least, given));
  }
}

/// One channel of finished samples with marker bytes 0: what pushing each sample gives, without
/// the per-sample bookkeeping.
inline Signal oneChannel(std::vector<double> samples) {
  Signal out(samples.size());
  out.markers.assign(samples.size(), 0);
  out.samples = std::move(samples);
  return out;
}

/// The text of a waveform argument that holds no data where data is needed.
inline std::string holdsNoData(const std::string& function, const std::string& name) {
  return "function '" + function + "': waveform '" + name + "' holds no data";
}

}  // namespace quvane::kadrel::detail
