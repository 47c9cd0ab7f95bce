#pragma once

// Comparisons of floating-point values and the text clean-ups shared across the system.
// All text functions take any byte string; texts are UTF-8 where that matters.

#include <cstdint>
#include <string>
#include <string_view>

namespace quvane {

/// Exact equality; NaN equals nothing.
bool floatEqual(float a, float b);
bool floatEqual(double a, double b);

/// True when a and b are at most one machine epsilon apart relative to each other (zeros and
/// subnormals count as the smallest normal value); NaN is never almost equal.
bool almostEqual(double a, double b);

/// A copy with the ASCII capitals in lower case; other bytes are kept.
std::string lowerAscii(std::string_view text);

/// ASCII white space, whatever the locale: bytes of 0x80 and above never are.
bool isAsciiSpace(char c) noexcept;

/// One of '0' to '9', whatever the locale.
bool isAsciiDigit(char c) noexcept;

/// A number as a default stream writes it (six significant digits), for messages and logs.
std::string numberText(double value);

/// The text, or an empty one for a null pointer.
std::string stringFromNullable(const char* text);

/// The name shown in messages about a value of an unexpected type.
template <typename T>
std::string typeName();
template <>
std::string typeName<int64_t>();

/// Appends the UTF-8 bytes of a code point; the code point is not checked.
void appendUtf8(uint32_t codePoint, std::string& text);

/// Shortens the text in place to at most `maxBytes` bytes without leaving a partial
/// multi-byte sequence at the end.
void truncateUtf8(std::string& text, size_t maxBytes);

/// The most bytes of a user's text (a path, a name, a value) that a message quotes.
inline constexpr size_t maxQuotedBytes = 200;

/// The text as a message quotes it: whole when it has at most `maxBytes` bytes, else its first
/// bytes (whole UTF-8 characters) followed by "... (N bytes)" with its full length. A message
/// that quotes what a user passed stays short whatever was passed.
std::string quotedExcerpt(std::string_view text, size_t maxBytes = maxQuotedBytes);

/// Removes path separators and parent references in place, so that the result names one
/// entry of a folder.
void sanitizeFileName(std::string& name);

/// Escapes "&" (unless it begins an entity or a numeric reference), "<" and ">" in place.
void escapeXml(std::string& text);

/// Replaces numeric character references by their UTF-8 text, in place.
void decodeNumericEntities(std::string& text);

/// A copy with the HTML entities of unit and description texts written in plain text.
std::string unescapeUnitText(const std::string& text);

/// Always false: device discovery is switched off in this build.
bool isDeviceDiscoveryEnabled();

}  // namespace quvane
