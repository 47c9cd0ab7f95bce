#include "quvane/foundation/device_serial.hpp"

#include <charconv>
#include <typeinfo>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

// Only the ASCII digits count: a locale must not turn other bytes into digits.
bool isDecimalDigit(char c) noexcept { return c >= '0' && c <= '9'; }

char toUpperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

uint32_t checkNumbersOnlySerial(const std::string& text) {
  if (text.empty()) {
    QV_THROW(QVException("Empty device serial supplied."));
  }
  for (const char c : text) {
    if (!isDecimalDigit(c)) {
      QV_THROW(QVException("Invalid device serial supplied ('" + text + "')."));
    }
  }
  uint32_t number = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    // Too large for 32 bits: a conversion error, deliberately not a QVException.
    boost::throw_exception(boost::bad_lexical_cast(typeid(std::string), typeid(uint32_t)));
  }
  return number;
}

uint32_t extractFromDevPlusNumbers(const std::string& text) {
  static constexpr char prefix[] = "DEV";
  if (text.size() < 3 || toUpperAscii(text[0]) != prefix[0] || toUpperAscii(text[1]) != prefix[1] ||
      toUpperAscii(text[2]) != prefix[2]) {
    return checkNumbersOnlySerial(text);
  }
  try {
    return checkNumbersOnlySerial(text.substr(3));
  } catch (const QVException&) {
    QV_THROW(QVException("Invalid device serial supplied ('" + text + "')."));
  }
}

}  // namespace

DeviceSerial::DeviceSerial(const std::string& text)
    : number_(extractFromDevPlusNumbers(text)), text_("DEV" + std::to_string(number_)) {}

DeviceSerial DeviceSerial::fromPath(const std::string& path) {
  const auto begin = path.find_first_not_of('/');
  if (begin == std::string::npos) {
    QV_THROW(QVException("Can't extract device serial from path " + path));
  }
  const auto end = path.find('/', begin);
  return DeviceSerial(path.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

std::string DeviceSerial::toLowerString() const { return "dev" + std::to_string(number_); }

}  // namespace quvane
