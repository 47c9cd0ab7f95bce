#include "literal_values.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace quvane::kadrel::detail {

// The written value, however large: where it meets a 32-bit word, the numbers that no word
// holds are told apart from the ones that are only bit patterns.
double decimalLiteral(const char* digits) {
  const char* end = digits;
  while (*end >= '0' && *end <= '9') ++end;
  return floatLiteral(digits, static_cast<size_t>(end - digits));
}

double hexLiteral(const char* digits) {
  double value = 0.0;
  for (const char* p = digits;; ++p) {
    int digit = 0;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else {
      break;
    }
    value = value * 16.0 + digit;
  }
  return value;
}

double binaryLiteral(const char* digits) {
  uint64_t value = 0;
  int significant = 0;
  for (const char* p = digits; *p == '0' || *p == '1'; ++p) {
    if (significant > 0 || *p == '1') {
      ++significant;
    }
    if (significant > 64) {
      throw std::out_of_range("binary literal 0b" + std::string(digits) + " needs more than 64 bits");
    }
    value = (value << 1U) | static_cast<uint64_t>(*p - '0');
  }
  return static_cast<double>(value);
}

double floatLiteral(const char* text, size_t length) {
  double value = 0.0;
  const auto result = std::from_chars(text, text + length, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as the C library's strtod gives them.
    return std::strtod(std::string(text, length).c_str(), nullptr);
  }
  return value;
}

void scannerFailed(const char* step) {
  std::fprintf(stderr, "Kadrel scanner failed: %s\n", step);
  throw std::bad_alloc();
}

}  // namespace quvane::kadrel::detail
