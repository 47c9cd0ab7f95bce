#include "quvane/discovery/device_connectivity.hpp"

#include <algorithm>
#include <cctype>
#include <exception>
#include <sstream>

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {
namespace {

// A pass of find and findAll lasts this long.
constexpr int64_t discoveryTimeLimitMs = 2000;
constexpr int32_t addressKindMask = 15;
constexpr unsigned multicastHops = 1;

std::string toUpper(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return result;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && toUpper(a) == toUpper(b);
}

bool isFamily(const DeviceAddress& address, DeviceFamily family) {
  return address.has(DeviceAddress::familyKnown) && address.family == family;
}

DeviceFamily familyOfSerialNumber(uint32_t number) {
  if (isBrixoSerialNumber(number)) {
    return DeviceFamily::Brixo;
  }
  if (isCatrelSerialNumber(number)) {
    return DeviceFamily::Catrel;
  }
  if (isDornikSerialNumber(number)) {
    return DeviceFamily::Dornik;
  }
  if (isEvranoSerialNumber(number)) {
    return DeviceFamily::Evrano;
  }
  if (isUlvardSerialNumber(number)) {
    return DeviceFamily::Ulvard;
  }
  if (isFenvikSerialNumber(number)) {
    return DeviceFamily::Fenvik;
  }
  if (isFenvikAccSerialNumber(number)) {
    return DeviceFamily::FenvikAcc;
  }
  if (isGostelSerialNumber(number)) {
    return DeviceFamily::Gostel;
  }
  return DeviceFamily::None;
}

DeviceFamily familyOfPrefix(const std::string& prefix) {
  const std::string upper = toUpper(prefix);
  if (upper == "DORNIK-") {
    return DeviceFamily::Dornik;
  }
  if (upper == "EVRANO-") {
    return DeviceFamily::Evrano;
  }
  if (upper == "BRIXO-") {
    return DeviceFamily::Brixo;
  }
  if (upper == "FENVIK-") {
    return DeviceFamily::Fenvik;
  }
  if (upper == "ULVARD-") {
    return DeviceFamily::Ulvard;
  }
  if (upper == "FENVIKACC-") {
    return DeviceFamily::FenvikAcc;
  }
  if (upper == "GOSTEL-") {
    return DeviceFamily::Gostel;
  }
  return DeviceFamily::Catrel;
}

[[noreturn]] void throwAddressError(const char* message) {
  QV_THROW(QVException(message, QV_ERROR_DEVICE_NOT_FOUND));
}

/// The option names of a device's options text: outer line feeds dropped, split at each one.
std::vector<std::string> splitOptionLines(const std::string& text) {
  std::size_t begin = text.find_first_not_of('\n');
  std::size_t end = text.find_last_not_of('\n');
  const std::string trimmed = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
  std::vector<std::string> names;
  begin = 0;
  while (true) {
    end = trimmed.find('\n', begin);
    names.push_back(trimmed.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) {
      return names;
    }
    begin = end + 1;
  }
}

const DiscoveryServerRecord* firstServerWithUid(const std::vector<DiscoveryServerRecord>& servers,
                                                const std::string& uid) {
  for (const DiscoveryServerRecord& server : servers) {
    if (server.uid == uid) {
      return &server;
    }
  }
  return nullptr;
}

int bestInterfaceRank(const DiscoveryDeviceRecord& record) {
  int best = interfaceRank(DeviceInterface(DeviceInterface::none));
  for (const DeviceInterface deviceInterface : record.interfaces) {
    best = std::min(best, interfaceRank(deviceInterface));
  }
  return best;
}

int addressRank(const std::string& address) {
  if (address == "127.0.0.1") {
    return 1;
  }
  return address.empty() ? 200 : 255;
}

std::string join(const std::vector<std::string>& texts) {
  std::string result;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      result += '\n';
    }
    result += texts[i];
  }
  return result;
}

std::string quoted(const std::string& text) { return boost::json::serialize(boost::json::string_view(text)); }

}  // namespace

