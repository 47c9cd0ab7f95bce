// Drives BinmsgConnection for the conformance suite: reads one operation per line from standard
// input (fields separated by tabs), carries it out and prints one JSON line with its outcome. The
// independent peer on the other end of the socket checks the frames the client sent; the suite
// checks what the client made of the peer's answers from these lines.
//
// Binary values travel as hex ("poll <ms> <n>" shows only the first n bytes of the data). Before every fill of the event the driver marks its data area with
// 0xA5 and sets a sentinel type and count, so the output shows exactly which bytes the client wrote
// (trailing marks are trimmed) and whether it touched the event at all.

#include <algorithm>
#include <array>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {
namespace {

constexpr uint8_t kMark = 0xA5;
constexpr uint32_t kSentinelType = 999;
constexpr uint32_t kSentinelCount = 777;

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jsonNumber(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string hex(const uint8_t* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::vector<uint8_t> unhex(const std::string& text) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    out += (out.size() > 1 ? "," : "") + jsonText(item);
  }
  return out + "]";
}

/// CRC-32 as zlib computes it, so that the suite can compare 4 MiB of data without printing it.
uint32_t crc32(const uint8_t* data, std::size_t size) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void markEvent(QVEvent& event) {
  event.valueType = kSentinelType;
  event.count = kSentinelCount;
  std::strcpy(event.path, "sentinel");
  std::memset(event.data, kMark, sizeof event.data);
}

/// The event with the bytes written into its data area; `head` limits the hex shown of them.
std::string jsonEvent(const QVEvent& event, std::size_t head = sizeof(QVEvent::data)) {
  std::size_t used = sizeof event.data;
  while (used > 0 && event.data[used - 1] == kMark) {
    --used;
  }
  const std::size_t pathLength = strnlen(event.path, sizeof event.path);
  return "{\"type\":" + std::to_string(event.valueType) + ",\"count\":" + std::to_string(event.count) +
         ",\"path\":" + jsonText(std::string(event.path, pathLength)) + ",\"size\":" + std::to_string(used) + ",\"crc32\":" + std::to_string(crc32(event.data, used)) +
         ",\"data\":\"" + hex(event.data, std::min(used, head)) + "\"}";
}

/// The exception's class as the suite names it; the most derived known class wins.
std::string kindOf(const std::exception& error) {
  if (dynamic_cast<const ApiNotFoundException*>(&error)) return "not_found";
  if (dynamic_cast<const ApiServerException*>(&error)) return "server";
  if (dynamic_cast<const ApiConnectionException*>(&error)) return "connection";
  if (dynamic_cast<const ApiTimeoutException*>(&error)) return "timeout";
  if (dynamic_cast<const ApiLengthException*>(&error)) return "length";
  if (dynamic_cast<const ApiTypeMismatchException*>(&error)) return "type_mismatch";
  if (dynamic_cast<const ApiLevelException*>(&error)) return "level";
  if (dynamic_cast<const binmsg::MalformedMessageException*>(&error)) return "malformed";
  if (dynamic_cast<const ApiInternalException*>(&error)) return "internal";
  if (dynamic_cast<const QVException*>(&error)) return "other";
  return "std";
}

SetValueMode modeOf(const std::string& text) { return static_cast<SetValueMode>(std::stoi(text)); }

template <typename T>
std::string optionalNumber(const std::optional<T>& value) {
  return value ? jsonNumber(static_cast<double>(*value)) : "null";
}

class Driver {
 public:
  using Args = std::vector<std::string>;

  Driver() : event_(std::make_unique<QVEvent>()) {}

  /// The JSON of the result (the "result" field); raises what the client raised.
  std::string run(const std::string& op, const Args& a) {
    const auto found = ops().find(op);
    if (found == ops().end()) {
      throw std::invalid_argument("unknown operation " + op);
    }
    return found->second(*this, a);
  }

  /// The event's state after a failed fill, for the operations that fill one.
  std::string eventAfterFailure(const std::string& op) const {
    return op == "poll" || op == "getNodes" ? jsonEvent(*event_) : "null";
  }

 private:
  using Op = std::function<std::string(Driver&, const Args&)>;

