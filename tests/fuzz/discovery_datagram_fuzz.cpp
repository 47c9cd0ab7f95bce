// Feeds arbitrary datagrams to the discovery answer reader, as a socket hands them over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quvane/discovery/discovery_message.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isNone(const std::string& text) {
  return text.size() == 4 && lower(text[0]) == 'n' && lower(text[1]) == 'o' && lower(text[2]) == 'n' &&
         lower(text[3]) == 'e';
}

void checkDevice(const quvane::DiscoveryDeviceRecord& device) {
  for (const quvane::DeviceInterface deviceInterface : device.interfaces) {
    if (deviceInterface.flags() == quvane::DeviceInterface::none) {
      __builtin_trap();
    }
  }
  if (device.minServRev == 0 || device.status == "free" || isNone(device.owner)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quvane;
  // A socket reads at most one buffer of a datagram.
  const std::string_view text(reinterpret_cast<const char*>(data),
                              size < discoveryDatagramSize ? size : discoveryDatagramSize);

  const std::string escaped = escapeNewlinesInQuotes(text);
  if (escaped.size() < text.size() || (text.find('"') == std::string_view::npos && escaped != text)) {
    __builtin_trap();
  }

  try {
    const DiscoveryMessage message = DiscoveryMessage::parse(text);
    for (const DiscoveryDeviceRecord& device : message.devices) {
      checkDevice(device);
    }
    for (const DiscoveryServerRecord& server : message.servers) {
      for (const DiscoveryDeviceRecord& device : server.devices) {
        checkDevice(device);
      }
      if (server.isDataServer() && server.type.size() != 10) {
        __builtin_trap();
      }
    }
    (void)DiscoveryMessage::serialize(message);
  } catch (const QVException&) {
    // not a JSON object: the pass logs and skips it
  }
  return 0;
}
