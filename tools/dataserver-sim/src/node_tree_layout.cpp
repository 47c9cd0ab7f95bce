#include "node_tree.hpp"

#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/foundation/version.hpp"

// The simulated server's and instruments' nodes as they are at start.

namespace quvane::sim {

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
  addServerNodes(devices_[0]);
  addScopeShotNodes();
  addImpedanceStandardNodes();
  addMdsNodes();
  addAwgNodes();
  const Device& lockin = devices_[1];
  const Device& generator = devices_[2];
  const Device& secondLockin = devices_[3];
  const Device& multibandLockin = devices_[4];
  for (const Device* device : {&lockin, &generator, &secondLockin, &multibandLockin}) addInstrumentNodes(*device);
  for (const Device* device : {&lockin, &secondLockin}) {
    const std::string root = "/" + device->name + "/";
    addLockinSignalNodes(root, *device);
    addLockinStreamNodes(root);
  }
  for (auto& [path, node] : fenvikLockinNodes(multibandLockin)) add(path, node);
  addGeneratorNodes("/dev8047/");
}

void NodeTree::addServerNodes(const Device& qv) {
  add("/qv/about/revision", readOnly(settingInteger(Version::current().toRevision(), INT64_MIN, INT64_MAX)));
  add("/qv/about/version", text(NodeKind::stringValue, "23.02", false));
  add("/qv/clockbase", readOnly(settingDouble(qv.clockbase, "Hz")));
  add("/qv/devices/connected", text(NodeKind::stringValue, "dev2345,dev8047", false));
  add("/qv/sim/faults/replydelay", settingInteger(0, 0, 600000, "Delay of every reply, ms"));
  add("/qv/sim/faults/drop", settingInteger(0, 0, 1, "1 closes every connection after the reply"));
  add("/qv/sim/faults/losesamples",
      settingInteger(0, 0, 1 << 30, "Samples left out of the next batch of streamed samples (a gap)"));
  add("/qv/sim/faults/malformed",
      settingInteger(0, 0, 8,
                     "Kind of the next malformed frame: 1 truncated reply, 2 wrong reply code, 3 oversized frame, "
                     "4 bad record count, 5 unknown value type, 6 path too long, 7 damaged path (a bit of "
                     "its fourth byte flipped), 8 sent twice"));
  // The test signal of every lock-in amplifier (TestSignal); all zero leaves the streams as they were.
  add("/qv/sim/signal/start", settingInteger(0, 0, INT64_MAX, "Device time of the first pulse's rising edge, ticks"));
  add("/qv/sim/signal/period", settingInteger(0, 0, INT64_MAX, "Ticks from one pulse to the next; 0: one pulse"));
  add("/qv/sim/signal/width", settingInteger(0, 0, INT64_MAX, "Ticks a pulse stays high; 0: no pulses"));
  add("/qv/sim/signal/triggerbits",
      settingInteger(0, 0, 0xFFFFFFFF, "Bits set in the samples' trigger words while a pulse is high"));
  add("/qv/sim/signal/diobits", settingInteger(0, 0, 0xFFFFFFFF, "Bits toggled in the DIO words while a pulse is high"));
  add("/qv/sim/signal/height", settingDouble(0.0, "V", "Added to the demodulator R and the analog values while a pulse is high"));
  add("/qv/sim/signal/toneamplitude",
      settingDouble(0.0, "V", "Amplitude of a tone A sin(2 pi f T) added to the analog values always"));
  add("/qv/sim/signal/tonefreq", settingDouble(0.0, "Hz", "Frequency f of the tone, in device time T"));
  // The resonator every lock-in amplifier measures (Resonator); a gain of 0 leaves it out.
  add("/qv/sim/resonator/centerfreq",
      settingDouble(0.0, "Hz", "Centre c of the resonator H(f) = gain / (1 + i q (f/c - c/f))"));
  add("/qv/sim/resonator/q", settingDouble(10.0, "", "Quality factor q of the resonator"));
  add("/qv/sim/resonator/gain",
      settingDouble(0.0, "", "Response of the resonator at its centre; 0 leaves the resonator out"));
}

void NodeTree::addInstrumentNodes(const Device& device) {
  const std::string root = "/" + device.name + "/";
  add(root + "features/devtype", text(NodeKind::stringValue, device.type, false));
  add(root + "features/options", text(NodeKind::stringValue, device.options, false));
  add(root + "features/serial", text(NodeKind::stringValue, device.name, false));
  add(root + "system/properties/timebase", readOnly(settingDouble(1.0 / device.clockbase, "s")));
  add(root + "system/fwlog", text(NodeKind::bytesValue, "boot ok", false));
  Node time;
  time.kind = NodeKind::integerValue;
  add(root + "status/time", time);
}

void NodeTree::addLockinSignalNodes(const std::string& root, const Device& device) {
  add(root + "system/properties/maxdemodrate", readOnly(settingDouble(device.clockbase / 32, "1/s")));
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
}

void NodeTree::addLockinStreamNodes(const std::string& root) {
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

void NodeTree::addGeneratorNodes(const std::string& root) {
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

}  // namespace quvane::sim
