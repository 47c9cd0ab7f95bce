#include "register_map_mode.hpp"

#include <charconv>
#include <cstdio>
#include <exception>

#include "quvane/kadrel_builtins/node_register_maps.hpp"

namespace kadrelc {

int dumpRegisterMap(const std::string& deviceType, std::ostream& out, std::ostream& err) {
  int type = 0;
  const char* end = deviceType.data() + deviceType.size();
  const auto [ptr, ec] = std::from_chars(deviceType.data(), end, type);
  if (ec != std::errc() || ptr != end) {
    err << "kadrelc: not a device type: " << deviceType << "\n";
    return 2;
  }
  quvane::kadrel::NodeRegisterMap map;
  try {
    map = quvane::kadrel::buildNodeRegisterMap(type);
  } catch (const std::exception& e) {
    err << "kadrelc: " << e.what() << "\n";
    return 1;
  }
  out << "key,address,kind,direct,directTarget\n";
  char hex[2][16];
  for (const auto& [key, reg] : map) {
    std::snprintf(hex[0], sizeof hex[0], "0x%x", static_cast<unsigned>(reg.address));
    std::snprintf(hex[1], sizeof hex[1], "0x%x", static_cast<unsigned>(reg.directTarget));
    const auto name = quvane::kadrel::registerKindName(reg.kind);
    out << key << ',' << hex[0] << ',';
    if (name.empty()) {
      out << static_cast<std::uint32_t>(reg.kind);
    } else {
      out << name;
    }
    out << ',' << (reg.direct ? 1 : 0) << ',' << hex[1] << '\n';
  }
  return 0;
}

}  // namespace kadrelc
