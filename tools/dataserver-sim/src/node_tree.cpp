#include "node_tree.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/foundation/wildcards.hpp"
#include "quvane/nodes/qv_event.h"

// The simulated trees: nodes by path, their listings, and reads and writes of their values.

namespace quvane::sim {
namespace {

// Device time starts this many ticks after boot, so that timestamps are never small.
constexpr uint64_t kInitialTicks = 1'000'000'000;

const auto kProcessStart = std::chrono::steady_clock::now();

std::vector<std::string_view> splitExpressions(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    out.push_back(part);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::string normalise(std::string_view expression) {
  std::string path = toLower(expression);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path == "/" ? std::string() : path;
}


}  // namespace

const char* kindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::doubleValue: return "Double";
    case NodeKind::integerValue: return "Integer (64 bit)";
    case NodeKind::complexValue: return "Complex Double";
    case NodeKind::stringValue: return "String";
    case NodeKind::bytesValue: return "Bytes";
    case NodeKind::vectorValue: return "Vector";
    case NodeKind::demodSample: return "Demodulator Sample";
    case NodeKind::auxSample: return "Auxiliary Input Sample";
    case NodeKind::dioSample: return "DIO Sample";
    case NodeKind::scopeWave: return "Scope Wave";
    case NodeKind::impedanceSample: return "Impedance Sample";
    case NodeKind::counterSample: return "Counter Sample";
    case NodeKind::triggerSample: return "Trigger Sample";
    case NodeKind::fenvikDemodVector: return "Demodulator Vector";
    case NodeKind::pidError: return "Double";
  }
  return "";
}

namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string jsonEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

bool isStreamingKind(NodeKind kind) {
  return kind == NodeKind::demodSample || kind == NodeKind::auxSample || kind == NodeKind::dioSample ||
         kind == NodeKind::scopeWave || kind == NodeKind::impedanceSample || kind == NodeKind::counterSample ||
         kind == NodeKind::triggerSample || kind == NodeKind::fenvikDemodVector ||
         kind == NodeKind::pidError;
}

bool isFaultNode(std::string_view path) { return path.starts_with("/qv/sim/faults/"); }

std::string damagedPath(std::string path) {
  if (path.size() > 3) path[3] = static_cast<char>(path[3] ^ 0x04);
  return path;
}

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Node& NodeTree::add(const std::string& path, Node node) {
  const std::size_t second = path.find('/', 1);
  node.device = findDevice(path.substr(1, second - 1));
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    branches_.insert(path.substr(0, slash));
  }
  return nodes_[path] = std::move(node);
}

