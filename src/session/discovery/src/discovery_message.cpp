#include "quvane/discovery/discovery_message.hpp"

#include <limits>
#include <optional>

#include <boost/json.hpp>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

namespace json = boost::json;

// Deep enough for every answer a server sends, shallow enough to bound the parser's work.
constexpr std::size_t maxJsonDepth = 32;

char toLowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLowerAscii(a[i]) != toLowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

/// A decimal integer with an optional sign and digits only, within [min, max].
std::optional<int64_t> parseDecimal(std::string_view text, int64_t min, int64_t max) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // The magnitude of the smallest int64 is one more than the largest.
  constexpr uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + digit;
  }
  int64_t value = 0;
  if (negative) {
    value = magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude == limit) {
      return std::nullopt;
    }
    value = static_cast<int64_t>(magnitude);
  }
  if (value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

std::string readText(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value != nullptr && value->is_string()) {
    return std::string(value->get_string());
  }
  return {};
}

/// The integer rule: a decimal text within range, or a JSON integer cut to the member's width.
template <typename T>
T readInteger(const json::object& object, std::string_view key, T fallback) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr) {
    return fallback;
  }
  if (value->is_string()) {
    const auto number = parseDecimal(value->get_string(), static_cast<int64_t>(std::numeric_limits<T>::min()),
                                     static_cast<int64_t>(std::numeric_limits<T>::max()));
    return number ? static_cast<T>(*number) : fallback;
  }
  if (value->is_int64()) {
    return static_cast<T>(static_cast<uint64_t>(value->get_int64()));
  }
  return fallback;
}

/// Leading decimal digits of a text member; "0" when absent, not a text or not a number.
uint32_t readVersion(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) {
    return 0;
  }
  uint64_t number = 0;
  for (const char c : value->get_string()) {
    if (c < '0' || c > '9') {
      break;
    }
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > std::numeric_limits<uint32_t>::max()) {
      return std::numeric_limits<uint32_t>::max();
    }
  }
  return static_cast<uint32_t>(number);
}

bool readAvailable(const json::object& object) {
  const json::value* value = object.if_contains("available");
  if (value == nullptr) {
    return false;
  }
  if (value->is_string()) {
    std::string_view text = value->get_string();
    if (!text.empty() && text.front() == '+') {
      text.remove_prefix(1);
    }
    while (text.size() > 1 && text.front() == '0') {
      text.remove_prefix(1);
    }
    return text == "1";
  }
  if (value->is_int64()) {
    return value->get_int64() != 0;
  }
  return value->is_uint64();  // an integer beyond int64, never 0
}

std::vector<std::string> readTextList(const json::object& object, std::string_view key) {
  std::vector<std::string> list;
  const json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_array()) {
    return list;
  }
  for (const json::value& element : value->get_array()) {
    list.push_back(element.is_string() ? std::string(element.get_string()) : std::string());
  }
  return list;
}

/// Interface names; comma-separated names combine.
DeviceInterface interfaceFromText(std::string_view text) {
  uint32_t flags = DeviceInterface::none;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    flags |= toDeviceInterface(std::string(text.substr(begin, end - begin))).flags();
    begin = end + 1;
  }
  return DeviceInterface(flags);
}

template <typename Record>
std::vector<Record> readRecords(const json::object& object, std::string_view key) {
  std::vector<Record> records;
  const json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_array()) {
    return records;
  }
  for (const json::value& element : value->get_array()) {
    // The protocol has only objects here; anything else is dropped on its own.
    if (element.is_object()) {
      records.push_back(Record::read(element.get_object()));
    }
  }
  return records;
}

}  // namespace

const std::vector<uint16_t>& discoveryPorts() {
  static const std::vector<uint16_t> ports{8019, 8017, 8018};
  return ports;
}

const char* discoveryMulticastGroup() { return "239.255.80.19"; }

std::string toString(DiscoveryKind kind) {
  switch (kind) {
    case DiscoveryKind::request:
      return "qv-discovery-request";
    case DiscoveryKind::answer:
      return "qv-discovery-answer";
    case DiscoveryKind::identify:
      return "qv-discovery-identify";
    default:
      return "";
  }
}

DiscoveryKind toDiscoveryKind(std::string_view text) {
  if (text == "qv-discovery-request") {
    return DiscoveryKind::request;
  }
  if (text == "qv-discovery-answer") {
    return DiscoveryKind::answer;
  }
  if (text == "qv-discovery-identify") {
    return DiscoveryKind::identify;
  }
  return DiscoveryKind::none;
}

