#include "quvane/module_support/value_formatting.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "quvane/command_log/log_formatter.hpp"

namespace quvane {

namespace {

struct PrefixRow {
  int exponent;
  const char* letter;
  const char* power;
  double factor;
};

constexpr std::array<PrefixRow, 7> kLarge = {{
    {24, "Y", "e24", 1e-24},
    {21, "Z", "e21", 1e-21},
    {15, "P", "e15", 1e-15},
    {12, "T", "e12", 1e-12},
    {9, "G", "e9", 1e-9},
    {6, "M", "e6", 1e-6},
    {3, "k", "e3", 1e-3},
}};

constexpr std::array<PrefixRow, 7> kSmall = {{
    {-2, "m", "e-3", 1e3},
    {-5, "&#956;", "e-6", 1e6},
    {-8, "n", "e-9", 1e9},
    {-11, "p", "e-12", 1e12},
    {-14, "f", "e-15", 1e15},
    {-17, "a", "e-18", 1e18},
    {-20, "z", "e-21", 1e21},
}};

constexpr PrefixRow kSmallest = {std::numeric_limits<int>::min(), "y", "e-24", 1e24};

SiPrefix fromRow(const PrefixRow& row, bool powerUnit) { return {powerUnit ? row.power : row.letter, row.factor}; }

}  // namespace

bool isPowerUnit(const std::string& unit) {
  return unit.find("&#178;") != std::string::npos || unit.find("&#179;") != std::string::npos ||
         unit.find('^') != std::string::npos;
}

SiPrefix determineSiPrefix(double value, const std::string& unit) {
  const bool powerUnit = isPowerUnit(unit);
  const double magnitude = std::fabs(value);
  // The comparison also fails for NaN.
  if (!(magnitude >= std::numeric_limits<double>::min()) || std::isinf(magnitude)) {
    return {};
  }
  const int e = static_cast<int>(std::trunc(std::log10(magnitude)));
  for (const auto& row : kLarge) {
    if (e >= row.exponent) {
      return fromRow(row, powerUnit);
    }
  }
  if (magnitude >= 1.0 && e >= 0) {
    return {};
  }
  for (const auto& row : kSmall) {
    if (e >= row.exponent) {
      return fromRow(row, powerUnit);
    }
  }
  return fromRow(kSmallest, powerUnit);
}

std::pair<std::string, std::string> formatTableValue(bool useSiPrefix, const std::string& unit, int32_t precision,
                                                     double value) {
  if (unit == "Hz") {
    precision = 12;
  }
  if (!useSiPrefix || std::isnan(value)) {
    return {detail::formatTableNumber(value, precision), {}};
  }
  SiPrefix si = determineSiPrefix(value, unit);
  // A 28-byte buffer keeps every number text within 27 characters.
  char buffer[28];
  std::snprintf(buffer, sizeof buffer, "% 14.*f", precision, value * si.factor);
  return {buffer, std::move(si.prefix)};
}

}  // namespace quvane
