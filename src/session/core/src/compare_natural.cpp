#include "quvane/session/compare_natural.hpp"

#include <cstddef>

#include "quvane/foundation/text.hpp"

namespace quvane {
namespace {

/// Compares the digit runs that start at `i` and `j` by value and moves both past their runs.
int compareNumberRuns(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j) noexcept {
  while (i < a.size() && a[i] == '0') ++i;
  while (j < b.size() && b[j] == '0') ++j;
  const std::size_t startA = i;
  const std::size_t startB = j;
  while (i < a.size() && isAsciiDigit(a[i])) ++i;
  while (j < b.size() && isAsciiDigit(b[j])) ++j;
  const std::size_t lengthA = i - startA;
  const std::size_t lengthB = j - startB;
  if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
  return a.substr(startA, lengthA).compare(b.substr(startB, lengthB));
}

}  // namespace

bool compareNatural(std::string_view a, std::string_view b) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digitA = isAsciiDigit(a[i]);
    const bool digitB = isAsciiDigit(b[j]);
    if (digitA && digitB) {
      const int order = compareNumberRuns(a, i, b, j);
      if (order != 0) return order < 0;
      continue;
    }
    if (digitA != digitB) return digitA;
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return i == a.size() && j < b.size();
}

}  // namespace quvane
