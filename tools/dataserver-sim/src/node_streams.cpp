#include "node_tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/qv_event.h"

// The simulated trees' streams: what a subscribed node streams, at which pace, and its records.

namespace quvane::sim {
namespace {

constexpr double kScopeShotPeriod = 0.1;  // seconds between scope shots

}  // namespace

std::optional<StreamInfo> NodeTree::streamInfo(const std::string& path, uint32_t apiLevel) const {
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
      if (scopeBlocksEnabled(apiLevel)) info.valueType = QV_VALUE_TYPE_SCOPE_WAVE_EX;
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
                             uint32_t& sequence, std::vector<uint8_t>& out, uint32_t apiLevel) const {
  const Node& node = at(path);
  // Only the records made from the whole lock-in's settings gather them: for each vector of a fast
  // stream that took most of the server's time, and the stream then fell behind.
  const auto each = [&](auto generate) {
    const LockinSettings settings = lockinSettings(*node.device);
    for (uint32_t i = 0; i < count; ++i) appendPod(out, generate(settings, first + i * step));
  };
  switch (node.kind) {
    case NodeKind::demodSample:
      out.reserve(out.size() + std::size_t{count} * sizeof(QVDemodSample));
      each([&](const LockinSettings& settings, uint64_t t) { return demodSample(settings, node.index, t); });
      break;
    case NodeKind::auxSample:
      each(auxInSample);
      break;
    case NodeKind::dioSample:
      each(dioSample);
      break;
    case NodeKind::impedanceSample:
      each(impedanceSample);
      break;
    case NodeKind::counterSample:
      each(counterSample);
      break;
    case NodeKind::triggerSample:
      each(triggerSample);
      break;
    case NodeKind::pidError:
      appendPidErrorRecords(node, first, step, count, out);
      break;
    case NodeKind::scopeWave: {
      if (scopeVectors_) {
        appendScopeVectors(node, first, step, count, out);
        break;
      }
      if (appendScopeBlocks(node, first, step, count, sequence, out, apiLevel)) break;
      const LockinSettings settings = lockinSettings(*node.device);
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