Node* NodeTree::find(const std::string& path) {
  const auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

const Node* NodeTree::find(const std::string& path) const {
  const auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

Node& NodeTree::at(const std::string& path) {
  if (Node* node = find(path)) return *node;
  throw SimError{QV_WARNING_NOTFOUND, path};
}

const Node& NodeTree::at(const std::string& path) const {
  if (const Node* node = find(path)) return *node;
  throw SimError{QV_WARNING_NOTFOUND, path};
}

const Device* NodeTree::findDevice(std::string_view name) const {
  for (const Device& device : devices_) {
    if (device.name == name && device.served) return &device;
  }
  return nullptr;
}

std::vector<const Device*> NodeTree::instruments() const {
  std::vector<const Device*> out;
  for (const Device& device : devices_) {
    if (device.served && device.name != "qv") out.push_back(&device);
  }
  return out;
}

void NodeTree::serveOnly(const std::set<std::string>& names) {
  std::string connected;
  for (Device& device : devices_) {
    if (device.name == "qv") continue;
    device.served = names.count(device.name) != 0;
    if (device.served) connected += (connected.empty() ? "" : ",") + device.name;
  }
  std::erase_if(nodes_, [](const auto& entry) { return entry.second.device != nullptr && !entry.second.device->served; });
  std::erase_if(branches_, [this](const std::string& branch) {
    const std::size_t second = branch.find('/', 1);
    const Device* device = findDevice(branch.substr(1, second - 1));
    return device == nullptr;
  });
  at("/qv/devices/connected").text = connected;
}

bool NodeTree::freezeTime(std::string_view name, uint64_t ticks) {
  for (Device& device : devices_) {
    if (device.name == name && device.served) {
      device.frozenTicks = ticks;
      return true;
    }
  }
  return false;
}

uint64_t NodeTree::now(const Device& device) const {
  if (device.frozenTicks) return *device.frozenTicks;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - kProcessStart).count();
  return kInitialTicks + static_cast<uint64_t>(seconds * timeScale_ * device.clockbase);
}

double NodeTree::value(const Device& device, const std::string& relative, double fallback) const {
  const Node* node = find("/" + device.name + "/" + relative);
  if (node == nullptr) return fallback;
  return node->kind == NodeKind::integerValue ? static_cast<double>(node->integer) : node->number;
}

std::vector<std::string> NodeTree::list(std::string_view expressions, uint32_t flags,
                                        const std::set<std::string>& subscribed) const {
  // A leaves-only listing names every leaf at or below each expression: clients read a subtree,
  // and write the nodes a path names, by such a listing.
  const bool recursive = (flags & (1 | 4)) != 0;
  const bool filtered = (flags & (4 | 8 | 16 | 32)) != 0;
  std::set<std::string> found;
  for (const std::string_view raw : splitExpressions(expressions)) {
    const std::string expression = normalise(raw);
    if (recursive) {
      if (expression.empty()) {
        for (const auto& [path, node] : nodes_) found.insert(path);
        continue;
      }
      const WildcardRegex exact = makeWildcardRegex(expression, false);
      const WildcardRegex below = makeWildcardRegex(expression + "/", true);
      for (const auto& [path, node] : nodes_) {
        if (regexMatch(path, exact) || regexMatch(path, below)) found.insert(path);
      }
      continue;
    }
    if (!containsWildcard(expression) && (expression.empty() || branches_.count(expression) != 0)) {
      const std::string prefix = expression + "/";
      const auto isChild = [&](const std::string& path) {
        return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
               path.find('/', prefix.size()) == std::string::npos;
      };
      for (const auto& [path, node] : nodes_) {
        if (isChild(path)) found.insert(path);
      }
      if (!filtered) {
        for (const std::string& branch : branches_) {
          if (isChild(branch)) found.insert(branch);
        }
      }
      continue;
    }
    const WildcardRegex exact = makeWildcardRegex(expression, false);
    for (const auto& [path, node] : nodes_) {
      if (regexMatch(path, exact)) found.insert(path);
    }
    if (!filtered) {
      for (const std::string& branch : branches_) {
        if (regexMatch(branch, exact)) found.insert(branch);
      }
    }
  }
  std::vector<std::string> result;
  for (const std::string& path : found) {
    const Node* node = find(path);
    if (node == nullptr) {
      result.push_back(path);  // a branch; only unfiltered listings hold them
      continue;
    }
    const bool streaming = isStreamingKind(node->kind);
    if ((flags & 8) != 0 && (!node->writable || streaming)) continue;
    if ((flags & 16) != 0 && !streaming) continue;
    if ((flags & 32) != 0 && subscribed.count(path) == 0) continue;
    result.push_back(path);
  }
  return result;
}

std::string NodeTree::listJson(std::string_view expressions, uint32_t flags,
                               const std::set<std::string>& subscribed) const {
  const std::vector<std::string> paths = list(expressions, flags | 4, subscribed);
  if (paths.empty()) return {};
  std::string json = "{\n";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Node& node = at(paths[i]);
    const bool streaming = isStreamingKind(node.kind);
    json += "  \"" + upper(paths[i]) + "\": {\"Node\": \"" + upper(paths[i]) + "\", \"Description\": \"" +
            jsonEscaped(node.description) + "\", \"Properties\": \"" +
            (streaming ? "Read, Stream" : node.writable ? "Read, Write, Setting" : "Read") + "\", \"Type\": \"" +
            kindName(node.kind) + "\", \"Unit\": \"" + jsonEscaped(node.unit) + "\"}";
    json += i + 1 < paths.size() ? ",\n" : "\n";
  }
  return json + "}\n";
}