int interfaceRank(DeviceInterface deviceInterface) noexcept {
  switch (deviceInterface.flags()) {
    case DeviceInterface::pcie:
      return 0;
    case DeviceInterface::usb:
      return 1;
    case DeviceInterface::gbe:
      return 2;
    case DeviceInterface::none:
      return 3;
    default:
      return 4;
  }
}

bool candidateBefore(const DiscoveryDeviceRecord& a, const DiscoveryDeviceRecord& b) {
  const bool aOnServer = !a.connectedServerUid.empty();
  const bool bOnServer = !b.connectedServerUid.empty();
  if (aOnServer != bOnServer) {
    return aOnServer;
  }
  if (a.isFree() != b.isFree()) {
    return a.isFree();
  }
  if (a.isFree()) {
    return addressRank(a.address) < addressRank(b.address);
  }
  return bestInterfaceRank(a) < bestInterfaceRank(b);
}

DeviceAddress DeviceAddress::fromDiscovery(const DiscoveryDeviceRecord& record,
                                           const std::vector<DiscoveryServerRecord>& servers) {
  DeviceAddress address;
  address.flags = familyKnown | hostKnown | discovered;
  address.type = record.type;
  address.family = toDeviceFamily(record.type);
  address.host = record.address;

  std::vector<DeviceInterface> interfaces(record.interfaces.begin(), record.interfaces.end());
  if (address.family == DeviceFamily::Dornik) {
    std::set<DeviceInterface, DeviceInterfaceOrder> all;
    for (const DiscoveryServerRecord& server : servers) {
      for (const DiscoveryDeviceRecord& device : server.devices) {
        if (device.serial == record.serial) {
          all.insert(device.interfaces.begin(), device.interfaces.end());
        }
      }
    }
    interfaces.assign(all.begin(), all.end());
    std::stable_sort(interfaces.begin(), interfaces.end(), [](DeviceInterface a, DeviceInterface b) {
      return interfaceRank(a) < interfaceRank(b);
    });
  }
  for (const DeviceInterface deviceInterface : interfaces) {
    address.interfaces.push_back(toString(deviceInterface));
  }

  address.connected = record.isFree() ? std::string() : toString(record.connected);
  address.available = record.available;
  address.owner = record.owner;
  address.status = record.status;
  address.statusFlags = static_cast<uint32_t>(record.statusFlags);
  address.firmwareRev = static_cast<uint32_t>(record.firmwareRev);
  address.minServRev = static_cast<uint32_t>(record.minServRev);
  address.options = splitOptionLines(record.options);

  for (const DiscoveryServerRecord& server : servers) {
    if (!server.uid.empty() && server.uid == record.connectedServerUid) {
      address.serverVersion = server.serverVersion;
      address.minClientRev = static_cast<uint32_t>(server.minClientRev);
    }
  }
  return address;
}

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity()
    : discovery_(addressKindMask, discoveryPorts(), multicastHops) {}

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity(LocalAddressSource addressSource)
    : discovery_(addressKindMask, discoveryPorts(), multicastHops, std::move(addressSource)) {}

