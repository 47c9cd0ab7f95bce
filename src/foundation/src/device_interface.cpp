#include "quvane/foundation/device_interface.hpp"

#include <algorithm>
#include <map>

#include "quvane/foundation/text.hpp"

namespace quvane {
namespace {

char toLowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto ca = static_cast<unsigned char>(toLowerAscii(a[i]));
      const auto cb = static_cast<unsigned char>(toLowerAscii(b[i]));
      if (ca != cb) {
        return ca < cb;
      }
    }
    return a.size() < b.size();
  }
};

}  // namespace

DeviceInterface toDeviceInterface(const std::string& text) {
  if (text.empty()) {
    return DeviceInterface(DeviceInterface::none);
  }
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isAsciiSpace(text[begin])) {
    ++begin;
  }
  while (end > begin && isAsciiSpace(text[end - 1])) {
    --end;
  }
  static const std::map<std::string, uint32_t, CaseInsensitiveLess> names{
      {"none", DeviceInterface::none},
      {"USB", DeviceInterface::usb},
      {"1GbE", DeviceInterface::gbe},
      {"PCIe", DeviceInterface::pcie},
  };
  const auto it = names.find(text.substr(begin, end - begin));
  return DeviceInterface(it == names.end() ? DeviceInterface::unknown : it->second);
}

std::string toString(DeviceInterface deviceInterface) {
  const uint32_t flags = deviceInterface.flags();
  if (flags == DeviceInterface::none) {
    return "none";
  }
  std::string text;
  const auto add = [&text](const char* name) {
    if (!text.empty()) {
      text += ',';
    }
    text += name;
  };
  if ((flags & DeviceInterface::usb) != 0) {
    add("USB");
  }
  if ((flags & DeviceInterface::gbe) != 0) {
    add("1GbE");
  }
  if ((flags & DeviceInterface::pcie) != 0) {
    add("PCIe");
  }
  if ((flags & ~(DeviceInterface::usb | DeviceInterface::gbe | DeviceInterface::pcie)) != 0) {
    add("unknown");
  }
  return text;
}

}  // namespace quvane
