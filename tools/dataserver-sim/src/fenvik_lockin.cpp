#include "fenvik_lockin.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "node_tree.hpp"
#include "quvane/dataserver_sim/device_under_test.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::sim {
namespace {

constexpr int kOscillators = 8;
constexpr int kDemodulators = 8;
constexpr int kChannels = 4;
constexpr uint32_t kVectorSamples = 32;
/// Samples are integers of this many volts.
constexpr double kScaling = 1.0 / 1099511627776.0;  // 2^-40
/// Extra header version 0.2: 52 bytes.
constexpr uint32_t kExtraHeaderBytes = 52;
constexpr uint32_t kExtraHeaderInfo = (2u << 16) | (kExtraHeaderBytes / 4);

Node setting(NodeKind kind, double number, int64_t integer, int64_t minimum, int64_t maximum) {
  Node node;
  node.kind = kind;
  node.writable = true;
  node.number = number;
  node.integer = integer;
  node.minimum = minimum;
  node.maximum = maximum;
  return node;
}

Node real(double value) { return setting(NodeKind::doubleValue, value, 0, INT64_MIN, INT64_MAX); }
Node integer(int64_t value, int64_t minimum, int64_t maximum) {
  return setting(NodeKind::integerValue, 0, value, minimum, maximum);
}
Node fixed(Node node) {
  node.writable = false;
  return node;
}

double valueOf(const NodeTree& tree, const std::string& path, double fallback) {
  const Node* node = tree.find(path);
  if (node == nullptr) return fallback;
  return node->kind == NodeKind::integerValue ? static_cast<double>(node->integer) : node->number;
}

template <typename T>
void put(std::vector<uint8_t>& out, std::size_t offset, const T& value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

/// What one demodulator reads, at device times.
struct DemodView {
  const NodeTree& tree;
  const SettingHistory& history;
  std::string root;
  std::string oscPath;
  std::string centerPath;
  std::string rfPath;
  double harmonic;
  Resonator resonator;

  double setting(const std::string& path, uint64_t ticks) const {
    return history.at(path, ticks, valueOf(tree, path, 0));
  }
  double frequency(uint64_t ticks) const {
    const double center = setting(rfPath, ticks) != 0 ? setting(centerPath, ticks) : 0.0;
    return setting(oscPath, ticks) * harmonic + center;
  }
  std::complex<double> response(double f) const {
    return resonator.enabled() ? resonator.response(f) : std::complex<double>{};
  }
  uint64_t lastChange(uint64_t ticks) const {
    return std::max({history.lastChange(oscPath, ticks), history.lastChange(centerPath, ticks),
                     history.lastChange(rfPath, ticks)});
  }
};

}  // namespace

void SettingHistory::record(const std::string& path, uint64_t ticks, double before, double after) {
  auto [entry, created] = paths_.try_emplace(path);
  if (created) entry->second.initial = before;
  entry->second.changes.emplace_back(ticks, after);
}

double SettingHistory::at(const std::string& path, uint64_t ticks, double current) const {
  const auto entry = paths_.find(path);
  if (entry == paths_.end()) return current;
  const Change* change = lastAtOrBefore(entry->second.changes, ticks);
  return change != nullptr ? change->second : entry->second.initial;
}

uint64_t SettingHistory::lastChange(const std::string& path, uint64_t ticks) const {
  const auto entry = paths_.find(path);
  if (entry == paths_.end()) return 0;
  const Change* change = lastAtOrBefore(entry->second.changes, ticks);
  return change != nullptr ? change->first : 0;
}

const SettingHistory::Change* SettingHistory::lastAtOrBefore(const std::vector<Change>& changes, uint64_t ticks) {
  // Changes come in device-time order, and an endless sweep makes thousands of them.
  const auto later = std::upper_bound(changes.begin(), changes.end(), ticks,
                                      [](uint64_t t, const Change& change) { return t < change.first; });
  return later == changes.begin() ? nullptr : &*std::prev(later);
}

std::vector<std::pair<std::string, Node>> fenvikLockinNodes(const Device& device) {
  const std::string root = "/" + device.name + "/";
  std::vector<std::pair<std::string, Node>> nodes;
  const auto add = [&](const std::string& relative, Node node) { nodes.emplace_back(root + relative, node); };
  add("system/properties/maxdemodrate", fixed(real(device.clockbase / 128)));
  add("system/properties/mintimeconstant", fixed(real(1e-7)));
  add("system/properties/maxtimeconstant", fixed(real(500)));
  // Read by a sweep at each grid point: its timestamp is the device time of the read.
  add("raw/stats/sync", fixed(integer(1, 0, 1)));
  for (int o = 0; o < kOscillators; ++o) add("oscs/" + std::to_string(o) + "/freq", real(1e5 * (o + 1)));
  for (int c = 0; c < kChannels; ++c) {
    const std::string index = std::to_string(c);
    add("synthesizers/" + index + "/centerfreq", real(1e9));
    add("sigins/" + index + "/rfpath", integer(0, 0, 1));
    add("sigouts/" + index + "/rfpath", integer(0, 0, 1));
  }
  for (int d = 0; d < kDemodulators; ++d) {
    const std::string demod = "demods/" + std::to_string(d) + "/";
    add(demod + "enable", integer(d == 0 ? 1 : 0, 0, 1));
    Node rate = real(1e4);
    rate.rate = true;
    add(demod + "rate", rate);
    add(demod + "timeconstant", real(1e-4));
    add(demod + "order", integer(3, 1, 8));
    add(demod + "harmonic", integer(1, 1, 1023));
    add(demod + "oscselect", integer(0, 0, kOscillators - 1));
    add(demod + "adcselect", integer(0, 0, kChannels - 1));
    Node sample;
    sample.kind = NodeKind::fenvikDemodVector;
    sample.index = d;
    add(demod + "sample", sample);
  }
  return nodes;
}

namespace {

/// Ticks between two samples of the demodulator: a whole number of the fastest interval.
uint64_t sampleTicks(const NodeTree& tree, const Node& node, uint64_t& dtUnits) {
  const Device& device = *node.device;
  const std::string root = "/" + device.name + "/";
  const double maxRate = valueOf(tree, root + "system/properties/maxdemodrate", 1);
  const double rate = valueOf(tree, root + "demods/" + std::to_string(node.index) + "/rate", 1e4);
  dtUnits = static_cast<uint64_t>(std::max(1.0, std::round(maxRate / std::max(rate, 1e-3))));
  return dtUnits * static_cast<uint64_t>(std::llround(device.clockbase / maxRate));
}

}  // namespace

StreamInfo fenvikDemodStreamInfo(const NodeTree& tree, const Node& node) {
  StreamInfo info;
  info.device = node.device;
  info.valueType = QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR;
  info.recordSize = 0;
  info.elementType = QV_VECTOR_ELEMENT_TYPE_UINT32;
  info.extraHeader = kExtraHeaderInfo;
  const std::string enable = "/" + node.device->name + "/demods/" + std::to_string(node.index) + "/enable";
  uint64_t dtUnits = 0;
  info.step = valueOf(tree, enable, 0) != 0 ? sampleTicks(tree, node, dtUnits) * kVectorSamples : 0;
  return info;
}

void appendFenvikDemodVectors(const NodeTree& tree, const SettingHistory& history, const Node& node,
                              uint64_t first, uint64_t step, uint32_t count, std::vector<uint8_t>& out) {
  const Device& device = *node.device;
  const std::string root = "/" + device.name + "/";
  const std::string demod = root + "demods/" + std::to_string(node.index) + "/";
  uint64_t dtUnits = 0;
  const uint64_t ticks = sampleTicks(tree, node, dtUnits);
  const uint64_t samples = step == 0 ? kVectorSamples : std::max<uint64_t>(1, step / ticks) * count;
  const auto select = static_cast<int64_t>(valueOf(tree, demod + "adcselect", 0));
  const DemodView view{tree,
                       history,
                       root,
                       root + "oscs/" + std::to_string(static_cast<int64_t>(valueOf(tree, demod + "oscselect", 0))) +
                           "/freq",
                       root + "synthesizers/" + std::to_string(select) + "/centerfreq",
                       root + "sigins/" + std::to_string(select) + "/rfpath",
                       valueOf(tree, demod + "harmonic", 1),
                       Resonator{valueOf(tree, "/qv/sim/resonator/centerfreq", 0),
                                 valueOf(tree, "/qv/sim/resonator/q", 10),
                                 valueOf(tree, "/qv/sim/resonator/gain", 0)}};
  const double timeConstant = valueOf(tree, demod + "timeconstant", 0);
  const int order = static_cast<int>(valueOf(tree, demod + "order", 1));

  const std::size_t start = out.size();
  out.resize(start + kExtraHeaderBytes + samples * 16, 0);
  std::vector<uint8_t> header(kExtraHeaderBytes, 0);
  put(header, 0, first);
  put(header, 8, static_cast<uint32_t>(dtUnits));
  put(header, 32, kScaling);
  put(header, 40, view.setting(view.rfPath, first) != 0 ? view.setting(view.centerPath, first) : 0.0);
  put(header, 48, static_cast<int16_t>(valueOf(tree, demod + "oscselect", 0)));
  put(header, 50, static_cast<int16_t>(select));
  std::copy(header.begin(), header.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
  // Settings as they stood at the vector's start: a vector that spans a write starts before it,
  // and a sweep drops it.
  const std::complex<double> now = view.response(view.frequency(first));
  const uint64_t changed = view.lastChange(first);
  const std::complex<double> before = changed != 0 ? view.response(view.frequency(changed - 1)) : now;
  for (uint64_t i = 0; i < samples; ++i) {
    const uint64_t t = first + i * ticks;
    std::complex<double> value = now;
    if (changed != 0) {
      const double seconds = static_cast<double>(t - changed) / device.clockbase;
      value += (before - now) * (1 - lowPassStep(order, timeConstant, seconds));
    }
    const auto re = static_cast<int64_t>(std::llround(value.real() / kScaling));
    const auto im = static_cast<int64_t>(std::llround(value.imag() / kScaling));
    const std::size_t at = start + kExtraHeaderBytes + i * 16;
    std::memcpy(out.data() + at, &re, 8);
    std::memcpy(out.data() + at + 8, &im, 8);
  }
}

}  // namespace quvane::sim
