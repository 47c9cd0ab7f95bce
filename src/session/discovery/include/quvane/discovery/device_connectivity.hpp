#pragma once

// Which devices are on the network, which data server to connect to for a device, and what is
// known about each device found so far.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quvane/discovery/device_discovery.hpp"
#include "quvane/discovery/discovery_message.hpp"
#include "quvane/foundation/device_family.hpp"
#include "quvane/foundation/device_interface.hpp"

namespace quvane {

/// Where a device is, as parsed from what a user typed or as found by discovery.
struct DeviceAddress {
  static constexpr uint64_t familyKnown = 1;
  static constexpr uint64_t serialKnown = 2;
  static constexpr uint64_t hostKnown = 4;
  static constexpr uint64_t portKnown = 8;
  static constexpr uint64_t discovered = 16;

  uint64_t flags = 0;
  DeviceFamily family = DeviceFamily::None;
  std::string type;
  uint32_t serialNumber = 0;
  std::string host;
  uint16_t port = 0;
  std::vector<std::string> interfaces;
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  uint32_t statusFlags = 0;
  std::vector<std::string> options;
  std::string serverVersion;
  uint32_t minClientRev = 0;
  uint32_t firmwareRev = 0;
  uint32_t minServRev = 0;

  bool has(uint64_t flag) const noexcept { return (flags & flag) != 0; }

  /// The address of a discovered device record; `servers` is the whole server list of the pass.
  static DeviceAddress fromDiscovery(const DiscoveryDeviceRecord& record,
                                     const std::vector<DiscoveryServerRecord>& servers);
};

/// What is kept about one device, read back by id.
struct DiscoveredDevice {
  uint64_t timestamp = 0;
  std::string id;
  std::string type;
  std::string serverAddress;
  uint16_t serverPort = 0;
  int32_t apiLevel = 0;
  std::string serverVersion;
  uint32_t minClientRev = 0;
  bool discoverable = false;
  std::vector<std::string> interfaces;
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  uint32_t statusFlags = 0;
  std::vector<std::string> options;
  uint32_t firmwareRev = 0;
  uint32_t minServRev = 0;
};

/// Preference of the interface a device is reached by: PCIe 0, USB 1, 1GbE 2, none 3, other 4.
int interfaceRank(DeviceInterface deviceInterface) noexcept;

/// True when candidate `a` is the better place to reach a device than `b`.
bool candidateBefore(const DiscoveryDeviceRecord& a, const DiscoveryDeviceRecord& b);

class CoreDefaultDeviceConnectivity {
 public:
  CoreDefaultDeviceConnectivity();
  /// Discovery takes its local addresses from `addressSource`.
  explicit CoreDefaultDeviceConnectivity(LocalAddressSource addressSource);

  /// Runs a discovery pass and keeps every device of every data server that answered; returns
  /// their serials as the servers sent them, sorted.
  std::vector<std::string> findAll();
  /// Keeps the device of an address ("dev1234", "dornik-dev3456.local", "host:8004",
  /// "192.168.1.10:8004"), discovering it when the address names no host; returns its id.
  std::string find(const std::string& address);
  /// The record of a device id (any letter case). Raises QVException "Device not found.".
  DiscoveredDevice get(const std::string& id) const;
  std::string getJson(const std::string& id) const;
  int64_t getPropInteger(const std::string& id, const std::string& key) const;
  std::string getPropString(const std::string& id, const std::string& key) const;

  static DeviceAddress parseDeviceAddress(const std::string& address);
  static std::string serverAddressOf(const DeviceAddress& address);
  static std::vector<std::string> interfaceNamesOf(const DeviceAddress& address);

 private:
  void storeDevice(const std::string& id, const DeviceAddress& address);

  std::map<std::string, DiscoveredDevice> devices_;
  DeviceDiscovery discovery_;
};

}  // namespace quvane
