#pragma once

// Filling the placeholders of the text templates of the result-file writers: printf-style
// values under the classic C formats, and the local calendar time their date fields show.

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace quvane {

/// Every occurrence of `placeholder`, left to right; text put in is not searched again by this
/// call, only by later ones.
void replacePlaceholder(std::string& text, std::string_view placeholder, std::string_view value);

/// printf of one value (the formats the templates use: "%d", "%02d", "%e", "%E", "%s", ...).
template <typename V>
std::string formatValue(const char* format, V value) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

/// The local calendar time of `seconds` since 1970-01-01 UTC; std::runtime_error "could not
/// convert calendar time to local time" when the system cannot give it.
std::tm localCalendarTime(std::time_t seconds);

/// Fills "${year}" ("%d"), "${month}", "${day}", "${hours}", "${minutes}" and "${seconds}" ("%02d"),
/// in this order.
void replaceDateAndTime(std::string& text, const std::tm& local);

/// English month abbreviation of a month 1 to 12 ("Jan" ... "Dec"); empty outside.
std::string_view monthAbbreviation(int month) noexcept;

}  // namespace quvane