DeviceAddress CoreDefaultDeviceConnectivity::parseDeviceAddress(const std::string& text) {
  static const boost::regex ipPattern(R"(^(?<ip>(?:[0-9]{1,3}\.){3}[0-9]{1,3})(?::(?<port>[0-9]+))?$)");
  static const boost::regex serialPattern(
      R"(^(?<prefix>(brixo-|catrel-|dornik-|evrano-|fenvik-|ulvard-|fenvikacc-|gostel-))?(?<dev>(dev))(?<serial>([0-9]+))(?<domain>(\.[^:]*))?(?::(?<port>([0-9]+)))?$)",
      boost::regex::perl | boost::regex::icase);
  static const boost::regex hostPattern(R"(^(?<host>([^:]+))(?::(?<port>([0-9]+)))?$)",
                                        boost::regex::perl | boost::regex::icase);

  DeviceAddress address;
  boost::smatch match;
  if (boost::regex_match(text, match, ipPattern)) {
    if (!match["port"].matched) {
      throwAddressError("Plain IP should be provided with explicit port number.");
    }
    address.flags = DeviceAddress::hostKnown | DeviceAddress::portKnown;
    address.host = match["ip"].str();
    address.port = boost::lexical_cast<uint16_t>(match["port"].str());
    return address;
  }
  if (boost::regex_match(text, match, serialPattern)) {
    address.serialNumber = boost::lexical_cast<uint32_t>(match["serial"].str());
    address.flags = DeviceAddress::familyKnown | DeviceAddress::serialKnown;
    if (match["prefix"].matched) {
      address.family = familyOfPrefix(match["prefix"].str());
    } else {
      address.family = familyOfSerialNumber(address.serialNumber);
      if (address.family == DeviceFamily::None) {
        address.flags &= ~DeviceAddress::familyKnown;
      }
    }
    if (match["domain"].matched) {
      if (!match["prefix"].matched) {
        throwAddressError("Use prefixed device name (e.g. 'dornik-devNNN') in hostname context.");
      }
      address.flags |= DeviceAddress::hostKnown;
      address.host = match["prefix"].str() + match["dev"].str() + match["serial"].str() + match["domain"].str();
    }
    if (match["port"].matched) {
      address.flags |= DeviceAddress::portKnown;
      address.port = boost::lexical_cast<uint16_t>(match["port"].str());
    }
    return address;
  }
  if (!boost::regex_match(text, match, hostPattern)) {
    throwAddressError("No valid device serial string.");
  }
  address.flags = DeviceAddress::hostKnown;
  address.host = match["host"].str();
  if (match["port"].matched) {
    QV_LOG(debug) << "Port is specified. Will force port.";
    address.flags |= DeviceAddress::portKnown;
    address.port = boost::lexical_cast<uint16_t>(match["port"].str());
  }
  return address;
}

std::string CoreDefaultDeviceConnectivity::find(const std::string& text) {
  DeviceAddress address = parseDeviceAddress(text);
  const std::string id = address.has(DeviceAddress::serialKnown) ? "DEV" + std::to_string(address.serialNumber)
                                                                  : toUpper(address.host);
  if (!address.has(DeviceAddress::hostKnown)) {
    try {
      discovery_.discoverDevice(id, discoveryTimeLimitMs);
      const std::vector<DiscoveryServerRecord> servers = discovery_.servers();
      std::vector<DiscoveryDeviceRecord> candidates;
      bool connectedServerFound = false;
      const auto addCandidates = [&candidates](const DiscoveryDeviceRecord& record,
                                               const DiscoveryServerRecord& server) {
        for (const std::string& serverAddress : server.addresses) {
          candidates.push_back(record);
          candidates.back().address = serverAddress;
        }
      };
      for (const DiscoveryServerRecord& server : servers) {
        if (!server.isDataServer()) {
          continue;
        }
        for (const DiscoveryDeviceRecord& record : server.devices) {
          if (!equalsIgnoringCase(record.serial, id)) {
            continue;
          }
          const DiscoveryServerRecord* connectedServer =
              record.connectedServerUid.empty() ? nullptr : firstServerWithUid(servers, record.connectedServerUid);
          if (connectedServer != nullptr) {
            candidates.clear();
            addCandidates(record, *connectedServer);
            connectedServerFound = true;
          } else if (!connectedServerFound) {
            addCandidates(record, server);
          }
        }
        if (connectedServerFound) {
          break;
        }
      }
      if (!candidates.empty()) {
        std::stable_sort(candidates.begin(), candidates.end(), candidateBefore);
        address = DeviceAddress::fromDiscovery(candidates.front(), servers);
      }
    } catch (const std::exception& error) {
      QV_LOG(warning) << "Discovery failed. Will fall back to access device by name resolution. " << error.what();
    }
  }
  storeDevice(id, address);
  return id;
}

