#pragma once

// The physical interfaces between a data server and an instrument, as bit flags with their names.

#include <cstdint>
#include <string>

namespace quvane {

/// The physical interfaces over which a data server reaches an instrument, as bit flags.
class DeviceInterface {
 public:
  static constexpr uint32_t none = 0;
  static constexpr uint32_t usb = 1;
  static constexpr uint32_t gbe = 2;
  static constexpr uint32_t pcie = 8;
  static constexpr uint32_t unknown = 16;  // a text that names no interface

  constexpr DeviceInterface() noexcept = default;
  constexpr explicit DeviceInterface(uint32_t flags) noexcept : flags_(flags) {}

  constexpr uint32_t flags() const noexcept { return flags_; }
  constexpr bool operator==(const DeviceInterface& other) const noexcept = default;

 private:
  uint32_t flags_ = none;
};

/// One interface name ("USB", "1GbE", "PCIe", "none"), trimmed and compared ignoring case;
/// an empty text gives none and any other text unknown.
DeviceInterface toDeviceInterface(const std::string& text);
/// The names of the set flags joined by ","; "none" without flags.
std::string toString(DeviceInterface deviceInterface);

}  // namespace quvane