EncodedEvent NodeTree::currentValue(const std::string& path) const {
  const Node& node = at(path);
  const Device& device = node.device != nullptr ? *node.device : serverDevice();
  const uint64_t now = this->now(device);
  EncodedEvent event;
  event.path = path;
  event.count = 1;
  switch (node.kind) {
    case NodeKind::doubleValue:
      event.valueType = QV_VALUE_TYPE_DOUBLE_DATA_TS;
      appendPod(event.data, QVDoubleData{now, node.number});
      break;
    case NodeKind::integerValue:
      event.valueType = QV_VALUE_TYPE_INTEGER_DATA_TS;
      appendPod(event.data, QVIntegerData{now, getInteger(path)});
      break;
    case NodeKind::complexValue:
      event.valueType = QV_VALUE_TYPE_COMPLEX_DATA;
      appendPod(event.data, QVComplexData{now, node.complex.real(), node.complex.imag()});
      break;
    case NodeKind::stringValue:
    case NodeKind::bytesValue:
      event.valueType = QV_VALUE_TYPE_BYTE_ARRAY_TS;
      appendPod(event.data, now);
      appendPod(event.data, static_cast<uint32_t>(node.text.size()));
      event.data.insert(event.data.end(), node.text.begin(), node.text.end());
      break;
    case NodeKind::vectorValue: {
      event.valueType = QV_VALUE_TYPE_VECTOR_DATA;
      const std::size_t size = elementSize(static_cast<QVVectorElementType_enum>(node.elementType));
      QVVectorBlockHeader header{};
      header.timestamp = now;
      header.totalElements = size == 0 ? 0 : node.text.size() / size;
      header.blockElements = static_cast<uint32_t>(header.totalElements);
      header.elementType = node.elementType;
      appendPod(event.data, header);
      event.data.insert(event.data.end(), node.text.begin(), node.text.end());
      break;
    }
    case NodeKind::demodSample:
    case NodeKind::auxSample:
    case NodeKind::dioSample:
    case NodeKind::scopeWave:
    case NodeKind::impedanceSample:
    case NodeKind::counterSample:
    case NodeKind::triggerSample:
    case NodeKind::fenvikDemodVector:
    case NodeKind::pidError: {
      const StreamInfo info = *streamInfo(path);
      const uint64_t step = info.step == 0 ? 1 : info.step;
      uint32_t sequence = 0;
      event.valueType = info.valueType;
      appendRecords(path, now / step * step, step, 1, sequence, event.data);
      break;
    }
  }
  return event;
}

std::vector<uint8_t> NodeTree::currentSample(const std::string& path, uint16_t sampleType) const {
  const Node& node = at(path);
  const auto info = streamInfo(path);
  if (!info || info->recordSize == 0 || info->valueType != sampleType) {
    throw SimError{QV_ERROR_GETDATA_WRONG_TYPE,
                   "Node " + path + " holds no samples of type " + std::to_string(sampleType) + "."};
  }
  const uint64_t step = info->step == 0 ? 1 : info->step;
  std::vector<uint8_t> record;
  uint32_t sequence = 0;
  appendRecords(path, now(*node.device) / step * step, step, 1, sequence, record);
  return record;
}

double NodeTree::getDouble(const std::string& path) const {
  const Node& node = at(path);
  if (const auto progress = awgProgress(path)) return *progress;
  if (node.kind == NodeKind::doubleValue) return node.number;
  if (node.kind == NodeKind::integerValue) return static_cast<double>(getInteger(path));
  throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " holds no number."};
}

int64_t NodeTree::getInteger(const std::string& path) const {
  const Node& node = at(path);
  if (const auto mds = mdsGetInteger(path)) return *mds;
  if (node.kind == NodeKind::integerValue) {
    if (path.size() > 12 && path.compare(path.size() - 12, 12, "/status/time") == 0) {
      return static_cast<int64_t>(now(*node.device));
    }
    return node.integer;
  }
  if (node.kind == NodeKind::doubleValue) return std::llround(node.number);
  throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " holds no number."};
}

std::complex<double> NodeTree::getComplex(const std::string& path) const {
  const Node& node = at(path);
  if (node.kind == NodeKind::complexValue) return node.complex;
  if (node.kind == NodeKind::doubleValue || node.kind == NodeKind::integerValue) return {getDouble(path), 0.0};
  throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " holds no complex number."};
}

std::string NodeTree::getBytes(const std::string& path) const {
  const Node& node = at(path);
  if (node.kind == NodeKind::stringValue || node.kind == NodeKind::bytesValue || node.kind == NodeKind::vectorValue) {
    return node.text;
  }
  throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " holds no bytes."};
}

const Node* NodeTree::writableNode(const std::string& path) const {
  const Node& node = at(path);
  if (!node.writable) {
    throw SimError{QV_ERROR_READONLY, "Node " + path + " is read-only."};
  }
  return &node;
}