std::vector<std::string> CoreDefaultDeviceConnectivity::findAll() {
  discovery_.discoverServers();
  const std::vector<DiscoveryServerRecord> servers = discovery_.servers();
  std::vector<DiscoveryDeviceRecord> list;
  for (const DiscoveryServerRecord& server : servers) {
    if (!server.isDataServer()) {
      continue;
    }
    for (const DiscoveryDeviceRecord& record : server.devices) {
      auto entry = std::find_if(list.begin(), list.end(),
                                [&record](const DiscoveryDeviceRecord& known) { return known.serial == record.serial; });
      if (entry == list.end()) {
        list.push_back(record);
        entry = std::prev(list.end());
      }
      if (!record.connectedServerUid.empty()) {
        const DiscoveryServerRecord* connectedServer = firstServerWithUid(servers, record.connectedServerUid);
        if (connectedServer != nullptr && !connectedServer->addresses.empty()) {
          entry->address = connectedServer->addresses.front();
        }
      }
    }
  }
  std::vector<std::string> serials;
  for (const DiscoveryDeviceRecord& entry : list) {
    storeDevice(entry.serial, DeviceAddress::fromDiscovery(entry, servers));
    serials.push_back(entry.serial);
  }
  std::sort(serials.begin(), serials.end());
  return serials;
}

std::string CoreDefaultDeviceConnectivity::serverAddressOf(const DeviceAddress& address) {
  if (address.has(DeviceAddress::hostKnown)) {
    return address.host;
  }
  if (isFamily(address, DeviceFamily::Dornik)) {
    return "dornik-dev" + std::to_string(address.serialNumber);
  }
  return "127.0.0.1";
}

std::vector<std::string> CoreDefaultDeviceConnectivity::interfaceNamesOf(const DeviceAddress& address) {
  if (address.has(DeviceAddress::discovered)) {
    return address.interfaces;
  }
  if (!address.has(DeviceAddress::familyKnown)) {
    return {};
  }
  switch (address.family) {
    case DeviceFamily::Brixo:
      return {"USB"};
    case DeviceFamily::Dornik:
      return {"PCIe"};
    case DeviceFamily::FenvikAcc:
      return {"1GbE"};
    case DeviceFamily::Catrel:
    case DeviceFamily::Evrano:
    case DeviceFamily::Fenvik:
    case DeviceFamily::Ulvard:
    case DeviceFamily::Gostel:
      return {"USB", "1GbE"};
    default:
      return {};
  }
}

void CoreDefaultDeviceConnectivity::storeDevice(const std::string& id, const DeviceAddress& address) {
  DiscoveredDevice device;
  // Keyed in upper case, as get looks ids up, so that every stored serial can be read back.
  device.id = toUpper(id);
  device.serverAddress = serverAddressOf(address);
  if (address.has(DeviceAddress::portKnown)) {
    device.serverPort = address.port;
  } else {
    device.serverPort = isFamily(address, DeviceFamily::Brixo) ? 8005 : 8004;
  }
  device.apiLevel = isFamily(address, DeviceFamily::Brixo) ? 1 : 6;
  device.interfaces = interfaceNamesOf(address);
  if (address.has(DeviceAddress::discovered)) {
    device.discoverable = true;
    device.type = address.type;
    device.serverVersion = address.serverVersion;
    device.minClientRev = address.minClientRev;
    device.connected = address.connected;
    device.available = address.available;
    device.owner = address.owner;
    device.status = address.status;
    device.statusFlags = address.statusFlags;
    device.options = address.options;
    device.firmwareRev = address.firmwareRev;
    device.minServRev = address.minServRev;
  }
  devices_[device.id] = std::move(device);
}

DiscoveredDevice CoreDefaultDeviceConnectivity::get(const std::string& id) const {
  const auto found = devices_.find(toUpper(id));
  if (found == devices_.end()) {
    throwAddressError("Device not found.");
  }
  return found->second;
}