  static const std::map<std::string, Op>& ops() {
    static const std::map<std::string, Op> table = {
        {"connect", [](Driver& d, const Args& a) {
           d.c_.connect(a.at(0), static_cast<uint16_t>(std::stoul(a.at(1))),
                        static_cast<QVAPIVersion_enum>(std::stol(a.at(2))));
           return d.state();
         }},
        {"timeouts", [](Driver& d, const Args& a) {
           d.c_.setTimeouts({std::chrono::milliseconds(std::stol(a.at(0))), std::chrono::milliseconds(std::stol(a.at(1))),
                             std::chrono::milliseconds(std::stol(a.at(2)))});
           return std::string("null");
         }},
        {"state", [](Driver& d, const Args&) { return d.state(); }},
        {"disconnect", [](Driver& d, const Args&) {
           d.c_.disconnect();
           return d.state();
         }},
        {"getDouble", [](Driver& d, const Args& a) { return jsonNumber(d.c_.getDoubleData(NodePath(a.at(0)))); }},
        {"getInteger", [](Driver& d, const Args& a) { return std::to_string(d.c_.getIntegerData(NodePath(a.at(0)))); }},
        {"getComplex", [](Driver& d, const Args& a) {
           const auto v = d.c_.getComplexData(NodePath(a.at(0)));
           return "[" + jsonNumber(v.real()) + "," + jsonNumber(v.imag()) + "]";
         }},
        {"getBytes", [](Driver& d, const Args& a) {
           const auto v = d.c_.getBinaryData(NodePath(a.at(0)));
           return "\"" + hex(v.data(), v.size()) + "\"";
         }},
        {"getSample", [](Driver& d, const Args& a) {
           std::vector<uint8_t> buffer(std::stoul(a.at(2)), kMark);
           d.c_.getSample(NodePath(a.at(0)), buffer.data(), buffer.size(), static_cast<uint16_t>(std::stoul(a.at(1))));
           return "\"" + hex(buffer.data(), buffer.size()) + "\"";
         }},
        {"setDouble", [](Driver& d, const Args& a) {
           return optionalNumber(d.c_.setDoubleData(NodePath(a.at(0)), std::stod(a.at(1)), modeOf(a.at(2))));
         }},
        {"setInteger", [](Driver& d, const Args& a) {
           return optionalNumber(d.c_.setIntegerData(NodePath(a.at(0)), std::stoll(a.at(1)), modeOf(a.at(2))));
         }},
        {"setComplex", [](Driver& d, const Args& a) {
           const auto v = d.c_.setComplexData(NodePath(a.at(0)), {std::stod(a.at(1)), std::stod(a.at(2))},
                                               modeOf(a.at(3)));
           return v ? "[" + jsonNumber(v->real()) + "," + jsonNumber(v->imag()) + "]" : std::string("null");
         }},
        {"setBytes", [](Driver& d, const Args& a) {
           d.c_.setBinaryData(NodePath(a.at(0)), unhex(a.at(1)), modeOf(a.at(2)));
           return std::string("null");
         }},
        {"setString", [](Driver& d, const Args& a) {
           d.c_.setStringData(NodePath(a.at(0)), a.at(1), modeOf(a.at(2)));
           return std::string("null");
         }},
        {"setVector", [](Driver& d, const Args& a) {
           const auto data = unhex(a.at(2));
           d.c_.setVector(NodePath(a.at(0)), data.data(), static_cast<QVVectorElementType_enum>(std::stol(a.at(1))),
                          std::stoul(a.at(3)), modeOf(a.at(4)));
           return std::string("null");
         }},
        {"listNodes", [](Driver& d, const Args& a) {
           return jsonList(d.c_.listNodes(NodePaths(a.at(0)), static_cast<uint32_t>(std::stoul(a.at(1)))));
         }},
        {"listNodesJson", [](Driver& d, const Args& a) {
           return jsonText(d.c_.listNodesJson(NodePaths(a.at(0)), static_cast<uint32_t>(std::stoul(a.at(1)))).string());
         }},
        {"getNodes", [](Driver& d, const Args& a) {
           auto values = d.c_.getNodes(NodePaths(a.at(0)), static_cast<uint32_t>(std::stoul(a.at(1))));
           std::string out = "[";
           for (auto& value : values) {
             markEvent(*d.event_);
             value->fillEvent(*d.event_);
             out += (out.size() > 1 ? "," : "") + jsonEvent(*d.event_);
           }
           return out + "]";
         }},
        {"poll", [](Driver& d, const Args& a) {
           markEvent(*d.event_);
           d.c_.poll(*d.event_, std::chrono::milliseconds(std::stol(a.at(0))));
           return a.size() > 1 ? jsonEvent(*d.event_, std::stoul(a[1])) : jsonEvent(*d.event_);
         }},
        {"subscribe", [](Driver& d, const Args& a) {
           d.c_.subscribe(NodePath(a.at(0)));
           return std::string("null");
         }},
        {"unsubscribe", [](Driver& d, const Args& a) { return jsonList(d.c_.unsubscribe(NodePath(a.at(0)))); }},
        {"asyncSubscribe", [](Driver& d, const Args& a) {
           const bool async = d.c_.asyncSubscribe(NodePath(a.at(0)), a.at(1) == "1", static_cast<uint32_t>(std::stoul(a.at(2))));
           return std::string(async ? "true" : "false");
         }},
        {"getAsPollData", [](Driver& d, const Args& a) {
           d.c_.getValueAsPollData(NodePath(a.at(0)));
           return std::string("null");
         }},
        {"asyncGetAsPollData", [](Driver& d, const Args& a) {
           const bool async = d.c_.asyncGetValueAsPollData(NodePath(a.at(0)), static_cast<uint32_t>(std::stoul(a.at(1))));
           return std::string(async ? "true" : "false");
         }},
        {"sync", [](Driver& d, const Args&) {
           d.c_.sync();
           return std::string("null");
         }},
        {"updateDevices", [](Driver& d, const Args&) {
           d.c_.updateDevices();
           return std::string("null");
         }},
        {"echoDevice", [](Driver& d, const Args& a) {
           d.c_.echoDevice(DeviceSerial(a.at(0)));
           return std::string("null");
         }},
        {"connectDevice", [](Driver& d, const Args& a) {
           d.c_.connectDevice(DeviceSerial(a.at(0)), DeviceInterface(static_cast<uint32_t>(std::stoul(a.at(1)))),
                              a.size() > 2 ? a[2] : "");
           return std::string("null");
         }},
        {"disconnectDevice", [](Driver& d, const Args& a) {
           d.c_.disconnectDevice(DeviceSerial(a.at(0)));
           return std::string("null");
         }},
        {"begin", [](Driver& d, const Args&) {
           d.c_.beginTransaction();
           return std::string("null");
         }},
        {"end", [](Driver& d, const Args&) {
           d.c_.endTransaction();
           return std::string("null");
         }},
    };
    return table;
  }

