#include "quvane/foundation/device_family.hpp"

#include <map>

namespace quvane {

DeviceFamily toDeviceFamily(const std::string& text) {
  if (text.empty() || text == "none") {
    return DeviceFamily::None;
  }
  if (text == "DEFAULT") {
    return DeviceFamily::Brixo;
  }
  // The accessories share the FENVIK prefix; only these exact texts name them.
  if (text == "FENVIKACC" || text == "FENVIKPPC2" || text == "FENVIKPPC4") {
    return DeviceFamily::FenvikAcc;
  }
  static const std::map<std::string, DeviceFamily> prefixes{
      {"BRIXO", DeviceFamily::Brixo},   {"CATREL", DeviceFamily::Catrel}, {"DORNIK", DeviceFamily::Dornik},
      {"EVRANO", DeviceFamily::Evrano}, {"FENVIK", DeviceFamily::Fenvik}, {"ULVARD", DeviceFamily::Ulvard},
      {"ZARIZU", DeviceFamily::Zarizu}, {"GOSTEL", DeviceFamily::Gostel},
  };
  // No name is a prefix of another, so the greatest name not above the text is the only candidate.
  auto it = prefixes.upper_bound(text);
  if (it == prefixes.begin()) {
    return DeviceFamily::Unknown;
  }
  --it;
  if (text.compare(0, it->first.size(), it->first) == 0) {
    return it->second;
  }
  return DeviceFamily::Unknown;
}

std::string toString(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::None: return "";
    case DeviceFamily::Brixo: return "BRIXO";
    case DeviceFamily::Catrel: return "CATREL";
    case DeviceFamily::Dornik: return "DORNIK";
    case DeviceFamily::Evrano: return "EVRANO";
    case DeviceFamily::Fenvik: return "FENVIK";
    case DeviceFamily::Ulvard: return "ULVARD";
    case DeviceFamily::Zarizu: return "ZARIZU";
    case DeviceFamily::FenvikAcc: return "FENVIKACC";
    case DeviceFamily::Gostel: return "GOSTEL";
    case DeviceFamily::Unknown: break;
  }
  return "unknown";
}

std::vector<std::string> familyNames(const std::vector<DeviceFamily>& families) {
  std::vector<std::string> names;
  names.reserve(families.size());
  for (const DeviceFamily family : families) {
    names.push_back(toString(family));
  }
  return names;
}

namespace {
constexpr bool inRange(uint32_t number, uint32_t first, uint32_t last) noexcept {
  return number >= first && number <= last;
}
}  // namespace

bool isBrixoSerialNumber(uint32_t number) noexcept {
  return inRange(number, 0, 1999) || inRange(number, 18000, 19999);
}
bool isCatrelSerialNumber(uint32_t number) noexcept {
  return inRange(number, 2000, 2999) || inRange(number, 20000, 21999);
}
bool isDornikSerialNumber(uint32_t number) noexcept { return inRange(number, 3000, 7999); }
bool isEvranoSerialNumber(uint32_t number) noexcept { return inRange(number, 8000, 9999); }
bool isUlvardSerialNumber(uint32_t number) noexcept { return inRange(number, 10000, 11999); }
bool isFenvikSerialNumber(uint32_t number) noexcept { return inRange(number, 12000, 13999); }
bool isFenvikAccSerialNumber(uint32_t number) noexcept { return inRange(number, 16000, 17999); }
bool isGostelSerialNumber(uint32_t number) noexcept { return inRange(number, 22000, 23999); }

}  // namespace quvane
