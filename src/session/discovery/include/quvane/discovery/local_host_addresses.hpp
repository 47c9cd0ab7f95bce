#pragma once

// The local host as discovery sees it: its interface addresses and its name.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quvane {

/// Kinds of the entries of getLocalHostAddresses.
struct LocalAddressKind {
  static constexpr uint32_t ipv4 = 1;
  static constexpr uint32_t ipv6 = 2;
  static constexpr uint32_t resolvedName = 4;
  static constexpr uint32_t localName = 8;
};

/// Options of getLocalHostAddresses.
struct LocalAddressOption {
  static constexpr uint32_t numeric = 1;
  static constexpr uint32_t includeIpv6 = 2;
  static constexpr uint32_t resolvedNames = 4;
  static constexpr uint32_t localName = 8;
  static constexpr uint32_t includeLoopback = 16;
};

/// The addresses of the local interfaces as (kind, text), sorted by kind, then text, keeping the
/// kinds in `kindMask`: IPv4 only unless `includeIpv6`, no loopback interface unless
/// `includeLoopback`, addresses as numeric text. Empty when the interface list cannot be read.
std::vector<std::pair<uint32_t, std::string>> getLocalHostAddresses(uint32_t kindMask, uint32_t options);

/// The local host name; raises boost::system::system_error when it cannot be read.
std::string getHostName();

}  // namespace quvane