int64_t CoreDefaultDeviceConnectivity::getPropInteger(const std::string& id, const std::string& key) const {
  const DiscoveredDevice device = get(id);
  if (key == "timestamp") {
    return static_cast<int64_t>(device.timestamp);
  }
  if (key == "serverport") {
    return device.serverPort;
  }
  if (key == "apilevel") {
    return device.apiLevel;
  }
  if (key == "discoverable") {
    return device.discoverable ? 1 : 0;
  }
  if (key == "available") {
    return device.available ? 1 : 0;
  }
  if (key == "statusflags") {
    return device.statusFlags;
  }
  if (key == "minclientrev") {
    return device.minClientRev;
  }
  if (key == "firmwarerev") {
    return device.firmwareRev;
  }
  if (key == "minserverrev") {
    return device.minServRev;
  }
  QV_THROW(QVException("Property '" + key + "' of type Integer not found.", QV_ERROR_COMMAND));
}

std::string CoreDefaultDeviceConnectivity::getPropString(const std::string& id, const std::string& key) const {
  const DiscoveredDevice device = get(id);
  if (key == "deviceid") {
    return device.id;
  }
  if (key == "devicetype") {
    return device.type;
  }
  if (key == "serveraddress") {
    return device.serverAddress;
  }
  if (key == "interfaces") {
    return join(device.interfaces);
  }
  if (key == "connected") {
    return device.connected;
  }
  if (key == "owner") {
    return device.owner;
  }
  if (key == "status") {
    return device.status;
  }
  if (key == "options") {
    return join(device.options);
  }
  if (key == "serverversion") {
    return device.serverVersion;
  }
  QV_THROW(QVException("Property '" + key + "' of type String not found.", QV_ERROR_COMMAND));
}

std::string CoreDefaultDeviceConnectivity::getJson(const std::string& id) const {
  const DiscoveredDevice device = get(id);
  // The indented layout of a property tree written as JSON: every value a text, arrays one
  // element per line, an empty array as an empty text.
  std::ostringstream out;
  bool first = true;
  const auto member = [&out, &first](const std::string& key) -> std::ostringstream& {
    out << (first ? "" : ",\n") << "    " << quoted(key) << ": ";
    first = false;
    return out;
  };
  const auto text = [&member](const std::string& key, const std::string& value) { member(key) << quoted(value); };
  const auto list = [&member, &out](const std::string& key, const std::vector<std::string>& values) {
    std::vector<std::string> nonEmpty;
    std::copy_if(values.begin(), values.end(), std::back_inserter(nonEmpty),
                 [](const std::string& value) { return !value.empty(); });
    if (nonEmpty.empty()) {
      member(key) << "\"\"";
      return;
    }
    member(key) << "[\n";
    for (std::size_t i = 0; i < nonEmpty.size(); ++i) {
      out << "        " << quoted(nonEmpty[i]) << (i + 1 < nonEmpty.size() ? ",\n" : "\n");
    }
    out << "    ]";
  };
  const auto boolean = [](bool value) { return std::string(value ? "true" : "false"); };

  out << "{\n";
  text("timestamp", std::to_string(device.timestamp));
  text("deviceid", device.id);
  text("devicetype", device.type);
  text("serveraddress", device.serverAddress);
  text("serverport", std::to_string(device.serverPort));
  text("apilevel", std::to_string(device.apiLevel));
  text("serverversion", device.serverVersion);
  text("minclientrev", std::to_string(device.minClientRev));
  text("discoverable", boolean(device.discoverable));
  list("interfaces", device.interfaces);
  text("connected", device.connected);
  text("available", boolean(device.available));
  text("owner", device.owner);
  text("status", device.status);
  text("statusflags", std::to_string(device.statusFlags));
  list("options", device.options);
  text("firmwarerev", std::to_string(device.firmwareRev));
  text("minserverrev", std::to_string(device.minServRev));
  out << "\n}\n";
  return out.str();
}

}  // namespace quvane
