#pragma once

// Instrument families as bit flags, with their names.

#include <cstdint>
#include <string>
#include <vector>

namespace quvane {

/// Instrument family as one bit each, so that a set of families is the OR of their flags.
enum class DeviceFamily : uint32_t {
  None = 0,
  Brixo = 1,
  Catrel = 2,
  Dornik = 4,
  Evrano = 8,
  Fenvik = 16,
  Ulvard = 32,
  Zarizu = 64,  // mock hardware
  FenvikAcc = 128,
  Gostel = 256,
  Unknown = 512,  // a type text that names no family
};

constexpr DeviceFamily operator|(DeviceFamily a, DeviceFamily b) noexcept {
  return static_cast<DeviceFamily>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr DeviceFamily operator&(DeviceFamily a, DeviceFamily b) noexcept {
  return static_cast<DeviceFamily>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

/// The family of a device type text ("DORNIKLI") or of a family name; exact and case-sensitive.
DeviceFamily toDeviceFamily(const std::string& text);
/// The family's name; "" for no family and "unknown" for anything that is not a single known flag.
std::string toString(DeviceFamily family);
std::vector<std::string> familyNames(const std::vector<DeviceFamily>& families);

// Serial-number ranges of the families (bounds inclusive).
bool isBrixoSerialNumber(uint32_t number) noexcept;
bool isCatrelSerialNumber(uint32_t number) noexcept;
bool isDornikSerialNumber(uint32_t number) noexcept;
bool isEvranoSerialNumber(uint32_t number) noexcept;
bool isUlvardSerialNumber(uint32_t number) noexcept;
bool isFenvikSerialNumber(uint32_t number) noexcept;
bool isFenvikAccSerialNumber(uint32_t number) noexcept;
bool isGostelSerialNumber(uint32_t number) noexcept;

}  // namespace quvane