double NodeTree::setDouble(const std::string& path, double value) {
  writableNode(path);
  Node& node = at(path);
  if (node.kind == NodeKind::integerValue) {
    return static_cast<double>(setInteger(path, std::llround(value)));
  }
  if (node.kind != NodeKind::doubleValue) {
    throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " takes no double."};
  }
  if (!std::isfinite(value)) {
    throw SimError{QV_ERROR_INVALID_ARGUMENT, "Node " + path + " takes finite values only."};
  }
  if (node.rate) {
    // Rates are the clock divided by a whole number of ticks.
    const double clockbase = node.device->clockbase;
    const double ticks = std::max(32.0, std::round(clockbase / std::max(value, 1e-3)));
    value = clockbase / ticks;
  }
  if (node.device != nullptr && node.device->type == "DORNIKLI" && path.size() > 5 &&
      path.compare(path.size() - 5, 5, "/freq") == 0) {
    // An oscillator of a lock-in amplifier: its history drives the resonator's settling.
    const std::string prefix = "/" + node.device->name + "/oscs/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
      const std::size_t osc = static_cast<std::size_t>(path[prefix.size()] - '0');
      if (osc < 2) recordFrequencyStep(oscHistory_[node.device->name][osc], node.number, now(*node.device), value);
    }
  }
  if (node.device != nullptr && node.device->type == kFenvikLockinType) {
    history_.record(path, now(*node.device), node.number, value);
  }
  node.number = value;
  return value;
}

int64_t NodeTree::setInteger(const std::string& path, int64_t value) {
  writableNode(path);
  Node& node = at(path);
  if (node.kind == NodeKind::doubleValue) {
    return std::llround(setDouble(path, static_cast<double>(value)));
  }
  if (node.kind != NodeKind::integerValue) {
    throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " takes no integer."};
  }
  if (const auto mds = mdsSetInteger(path, value)) return *mds;
  const int64_t clamped = std::clamp(value, node.minimum, node.maximum);
  if (node.device != nullptr && node.device->type == kFenvikLockinType) {
    history_.record(path, now(*node.device), static_cast<double>(node.integer), static_cast<double>(clamped));
  }
  node.integer = clamped;
  return node.integer;
}

std::complex<double> NodeTree::setComplex(const std::string& path, std::complex<double> value) {
  writableNode(path);
  Node& node = at(path);
  if (node.kind != NodeKind::complexValue) {
    throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " takes no complex number."};
  }
  node.complex = value;
  return value;
}

void NodeTree::setBytes(const std::string& path, std::string_view value) {
  writableNode(path);
  Node& node = at(path);
  if (node.kind != NodeKind::stringValue && node.kind != NodeKind::bytesValue) {
    throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " takes no text."};
  }
  node.text.assign(value);
}

void NodeTree::setVector(const std::string& path, uint8_t elementType, uint64_t count,
                         std::span<const uint8_t> bytes) {
  writableNode(path);
  Node& node = at(path);
  const bool byteNode = node.kind == NodeKind::stringValue || node.kind == NodeKind::bytesValue;
  // A Cap'n Proto client writes bytes as a vector of uint8, which is therefore bytes everywhere.
  if (node.kind != NodeKind::vectorValue && !(byteNode && elementType == QV_VECTOR_ELEMENT_TYPE_UINT8)) {
    throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " takes no vector" +
                                                    (byteNode ? " but one of uint8 elements." : ".")};
  }
  const std::size_t size = elementSize(static_cast<QVVectorElementType_enum>(elementType));
  if (size == 0 || bytes.size() / size != count || bytes.size() % size != 0) {
    throw SimError{QV_ERROR_INVALID_ARGUMENT, "Vector of " + std::to_string(count) + " elements of type " +
                                                  std::to_string(elementType) + " does not match its " +
                                                  std::to_string(bytes.size()) + " bytes."};
  }
  if (byteNode) {
    node.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return;
  }
  node.elementType = elementType;
  node.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  afterImpedanceWrite(path);
  afterAwgUpload(path);
}

void NodeTree::setBytesOrElements(const std::string& path, std::span<const uint8_t> bytes) {
  if (at(path).kind == NodeKind::vectorValue) {
    setVector(path, QV_VECTOR_ELEMENT_TYPE_UINT8, bytes.size(), bytes);
    return;
  }
  setBytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool NodeTree::isStreaming(const std::string& path) const {
  const Node* node = find(path);
  return node != nullptr && isStreamingKind(node->kind);
}

}  // namespace quvane::sim