  std::string state() const {
    return "{\"connected\":" + std::string(c_.isConnected() ? "true" : "false") +
           ",\"level\":" + std::to_string(c_.connectionApiLevel()) +
           ",\"brixo\":" + std::string(c_.isBrixoServer() ? "true" : "false") +
           ",\"version\":" + jsonText(c_.serverVersion().toString()) + "}";
  }

  BinmsgConnection c_;
  std::unique_ptr<QVEvent> event_;
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) {
    fields.push_back(field);
  }
  return fields;
}

}  // namespace
}  // namespace quvane

int main() {
  quvane::Driver driver;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto fields = quvane::split(line);
    if (fields.empty()) {
      continue;
    }
    const std::string op = fields.front();
    fields.erase(fields.begin());
    std::string out;
    try {
      out = "{\"ok\":true,\"result\":" + driver.run(op, fields) + "}";
    } catch (const quvane::QVException& error) {
      out = "{\"ok\":false,\"kind\":" + quvane::jsonText(quvane::kindOf(error)) +
            ",\"code\":" + std::to_string(error.code()) + ",\"message\":" + quvane::jsonText(error.what()) +
            ",\"event\":" + driver.eventAfterFailure(op) + "}";
    } catch (const std::exception& error) {
      out = "{\"ok\":false,\"kind\":\"std\",\"code\":0,\"message\":" + quvane::jsonText(error.what()) + ",\"event\":null}";
    }
    std::cout << out << std::endl;
  }
  return 0;
}