DiscoveryDeviceRecord DiscoveryDeviceRecord::read(const json::object& object) {
  DiscoveryDeviceRecord record;
  record.serial = readText(object, "serial");
  record.type = readText(object, "type");
  record.address = readText(object, "address");
  for (const std::string& name : readTextList(object, "interfaces")) {
    const DeviceInterface deviceInterface = interfaceFromText(name);
    if (deviceInterface.flags() != DeviceInterface::none) {
      record.interfaces.insert(deviceInterface);
    }
  }
  record.connected = interfaceFromText(readText(object, "connected"));
  record.connectedServerUid = readText(object, "connectedServerUid");
  record.available = readAvailable(object);
  record.owner = readText(object, "owner");
  if (equalsIgnoringCase(record.owner, "none")) {
    record.owner.clear();
  }
  record.status = readText(object, "status");
  if (record.status == "free") {
    record.status = "Available";
  }
  record.statusFlags = readInteger<int32_t>(object, "statusFlags", 0);
  record.options = readText(object, "options");
  record.firmwareRev = readInteger<int32_t>(object, "firmwareRev", 0);
  record.minServRev = readInteger<int32_t>(object, "minServRev", 0);
  if (record.minServRev == 0) {
    record.minServRev = -1;
  }
  record.qvComVersion = readInteger<int32_t>(object, "qvComVersion", 0);
  record.lastRefresh = readInteger<int64_t>(object, "lastRefresh", 0);
  return record;
}

DiscoveryServerRecord DiscoveryServerRecord::read(const json::object& object) {
  DiscoveryServerRecord record;
  record.uid = readText(object, "uid");
  record.type = readText(object, "type");
  record.addresses = readTextList(object, "addresses");
  record.port = readInteger<uint16_t>(object, "port", 0);
  record.apiVersion = readInteger<int32_t>(object, "apiVersion", 0);
  record.serverVersion = readText(object, "serverVersion");
  record.minClientRev = readInteger<int32_t>(object, "minClientRev", 0);
  record.devices = readRecords<DiscoveryDeviceRecord>(object, "devices");
  return record;
}

bool DiscoveryServerRecord::isDataServer() const { return equalsIgnoringCase(type, "dataserver"); }

DiscoveryMessage DiscoveryMessage::makeRequest(uint32_t version, std::string id, uint8_t flags,
                                               std::vector<std::string> deviceIds,
                                               std::vector<std::string> serverFilter) {
  DiscoveryMessage message;
  message.kind = DiscoveryKind::request;
  message.version = version;
  message.id = std::move(id);
  message.flags = flags;
  message.deviceIds = std::move(deviceIds);
  message.serverFilter = std::move(serverFilter);
  return message;
}

std::string DiscoveryMessage::serialize(const DiscoveryMessage& message) {
  json::object object;
  object["request"] = toString(message.kind);
  object["version"] = std::to_string(message.version);
  object["id"] = message.id;
  if (message.minDiscoveryVersion != 0) {
    object["minDiscoveryVersion"] = std::to_string(message.minDiscoveryVersion);
  }
  const auto nonEmpty = [](const std::vector<std::string>& texts) {
    json::array array;
    for (const std::string& text : texts) {
      if (!text.empty()) {
        array.emplace_back(text);
      }
    }
    return array;
  };
  if ((message.flags & askDevices) != 0) {
    object["devices"] = nonEmpty(message.deviceIds);
  }
  if ((message.flags & askServers) != 0) {
    object["servers"] = nonEmpty(message.serverFilter);
  }
  return json::serialize(object);
}

DiscoveryMessage DiscoveryMessage::readHeader(const json::object& object) {
  DiscoveryMessage message;
  const json::value* kind = object.if_contains("request");
  message.kind = (kind != nullptr && kind->is_string()) ? toDiscoveryKind(kind->get_string()) : DiscoveryKind::none;
  message.version = readVersion(object, "version");
  message.id = readText(object, "id");
  message.origin = readText(object, "origin");
  message.minDiscoveryVersion = readVersion(object, "minDiscoveryVersion");
  return message;
}

DiscoveryMessage DiscoveryMessage::read(const json::object& object) {
  DiscoveryMessage message = readHeader(object);
  message.devices = readRecords<DiscoveryDeviceRecord>(object, "devices");
  message.servers = readRecords<DiscoveryServerRecord>(object, "servers");
  return message;
}

DiscoveryMessage DiscoveryMessage::parse(std::string_view datagram) {
  const std::string text = escapeNewlinesInQuotes(datagram);
  json::parse_options options;
  options.max_depth = maxJsonDepth;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  boost::system::error_code error;
  const json::value value = json::parse(text, error, json::storage_ptr(), options);
  if (error) {
    QV_THROW(QVException(error.message()));
  }
  if (!value.is_object()) {
    QV_THROW(QVException("the top-level value is not an object"));
  }
  return read(value.get_object());
}

std::string escapeNewlinesInQuotes(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t open = text.find('"', position);
    if (open == std::string_view::npos) {
      break;
    }
    result.append(text.substr(position, open - position));
    // The closing quote is the next one not escaped by a backslash, so that an escaped quote
    // does not end the run early and a line break between two texts is never touched.
    std::size_t close = open + 1;
    while (close < text.size() && text[close] != '"') {
      close += text[close] == '\\' ? 2 : 1;
    }
    if (close >= text.size()) {
      position = open;  // no closing quote: the rest stays as it is
      break;
    }
    for (std::size_t i = open; i <= close; ++i) {
      if (text[i] == '\n') {
        result += "\\n";
      } else {
        result += text[i];
      }
    }
    position = close + 1;
  }
  result.append(text.substr(position));
  return result;
}

}  // namespace quvane
