#include "register_words.hpp"

#include <cmath>
#include <limits>

namespace quvane::kadrel {

namespace {

// One full turn of phase in the phase register's units, per degree.
constexpr float kPhaseUnitsPerDegree = 23301.689453125F;
constexpr std::int32_t kPhaseHalfTurn = 0x400000;
constexpr std::uint32_t kPhaseSignBits = 0xffc00000U;

}  // namespace

std::int32_t phaseWord(double degrees) {
  const float scaled = static_cast<float>(degrees) * kPhaseUnitsPerDegree;
  const auto n = static_cast<std::int32_t>(std::lround(scaled));
  if (n == kPhaseHalfTurn) return n;
  const auto bits = static_cast<std::uint32_t>(n);
  return static_cast<std::int32_t>((bits & kPhaseHalfTurn) != 0 ? bits | kPhaseSignBits : bits & ~kPhaseSignBits);
}

std::int64_t truncateToInt64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::int64_t frequencyWord(double hz, double sampleRate) { return truncateToInt64(hz * 0x1p48 / sampleRate); }

}  // namespace quvane::kadrel
