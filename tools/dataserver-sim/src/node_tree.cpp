#include "node_tree.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/foundation/wildcards.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::sim {
namespace {

// Device time starts this many ticks after boot, so that timestamps are never small.
constexpr uint64_t kInitialTicks = 1'000'000'000;
constexpr double kScopeShotPeriod = 0.1;  // seconds between scope shots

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

bool isStreamingKind(NodeKind kind) {
  return kind == NodeKind::demodSample || kind == NodeKind::auxSample || kind == NodeKind::dioSample ||
         kind == NodeKind::scopeWave || kind == NodeKind::impedanceSample || kind == NodeKind::counterSample ||
         kind == NodeKind::triggerSample || kind == NodeKind::fenvikDemodVector ||
         kind == NodeKind::pidError;
}

const char* typeName(NodeKind kind) {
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

Node settingDouble(double value, std::string unit, std::string description) {
  Node node;
  node.kind = NodeKind::doubleValue;
  node.writable = true;
  node.number = value;
  node.unit = std::move(unit);
  node.description = std::move(description);
  return node;
}

Node settingInteger(int64_t value, int64_t minimum, int64_t maximum, std::string description) {
  Node node;
  node.kind = NodeKind::integerValue;
  node.writable = true;
  node.integer = value;
  node.minimum = minimum;
  node.maximum = maximum;
  node.description = std::move(description);
  return node;
}

Node readOnly(Node node) {
  node.writable = false;
  return node;
}

Node text(NodeKind kind, std::string value, bool writable) {
  Node node;
  node.kind = kind;
  node.writable = writable;
  node.text = std::move(value);
  return node;
}

Node sampleNode(NodeKind kind, int index) {
  Node node;
  node.kind = kind;
  node.index = index;
  return node;
}

std::set<std::string> defaultInstruments() { return {"dev2345", "dev8047"}; }

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

NodeTree::NodeTree() {
  devices_ = {
      Device{"qv", "", "", 60e6, true, std::nullopt},
      Device{"dev2345", "DORNIKLI", "MF\nPID", 60e6, true, std::nullopt},
      Device{"dev8047", "FENVIKSG4", "AWG", 2e9, true, std::nullopt},
      Device{"dev2346", "DORNIKLI", "MF\nPID", 60e6, true, std::nullopt},
      Device{"dev12000", kFenvikLockinType, "", 2e9, true, std::nullopt},
  };
  addMdsDevices();
  addAwgDevices();
  const Device& qv = devices_[0];
  const Device& lockin = devices_[1];
  const Device& generator = devices_[2];
  const Device& secondLockin = devices_[3];
  const Device& multibandLockin = devices_[4];

  add("/qv/about/revision", readOnly(settingInteger(Version::current().toRevision(), INT64_MIN, INT64_MAX)));
  add("/qv/about/version", text(NodeKind::stringValue, "23.02", false));
  add("/qv/clockbase", readOnly(settingDouble(qv.clockbase, "Hz")));
  add("/qv/devices/connected", text(NodeKind::stringValue, "dev2345,dev8047", false));
  add("/qv/sim/faults/replydelay", settingInteger(0, 0, 600000, "Delay of every reply, ms"));
  add("/qv/sim/faults/drop", settingInteger(0, 0, 1, "1 closes every connection"));
  add("/qv/sim/faults/losesamples", settingInteger(0, 0, 1 << 30, "Samples left out of the next batch"));
  add("/qv/sim/faults/malformed", settingInteger(0, 0, 6, "Kind of the next malformed frame"));
  // The test signal of every lock-in amplifier (TestSignal); all zero leaves the streams as they were.
  for (const char* name : {"start", "period", "width"}) {
    add(std::string("/qv/sim/signal/") + name, settingInteger(0, 0, INT64_MAX, "Pulses of the test signal, ticks"));
  }
  for (const char* name : {"triggerbits", "diobits"}) {
    add(std::string("/qv/sim/signal/") + name, settingInteger(0, 0, 0xFFFFFFFF, "Bits set while a pulse is high"));
  }
  for (const char* name : {"height", "toneamplitude", "tonefreq"}) {
    add(std::string("/qv/sim/signal/") + name, settingDouble(0.0, "", "Test signal"));
  }
  // The resonator every lock-in amplifier measures (Resonator); a gain of 0 leaves it out.
  add("/qv/sim/resonator/centerfreq", settingDouble(0.0, "Hz", "Centre frequency of the resonator"));
  add("/qv/sim/resonator/q", settingDouble(10.0, "", "Quality factor of the resonator"));
  add("/qv/sim/resonator/gain", settingDouble(0.0, "", "Response of the resonator at its centre"));
  addScopeShotNodes();
  addImpedanceStandardNodes();
  addMdsNodes();
  addAwgNodes();

  for (const Device* device : {&lockin, &generator, &secondLockin, &multibandLockin}) {
    const std::string root = "/" + device->name + "/";
    add(root + "features/devtype", text(NodeKind::stringValue, device->type, false));
    add(root + "features/options", text(NodeKind::stringValue, device->options, false));
    add(root + "features/serial", text(NodeKind::stringValue, device->name, false));
    add(root + "system/properties/timebase", readOnly(settingDouble(1.0 / device->clockbase, "s")));
    add(root + "system/fwlog", text(NodeKind::bytesValue, "boot ok", false));
    Node time;
    time.kind = NodeKind::integerValue;
    add(root + "status/time", time);
  }

  // The lock-in amplifiers.
  for (const Device* device : {&lockin, &secondLockin}) {
    const std::string root = "/" + device->name + "/";
    add(root + "system/properties/maxdemodrate", readOnly(settingDouble(device->clockbase / 32, "1/s")));
    add(root + "system/properties/minfreq", readOnly(settingDouble(0.0, "Hz")));
    add(root + "system/properties/maxfreq", readOnly(settingDouble(5e6, "Hz")));
    add(root + "system/properties/negativefreq", readOnly(settingInteger(0, 0, 1)));
    add(root + "system/properties/mintimeconstant", readOnly(settingDouble(1e-6, "s")));
    add(root + "imps/0/enable", settingInteger(0, 0, 1));
    for (int d = 0; d < 4; ++d) {
      const std::string demod = root + "demods/" + std::to_string(d) + "/";
      add(demod + "enable", settingInteger(d == 0 ? 1 : 0, 0, 1));
      Node rate = settingDouble(1000, "1/s", "Demodulator sample rate");
      rate.rate = true;
      add(demod + "rate", rate);
      add(demod + "timeconstant", settingDouble(0.0081, "s"));
      add(demod + "order", settingInteger(3, 1, 8));
      add(demod + "oscselect", settingInteger(0, 0, 1));
      add(demod + "harmonic", settingInteger(1, 1, 1023));
      add(demod + "sinc", settingInteger(0, 0, 1));
      add(demod + "phaseshift", settingDouble(0, "deg"));
      add(demod + "adcselect", settingInteger(0, 0, 12));
      add(demod + "sample", sampleNode(NodeKind::demodSample, d));
    }
    for (int o = 0; o < 2; ++o) {
      add(root + "oscs/" + std::to_string(o) + "/freq", settingDouble(o == 0 ? 1e5 : 2e5, "Hz"));
    }
    add(root + "sigins/0/range", settingDouble(1.0, "V"));
    add(root + "sigins/0/ac", settingInteger(0, 0, 1));
    add(root + "sigins/0/imp50", settingInteger(0, 0, 1));
    add(root + "sigins/0/diff", settingInteger(0, 0, 1));
    add(root + "sigouts/0/on", settingInteger(0, 0, 1));
    add(root + "sigouts/0/range", settingDouble(1.0, "V"));
    add(root + "sigouts/0/offset", settingDouble(0.0, "V"));
    for (int d = 0; d < 4; ++d) {
      add(root + "sigouts/0/amplitudes/" + std::to_string(d), settingDouble(0.1, "V"));
      add(root + "sigouts/0/enables/" + std::to_string(d), settingInteger(d == 0 ? 1 : 0, 0, 1));
    }
    add(root + "auxins/0/sample", sampleNode(NodeKind::auxSample, 0));
    Node auxRate = settingDouble(1000, "1/s");
    auxRate.rate = true;
    add(root + "auxins/0/rate", auxRate);
    add(root + "auxins/0/averaging", settingInteger(0, 0, 16));
    for (int a = 0; a < 4; ++a) {
      add(root + "auxouts/" + std::to_string(a) + "/offset", settingDouble(0.25 * (a + 1), "V"));
      add(root + "auxouts/" + std::to_string(a) + "/outputselect", settingInteger(-1, -1, 12));
    }
    add(root + "dios/0/output", settingInteger(0, 0, 0xFFFFFFFF));
    add(root + "dios/0/drive", settingInteger(0, 0, 15));
    Node dioRate = settingDouble(1000, "1/s");
    dioRate.rate = true;
    add(root + "dios/0/rate", dioRate);
    add(root + "dios/0/input", sampleNode(NodeKind::dioSample, 0));
    add(root + "scopes/0/enable", settingInteger(0, 0, 1));
    add(root + "scopes/0/time", settingInteger(0, 0, 16));
    add(root + "scopes/0/length", settingInteger(4096, 16, 1 << 20));
    add(root + "scopes/0/channel", settingInteger(1, 1, 3));
    add(root + "scopes/0/wave", sampleNode(NodeKind::scopeWave, 0));
    for (const char* stream : {"imps/0/", "cnts/0/", "triggers/streams/0/"}) {
      Node streamRate = settingDouble(1000, "1/s");
      streamRate.rate = true;
      add(root + stream + "rate", streamRate);
    }
    add(root + "imps/0/sample", sampleNode(NodeKind::impedanceSample, 0));
    add(root + "cnts/0/sample", sampleNode(NodeKind::counterSample, 0));
    add(root + "triggers/streams/0/sample", sampleNode(NodeKind::triggerSample, 0));
    add(root + "cpus/0/program", text(NodeKind::bytesValue, "", true));
    Node offset;
    offset.kind = NodeKind::complexValue;
    offset.writable = true;
    offset.complex = {0.0, 0.0};
    offset.description = "Complex offset of the demodulator's reference";
    add(root + "demods/0/complexoffset", offset);
    // What a settings load switches off first, and a vector setting.
    add(root + "sigouts/0/autorange", settingInteger(0, 0, 1));
    add(root + "extrefs/0/enable", settingInteger(0, 0, 1));
    add(root + "extrefs/0/demodselect", settingInteger(0, 0, 3));
    add(root + "pids/0/enable", settingInteger(0, 0, 1));
    add(root + "pids/0/setpoint", settingDouble(0.0));
    add(root + "plls/0/enable", settingInteger(0, 0, 1));
    addPidNodes(root);
    addImpedanceNodes(root);
    Node calibration = text(NodeKind::vectorValue, std::string(16, '\0'), true);
    calibration.elementType = QV_VECTOR_ELEMENT_TYPE_DOUBLE;
    add(root + "calibration/0/gains", calibration);
  }

  for (auto& [path, node] : fenvikLockinNodes(multibandLockin)) add(path, node);

  // The signal generator.
  {
    const std::string root = "/dev8047/";
    add(root + "system/clocks/sampleclock/freq", readOnly(settingDouble(2e9, "Hz")));
    for (int o = 0; o < 8; ++o) {
      add(root + "oscs/" + std::to_string(o) + "/freq", settingDouble(1e8 + 1e6 * o, "Hz"));
    }
    for (int s = 0; s < 4; ++s) {
      const std::string out = root + "sigouts/" + std::to_string(s) + "/";
      add(out + "on", settingInteger(0, 0, 1));
      add(out + "range", settingDouble(0.0, "dBm"));
      Node gain;
      gain.kind = NodeKind::complexValue;
      gain.writable = true;
      gain.complex = {1.0, 0.0};
      add(out + "iqgain", gain);
    }
    for (int a = 0; a < 2; ++a) {
      const std::string awg = root + "awgs/" + std::to_string(a) + "/";
      add(awg + "enable", settingInteger(0, 0, 1));
      add(awg + "single", settingInteger(1, 0, 1));
      add(awg + "sequencer/program", text(NodeKind::stringValue, "", true));
      add(awg + "sequencer/status", readOnly(settingInteger(0, 0, 255)));
      add(awg + "commandtable/data", text(NodeKind::bytesValue, "", true));
      Node elf = text(NodeKind::vectorValue, "", true);
      elf.elementType = QV_VECTOR_ELEMENT_TYPE_UINT32;
      add(awg + "elf/data", elf);
      add(awg + "elf/progress", readOnly(settingDouble(0.0)));
      // Zero-terminated JSON text; writable so that tests can stand in for uploaded waves.
      Node descriptors = text(NodeKind::vectorValue, std::string("{\"waveforms\": []}\0", 18), true);
      descriptors.elementType = QV_VECTOR_ELEMENT_TYPE_ASCIIZ;
      add(awg + "waveform/descriptors", descriptors);
      for (int w = 0; w < 4; ++w) {
        Node wave = text(NodeKind::vectorValue, "", true);
        wave.elementType = QV_VECTOR_ELEMENT_TYPE_UINT16;
        add(awg + "waveform/waves/" + std::to_string(w), wave);
      }
    }
    addQuantumAnalyzerNodes(root);
  }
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
            typeName(node.kind) + "\", \"Unit\": \"" + jsonEscaped(node.unit) + "\"}";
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
  if (node.kind != NodeKind::vectorValue) {
    throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " takes no vector."};
  }
  const std::size_t size = elementSize(static_cast<QVVectorElementType_enum>(elementType));
  if (size == 0 || bytes.size() / size != count || bytes.size() % size != 0) {
    throw SimError{QV_ERROR_INVALID_ARGUMENT, "Vector of " + std::to_string(count) + " elements of type " +
                                                  std::to_string(elementType) + " does not match its " +
                                                  std::to_string(bytes.size()) + " bytes."};
  }
  node.elementType = elementType;
  node.text.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  afterImpedanceWrite(path);
  afterAwgUpload(path);
}

bool NodeTree::isStreaming(const std::string& path) const {
  const Node* node = find(path);
  return node != nullptr && isStreamingKind(node->kind);
}

std::optional<StreamInfo> NodeTree::streamInfo(const std::string& path) const {
  const Node* node = find(path);
  if (node == nullptr || !isStreamingKind(node->kind)) return std::nullopt;
  const Device& device = *node->device;
  const auto ticksPerRecord = [&](double rate) {
    return static_cast<uint64_t>(std::max(1.0, std::round(device.clockbase / std::max(rate, 1e-3))));
  };
  StreamInfo info;
  info.device = &device;
  // Streams that run whenever subscribed, at the rate of their node.
  const auto fixedRate = [&](uint32_t valueType, std::size_t recordSize, const char* rateNode) {
    info.valueType = valueType;
    info.recordSize = recordSize;
    info.step = ticksPerRecord(value(device, rateNode, 1000));
    return info;
  };
  switch (node->kind) {
    case NodeKind::demodSample: {
      const std::string demod = "demods/" + std::to_string(node->index) + "/";
      info.valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
      info.recordSize = sizeof(QVDemodSample);
      info.step = value(device, demod + "enable", 0) != 0 ? ticksPerRecord(value(device, demod + "rate", 1000)) : 0;
      break;
    }
    case NodeKind::auxSample:
      return fixedRate(QV_VALUE_TYPE_AUXIN_SAMPLE, sizeof(QVAuxInSample), "auxins/0/rate");
    case NodeKind::dioSample:
      return fixedRate(QV_VALUE_TYPE_DIO_SAMPLE, sizeof(QVDioSample), "dios/0/rate");
    case NodeKind::impedanceSample:
      return fixedRate(QV_VALUE_TYPE_IMPEDANCE_SAMPLE, sizeof(QVImpedanceSample), "imps/0/rate");
    case NodeKind::counterSample:
      return fixedRate(QV_VALUE_TYPE_CNT_SAMPLE, sizeof(QVCounterSample), "cnts/0/rate");
    case NodeKind::triggerSample:
      return fixedRate(QV_VALUE_TYPE_TRIG_SAMPLE, sizeof(QVTriggerSample), "triggers/streams/0/rate");
    case NodeKind::fenvikDemodVector:
      return fenvikDemodStreamInfo(*this, *node);
    case NodeKind::pidError:
      return fixedRate(QV_VALUE_TYPE_DOUBLE_DATA_TS, sizeof(QVDoubleData), "pids/0/stream/rate");
    case NodeKind::scopeWave:
      info.valueType = QV_VALUE_TYPE_SCOPE_WAVE;
      info.recordSize = 0;
      info.step = value(device, "scopes/0/enable", 0) != 0 ? ticksPerRecord(1.0 / kScopeShotPeriod) : 0;
      if (scopeBlocksEnabled()) info.valueType = QV_VALUE_TYPE_SCOPE_WAVE_EX;
      if (scopeVectors_) {
        info.valueType = QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR;
        info.elementType = QV_VECTOR_ELEMENT_TYPE_UINT32;
        info.extraHeader = scopeVectorInformation();
      }
      break;
    default:
      break;
  }
  return info;
}

LockinSettings NodeTree::lockinSettings(const Device& device) const {
  LockinSettings settings;
  settings.clockbase = device.clockbase;
  for (std::size_t o = 0; o < settings.oscFreqs.size(); ++o) {
    settings.oscFreqs[o] = value(device, "oscs/" + std::to_string(o) + "/freq", 0);
  }
  for (std::size_t d = 0; d < settings.demods.size(); ++d) {
    const std::string demod = "demods/" + std::to_string(d) + "/";
    LockinSettings::Demod& out = settings.demods[d];
    out.oscselect = static_cast<int>(value(device, demod + "oscselect", 0));
    out.harmonic = static_cast<int>(value(device, demod + "harmonic", 1));
    out.phaseshift = value(device, demod + "phaseshift", 0);
    out.amplitude = value(device, "sigouts/0/amplitudes/" + std::to_string(d), 0);
    out.timeConstant = value(device, demod + "timeconstant", 0);
    out.order = static_cast<int>(value(device, demod + "order", 1));
  }
  if (const auto history = oscHistory_.find(device.name); history != oscHistory_.end()) {
    settings.oscHistory = history->second;
  }
  settings.auxOffsets = {value(device, "auxouts/0/offset", 0), value(device, "auxouts/1/offset", 0)};
  settings.dioOutput = static_cast<uint32_t>(value(device, "dios/0/output", 0));
  settings.sigoutOffset = value(device, "sigouts/0/offset", 0);
  settings.scopeTime = static_cast<int>(value(device, "scopes/0/time", 0));
  settings.scopeLength = static_cast<uint32_t>(value(device, "scopes/0/length", 4096));
  const auto integer = [this](const char* name) {  // exact, beyond the 53 bits of a double
    const Node* node = find(std::string("/qv/sim/signal/") + name);
    return node == nullptr ? uint64_t{0} : static_cast<uint64_t>(node->integer);
  };
  const Device& qv = serverDevice();
  TestSignal& signal = settings.signal;
  signal.start = integer("start");
  signal.period = integer("period");
  signal.width = integer("width");
  signal.height = value(qv, "sim/signal/height", 0);
  signal.toneAmplitude = value(qv, "sim/signal/toneamplitude", 0);
  signal.toneFreq = value(qv, "sim/signal/tonefreq", 0);
  signal.triggerBits = static_cast<uint32_t>(integer("triggerbits"));
  signal.dioBits = static_cast<uint32_t>(integer("diobits"));
  settings.resonator.centre = value(qv, "sim/resonator/centerfreq", 0);
  settings.resonator.q = value(qv, "sim/resonator/q", 10);
  settings.resonator.gain = value(qv, "sim/resonator/gain", 0);
  settings.impedance = impedanceStandards(device);
  return settings;
}

void NodeTree::appendRecords(const std::string& path, uint64_t first, uint64_t step, uint32_t count,
                             uint32_t& sequence, std::vector<uint8_t>& out) const {
  const Node& node = at(path);
  const LockinSettings settings = lockinSettings(*node.device);
  const auto each = [&](auto generate) {
    for (uint32_t i = 0; i < count; ++i) appendPod(out, generate(first + i * step));
  };
  switch (node.kind) {
    case NodeKind::demodSample:
      out.reserve(out.size() + std::size_t{count} * sizeof(QVDemodSample));
      each([&](uint64_t t) { return demodSample(settings, node.index, t); });
      break;
    case NodeKind::auxSample:
      each([&](uint64_t t) { return auxInSample(settings, t); });
      break;
    case NodeKind::dioSample:
      each([&](uint64_t t) { return dioSample(settings, t); });
      break;
    case NodeKind::impedanceSample:
      each([&](uint64_t t) { return impedanceSample(settings, t); });
      break;
    case NodeKind::counterSample:
      each([&](uint64_t t) { return counterSample(settings, t); });
      break;
    case NodeKind::triggerSample:
      each([&](uint64_t t) { return triggerSample(settings, t); });
      break;
    case NodeKind::pidError:
      appendPidErrorRecords(node, first, step, count, out);
      break;
    case NodeKind::scopeWave: {
      if (scopeVectors_) {
        appendScopeVectors(node, first, step, count, out);
        break;
      }
      if (appendScopeBlocks(node, first, step, count, sequence, out)) break;
      const uint32_t length = settings.scopeLength;
      const uint64_t dtTicks = uint64_t{1} << settings.scopeTime;
      for (uint32_t shot = 0; shot < count; ++shot) {
        const uint64_t end = first + shot * step;
        const uint64_t start = end - std::min<uint64_t>(end, dtTicks * (length - 1));
        QVScopeWaveHeader header{};
        header.timestamp = end;
        header.triggerTimestamp = start;
        header.dt = static_cast<double>(dtTicks) / settings.clockbase;
        header.channelEnable[0] = 1;
        header.channelScaling[0] = 1.0f;
        header.sequenceNumber = sequence++;
        header.totalSamples = length;
        header.blockMarker = 1;
        header.sampleFormat = scopeShotsUnreadable() ? 3 : 0;  // int16, or a format no client reads
        header.sampleCount = length;
        appendPod(out, header);
        for (uint32_t i = 0; i < length; ++i) appendPod(out, scopeSample(settings, start + i * dtTicks));
      }
      break;
    }
    case NodeKind::fenvikDemodVector:
      appendFenvikDemodVectors(*this, history_, node, first, step, count, out);
      break;
    default:
      throw SimError{QV_ERROR_GETDATA_WRONG_TYPE, "Node " + path + " does not stream."};
  }
}

}  // namespace quvane::sim
