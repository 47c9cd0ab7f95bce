#pragma once

// SI prefixes for values shown with a unit, and numbers formatted into a fixed-width table
// column. Texts write characters outside ASCII as numeric character references ("&#956;").

#include <cstdint>
#include <string>
#include <utility>

namespace quvane {

struct SiPrefix {
  /// A letter prefix, an exponent text such as "e-3" (for units with a power), or empty.
  std::string prefix;
  /// The value is multiplied by it to be shown with the prefix.
  double factor = 1.0;
};

/// True when the unit holds "&#178;", "&#179;" or "^": a prefix letter would be ambiguous there.
bool isPowerUnit(const std::string& unit);

/// The prefix from the decimal exponent of |value| truncated toward zero; empty with factor 1
/// for zero, subnormal, NaN and infinite values. There is no prefix for 10^18 (1e18 is 1000 P).
SiPrefix determineSiPrefix(double value, const std::string& unit);

/// (number text, prefix for the unit). The unit "Hz" always takes 12 decimals. Without SI
/// prefixes the prefix is empty and very small or large magnitudes take a 14-character
/// exponent form; every number text has at most 27 characters.
std::pair<std::string, std::string> formatTableValue(bool useSiPrefix, const std::string& unit, int32_t precision,
                                                     double value);

}  // namespace quvane
