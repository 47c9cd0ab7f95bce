#pragma once

// The datagrams of device discovery: one JSON object per UDP datagram, a request from the
// client and one answer from every data server that hears it.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "quvane/foundation/device_interface.hpp"

namespace quvane {

/// Ports a discovery request goes to, in this order.
const std::vector<uint16_t>& discoveryPorts();

/// The administratively scoped IPv4 group that requests from network interfaces go to.
const char* discoveryMulticastGroup();

/// Datagrams are read into a buffer of this size; longer ones arrive cut.
constexpr std::size_t discoveryDatagramSize = 4096;

/// The protocol version this client speaks.
constexpr uint32_t discoveryProtocolVersion = 3;

enum class DiscoveryKind : int32_t { none = 0, request = 1, answer = 2, identify = 3 };

/// The text of the "request" member; "" for none and any value outside the table.
std::string toString(DiscoveryKind kind);
/// Exact comparison with the three texts; anything else is none.
DiscoveryKind toDiscoveryKind(std::string_view text);

struct DeviceInterfaceOrder {
  bool operator()(DeviceInterface a, DeviceInterface b) const noexcept { return a.flags() < b.flags(); }
};

/// One device as a data server describes it.
struct DiscoveryDeviceRecord {
  std::string serial;
  std::string type;
  std::string address;
  std::set<DeviceInterface, DeviceInterfaceOrder> interfaces;
  DeviceInterface connected;
  std::string connectedServerUid;
  bool available = false;
  std::string owner;
  std::string status;
  int32_t statusFlags = 0;
  std::string options;
  int32_t firmwareRev = 0;
  int32_t minServRev = -1;  // no minimum stated
  int32_t qvComVersion = 0;
  int64_t lastRefresh = 0;

  static DiscoveryDeviceRecord read(const boost::json::object& object);
  /// Not connected to any data server.
  bool isFree() const noexcept { return connected.flags() == DeviceInterface::none; }
};

/// One server of an answer, with the devices it sees.
struct DiscoveryServerRecord {
  std::string uid;
  std::string type;
  std::vector<std::string> addresses;
  uint16_t port = 0;
  int32_t apiVersion = 0;
  std::string serverVersion;
  int32_t minClientRev = 0;
  std::vector<DiscoveryDeviceRecord> devices;

  static DiscoveryServerRecord read(const boost::json::object& object);
  /// The type is "dataserver" in any letter case.
  bool isDataServer() const;
};

/// A request or an answer. A request names device ids and a server filter; an answer carries
/// records.
struct DiscoveryMessage {
  static constexpr uint8_t askDevices = 1;
  static constexpr uint8_t askServers = 2;

  DiscoveryKind kind = DiscoveryKind::none;
  uint32_t version = 0;
  std::string id;
  uint32_t minDiscoveryVersion = 0;
  std::string origin;  // read only, never written
  uint8_t flags = 0;   // requests only
  std::vector<std::string> deviceIds;
  std::vector<std::string> serverFilter;
  std::vector<DiscoveryDeviceRecord> devices;
  std::vector<DiscoveryServerRecord> servers;

  static DiscoveryMessage makeRequest(uint32_t version, std::string id, uint8_t flags,
                                      std::vector<std::string> deviceIds,
                                      std::vector<std::string> serverFilter);
  /// The request as one compact JSON text.
  static std::string serialize(const DiscoveryMessage& message);

  /// Kind, version, id, minimum version and origin.
  static DiscoveryMessage readHeader(const boost::json::object& object);
  /// The header and both record lists.
  static DiscoveryMessage read(const boost::json::object& object);

  /// Prepares and parses one received datagram and reads it as a message. Raises QVException
  /// with the parser's message when the text is not a JSON object.
  static DiscoveryMessage parse(std::string_view datagram);
};

/// Replaces raw line feeds inside quoted texts by the two characters backslash and "n".
std::string escapeNewlinesInQuotes(std::string_view text);

}  // namespace quvane
