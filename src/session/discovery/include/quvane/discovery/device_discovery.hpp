#pragma once

// One discovery pass: a request from every local IPv4 address to every discovery port, then the
// answers of the data servers that heard it. The pass runs on the caller's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quvane/discovery/discovery_message.hpp"

namespace quvane {

/// Local addresses as (kind, numeric text), sorted by kind, then text.
using LocalAddressList = std::vector<std::pair<uint32_t, std::string>>;
/// Where a pass takes its local addresses from: (address-kind mask, options) to the list.
using LocalAddressSource = std::function<LocalAddressList(uint32_t kindMask, uint32_t options)>;

class DeviceDiscovery {
 public:
  /// Options of the local address enumeration: numeric texts, loopback interfaces included,
  /// IPv4 only.
  static constexpr uint32_t localAddressOptions = 17;

  /// Reads the host name and opens the random device; the pass asks the system for its
  /// local addresses.
  DeviceDiscovery(int32_t addressKindMask, std::vector<uint16_t> ports, unsigned multicastHops);
  /// The same with the local addresses taken from `addressSource`.
  DeviceDiscovery(int32_t addressKindMask, std::vector<uint16_t> ports, unsigned multicastHops,
                  LocalAddressSource addressSource);
  ~DeviceDiscovery();
  DeviceDiscovery(const DeviceDiscovery&) = delete;
  DeviceDiscovery& operator=(const DeviceDiscovery&) = delete;

  /// One pass of `timeLimitMs`; its records replace those of the last pass (a pass that found
  /// no local address keeps them).
  void discover(uint8_t flags, std::vector<std::string> deviceIds, std::vector<std::string> serverFilter,
                int64_t timeLimitMs);
  /// Asks for servers only, for 2000 ms.
  void discoverServers();
  /// Asks for servers, naming the one device id.
  void discoverDevice(const std::string& deviceId, int64_t timeLimitMs);

  const std::vector<DiscoveryServerRecord>& servers() const noexcept;
  const std::vector<DiscoveryDeviceRecord>& devices() const noexcept;

  /// The host name, "-" and a new random version-4 UUID in lower-case hexadecimal.
  std::string makeRequestId();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quvane
