#pragma once
// Numeric literal values as written; a 32-bit word is made of them where one is needed.
#include <cstddef>

namespace quvane::kadrel::detail {

double decimalLiteral(const char* digits);
double hexLiteral(const char* digits);
/// Throws std::out_of_range when the value needs more than 64 bits.
double binaryLiteral(const char* digits);
double floatLiteral(const char* text, size_t length);
/// Throws std::bad_alloc: the scanner's own allocation failed.
[[noreturn]] void scannerFailed(const char* step);

}  // namespace quvane::kadrel::detail
