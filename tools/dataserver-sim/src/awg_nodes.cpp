// Instruments with AWG cores of every generation the AWG module knows, for its compile and
// upload. An uploaded ELF image stays readable on its data node; the core's progress node then
// rises by /qv/sim/awg/progressstep per read until 100, or stays at /qv/sim/awg/stuck when that
// is not negative (a device that never takes the image over).
//
// - dev6001 EVRANO8 with option ME, FIFO play node 0; dev6002 EVRANO4 without FIFO play node;
//   dev6003 EVRANO8 with FIFO play on; dev6004 EVRANO4 with FIFO play node 0. Channel grouping,
//   sample clock 2.4 GHz, revisions 70000 (settable).
// - dev7001 CATRELLI and dev7002 CATRELQA (awgs/N), dev7003 FENVIKQA2 (qachannels/N/generator),
//   dev7004 FENVIKSG8 (sgchannels/N/awg), dev7005 FENVIKQC (both).

#include <algorithm>
#include <string>

#include "node_tree.hpp"
#include "quvane/foundation/vector_element_type.h"

namespace quvane::sim {
namespace {

struct AwgInstrument {
  const char* name;
  const char* type;
  const char* options;
  int fifoPlay;  // -1: no node
};

constexpr AwgInstrument kInstruments[] = {
    {"dev6001", "EVRANO8", "ME", 0},   {"dev6002", "EVRANO4", "", -1}, {"dev6003", "EVRANO8", "", 1},
    {"dev6004", "EVRANO4", "", 0},     {"dev7001", "CATRELLI", "", -1}, {"dev7002", "CATRELQA", "", -1},
    {"dev7003", "FENVIKQA2", "", -1},  {"dev7004", "FENVIKSG8", "", -1}, {"dev7005", "FENVIKQC", "", -1},
};

}  // namespace

void NodeTree::addAwgDevices() {
  for (const AwgInstrument& instrument : kInstruments) {
    devices_.push_back(Device{instrument.name, instrument.type, instrument.options, 2.4e9, true, std::nullopt});
  }
}

void NodeTree::addAwgNodes() {
  add("/qv/sim/awg/progressstep", settingDouble(50.0, "%", "Rise of an ELF progress node per read"));
  add("/qv/sim/awg/stuck", settingDouble(-1.0, "%", "Where ELF progress stays; negative: off"));
  const auto addCores = [this](const std::string& prefix, const std::string& suffix, int count) {
    for (int c = 0; c < count; ++c) {
      const std::string core = prefix + std::to_string(c) + suffix;
      Node elf = text(NodeKind::vectorValue, "", true);
      elf.elementType = QV_VECTOR_ELEMENT_TYPE_UINT32;
      add(core + "elf/data", elf);
      add(core + "elf/progress", readOnly(settingDouble(0.0, "%")));
      add(core + "enable", settingInteger(0, 0, 1));
    }
  };
  for (const AwgInstrument& instrument : kInstruments) {
    const std::string root = "/" + std::string(instrument.name) + "/";
    const std::string type = instrument.type;
    add(root + "system/fpgarevision", settingInteger(70000, INT64_MIN, INT64_MAX));
    if (type.rfind("EVRANO", 0) == 0) {
      add(root + "system/slaverevision", settingInteger(70000, INT64_MIN, INT64_MAX));
      add(root + "system/awg/channelgrouping", settingInteger(0, INT64_MIN, INT64_MAX));
      add(root + "system/clocks/sampleclock/freq", settingDouble(2.4e9, "Hz"));
      if (instrument.fifoPlay >= 0) add(root + "raw/system/awg/fifoplay", settingInteger(instrument.fifoPlay, 0, 1));
      addCores(root + "awgs/", "/", type == "EVRANO8" ? 4 : 2);
    } else if (type.rfind("CATREL", 0) == 0) {
      addCores(root + "awgs/", "/", type == "CATRELQA" ? 1 : 2);
    } else {
      if (type != "FENVIKSG8") addCores(root + "qachannels/", "/generator/", 2);
      if (type != "FENVIKQA2") addCores(root + "sgchannels/", "/awg/", type == "FENVIKQC" ? 6 : 8);
    }
  }
}

std::optional<double> NodeTree::awgProgress(const std::string& path) const {
  const auto ramp = elfProgress_.find(path);
  if (ramp == elfProgress_.end()) return std::nullopt;
  const double stuck = at("/qv/sim/awg/stuck").number;
  if (stuck >= 0.0) return ramp->second = stuck;
  return ramp->second = std::min(100.0, ramp->second + at("/qv/sim/awg/progressstep").number);
}

void NodeTree::afterAwgUpload(const std::string& path) {
  if (!path.ends_with("/elf/data")) return;
  const std::string progress = path.substr(0, path.size() - 4) + "progress";
  if (find(progress) != nullptr) elfProgress_[progress] = 0.0;
}

}  // namespace quvane::sim
