#pragma once

// Counting a part of a text (a log, a listing) that a test expects a given number of times.

#include <cstddef>
#include <string>

namespace quvane::test {

/// How often `part` occurs in `text`, overlapping occurrences included.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace quvane::test
