#pragma once

// An instrument's serial ("DEV" and its number).

#include <cstdint>
#include <string>

namespace quvane {

/// An instrument's serial, "DEV" followed by its number.
class DeviceSerial {
 public:
  /// Accepts "DEV1234" with the prefix in any case, or the digits alone. Raises QVException for
  /// a malformed text and boost::bad_lexical_cast for a number above 32 bits.
  explicit DeviceSerial(const std::string& text);

  /// The serial of the first component of a node path such as "/dev1234/demods/0".
  static DeviceSerial fromPath(const std::string& path);

  uint32_t number() const noexcept { return number_; }
  /// "DEV" followed by the number without leading zeros.
  std::string toString() const { return text_; }
  /// The form that node paths use, "dev1234".
  std::string toLowerString() const;

  bool operator==(const DeviceSerial& other) const noexcept { return number_ == other.number_; }
  bool operator<(const DeviceSerial& other) const noexcept { return number_ < other.number_; }

 private:
  uint32_t number_;
  // Made when the serial is made, so that threads sharing one serial never write to it.
  std::string text_;
};

}  // namespace quvane
