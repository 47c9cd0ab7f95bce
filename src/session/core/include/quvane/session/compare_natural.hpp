#pragma once

// Natural ordering of texts, in which dev2 comes before dev10.

#include <string_view>

namespace quvane {

/// Orders texts as people read them: runs of decimal digits compare by their numeric value, other
/// characters byte by byte; a digit sorts before a non-digit at the same place and a text that
/// ends first sorts first. So dev2 comes before dev10, and a01 and a1 are the same name.
/// True when `a` sorts before `b`.
bool compareNatural(std::string_view a, std::string_view b) noexcept;

/// `compareNatural` as the ordering of a map or a sort.
struct NaturalLess {
  bool operator()(std::string_view a, std::string_view b) const noexcept { return compareNatural(a, b); }
};

}  // namespace quvane
