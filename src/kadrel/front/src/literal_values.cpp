#include "literal_values.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

namespace quvane::kadrel::detail {

// Unsigned arithmetic wraps, so the low 32 bits survive however long the literal is.
double decimalLiteral(const char* digits) {
  uint32_t value = 0;
  for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10U + static_cast<uint32_t>(*p - '0');
  }
  return static_cast<double>(static_cast<int32_t>(value));
}

double hexLiteral(const char* digits) {
  uint32_t value = 0;
  for (const char* p = digits;; ++p) {
    uint32_t digit = 0;
    if (*p >= '0' && *p <= '9') {
      digit = static_cast<uint32_t>(*p - '0');
    } else if (*p >= 'a' && *p <= 'f') {
      digit = static_cast<uint32_t>(*p - 'a' + 10);
    } else if (*p >= 'A' && *p <= 'F') {
      digit = static_cast<uint32_t>(*p - 'A' + 10);
    } else {
      break;
    }
    value = (value << 4U) | digit;
  }
  return static_cast<double>(value);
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
