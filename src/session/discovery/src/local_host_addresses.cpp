#include "quvane/discovery/local_host_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <boost/system/system_error.hpp>
#include <boost/throw_exception.hpp>

namespace quvane {
namespace {

std::string numericText(const sockaddr* address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  const void* raw = address->sa_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  if (inet_ntop(address->sa_family, raw, text.data(), text.size()) == nullptr) {
    return {};
  }
  return text.data();
}

std::string resolvedName(const sockaddr* address) {
  std::array<char, NI_MAXHOST> name{};
  const socklen_t length = address->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (getnameinfo(address, length, name.data(), name.size(), nullptr, 0, NI_NAMEREQD) != 0) {
    return {};
  }
  return name.data();
}

}  // namespace

std::vector<std::pair<uint32_t, std::string>> getLocalHostAddresses(uint32_t kindMask, uint32_t options) {
  std::vector<std::pair<uint32_t, std::string>> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return result;
  }
  const auto add = [&](uint32_t kind, std::string text) {
    if ((kind & kindMask) != 0 && !text.empty()) {
      result.emplace_back(kind, std::move(text));
    }
  };
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* address = entry->ifa_addr;
    if (address == nullptr) {
      continue;
    }
    const bool ipv4 = address->sa_family == AF_INET;
    const bool ipv6 = address->sa_family == AF_INET6 && (options & LocalAddressOption::includeIpv6) != 0;
    if (!ipv4 && !ipv6) {
      continue;
    }
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0 && (options & LocalAddressOption::includeLoopback) == 0) {
      continue;
    }
    add(ipv4 ? LocalAddressKind::ipv4 : LocalAddressKind::ipv6, numericText(address));
    if ((options & LocalAddressOption::resolvedNames) != 0) {
      add(LocalAddressKind::resolvedName, resolvedName(address));
    }
  }
  freeifaddrs(list);
  if ((options & LocalAddressOption::localName) != 0) {
    add(LocalAddressKind::localName, getHostName() + ".local");
  }
  std::sort(result.begin(), result.end());
  return result;
}

std::string getHostName() {
  std::array<char, 1025> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) {
    boost::throw_exception(
        boost::system::system_error(errno, boost::system::system_category(), "gethostname"));
  }
  return name.data();
}

}  // namespace quvane
