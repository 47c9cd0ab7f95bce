// The impedance analyser of the simulated lock-in amplifiers: channel 0's demodulator and input
// choices, its range control, the instrument's table of current ranges by frequency, and the
// compensation nodes (settings the compensation watches, the active frequency limits, the upload
// targets of calibration images and the user compensation the instrument holds, which goes out in
// several vector blocks). Settings only hold what is written; the impedance stream itself is in
// signals.cpp, measuring the standard of /qv/sim/impedance/*.

#include <algorithm>
#include <string>

#include "node_tree.hpp"
#include "quvane/foundation/vector_element_type.h"

namespace quvane::sim {

void NodeTree::addImpedanceNodes(const std::string& root) {
  const std::string imp = root + "imps/0/";
  add(imp + "mode", settingInteger(0, 0, 1));  // 0: four-terminal, 1: two-terminal
  add(imp + "demod/oscselect", settingInteger(0, 0, 1));
  add(imp + "demod/rate", settingDouble(1000, "1/s"));
  add(imp + "current/demodselect", settingInteger(0, 0, 3));
  add(imp + "voltage/demodselect", settingInteger(1, 0, 3));
  add(imp + "current/inputselect", settingInteger(0, 0, 15));
  add(imp + "voltage/inputselect", settingInteger(0, 0, 15));
  add(imp + "auto/inputrange", settingInteger(0, 0, 2));
  add(imp + "auto/suppress", settingInteger(0, 0, 1));
  add(imp + "oneperiod/enable", settingInteger(0, 0, 1));

  add(root + "currins/0/range", settingDouble(1e-4, "A"));
  for (const char* input : {"currins", "sigins"}) {
    const std::string plain = root + input + "/0/";
    const std::string raw = root + "raw/" + input + "/0/rangestep/";
    add(plain + "autorange", settingInteger(0, 0, 1));
    add(plain + "rangestep/trigger", settingInteger(0, 0, 1));
    add(raw + "invalidatetime", settingDouble(0.0, "s"));
    add(raw + "minacquisitiontime", settingDouble(0.0, "s"));
  }
  add(root + "raw/currins/0/rangestep/minrange", settingDouble(0.0, "A"));
  add(root + "raw/impedance/minmaxreset", settingInteger(0, 0, 1));
  add(root + "raw/impedance/rangesteptrigger", settingInteger(0, 0, 1));

  // The smallest current range usable above each frequency, four- and two-terminal, highest first;
  // unused rows are 0.
  struct Limit {
    double range;
    double freq;
  };
  const Limit fourTerminal[8] = {{1e-2, 1e6}, {1e-3, 1e5}, {1e-4, 1e4}};
  const Limit twoTerminal[8] = {{1e-2, 1e6}, {1e-3, 1e5}, {1e-4, 3e4}, {1e-5, 3e3}};
  for (int k = 0; k < 8; ++k) {
    const std::string row = "/" + std::to_string(k) + "/";
    add(root + "system/impedance/freqlimit4t" + row + "range", readOnly(settingDouble(fourTerminal[k].range, "A")));
    add(root + "system/impedance/freqlimit4t" + row + "freq", readOnly(settingDouble(fourTerminal[k].freq, "Hz")));
    add(root + "system/impedance/freqlimit2t" + row + "range", readOnly(settingDouble(twoTerminal[k].range, "A")));
    add(root + "system/impedance/freqlimit2t" + row + "freq", readOnly(settingDouble(twoTerminal[k].freq, "Hz")));
    // The limits in force, which a compensation overwrites for a while.
    add(root + "raw/impedance/calib/freqlimit4t" + row + "range", settingDouble(fourTerminal[k].range, "A"));
    add(root + "raw/impedance/calib/freqlimit4t" + row + "freq", settingDouble(fourTerminal[k].freq, "Hz"));
    add(root + "raw/impedance/calib/freqlimit2t" + row + "range", settingDouble(twoTerminal[k].range, "A"));
    add(root + "raw/impedance/calib/freqlimit2t" + row + "freq", settingDouble(twoTerminal[k].freq, "Hz"));
  }

  add(imp + "voltage/invert", settingInteger(0, 0, 1));
  add(imp + "current/invert", settingInteger(0, 0, 1));
  add(imp + "output/demod", settingInteger(0, 0, 3));
  add(imp + "output/select", settingInteger(0, 0, 0));
  add(imp + "auto/bw", settingInteger(0, 0, 2));
  add(imp + "calib/internal/enable", settingInteger(1, 0, 1));
  add(imp + "calib/user/enable", settingInteger(0, 0, 1));
  add(root + "sigins/0/on", settingInteger(1, 0, 1));
  add(root + "system/compdelay/delays/0", settingDouble(1.5e-9, "s"));
  add(root + "system/compdelay/delays/1", settingDouble(2.5e-9, "s"));
  add(root + "system/impedance/filter", settingInteger(0, 0, 1));
  add(root + "system/impedance/application", settingInteger(1, 0, 1));
  add(root + "system/impedance/calib/cablelength", settingInteger(1, 1, 4));
  add(root + "system/boardrevisions/0", text(NodeKind::stringValue, "1.4", true));
  for (const char* kind : {"internal", "user"}) {
    Node image = text(NodeKind::vectorValue, "", true);
    image.elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
    add(root + "raw/impedance/calib/" + kind + "/binarydata", image);
  }
  // The user compensation the instrument holds, as its text; tests write it.
  add(root + "system/impedance/calib/user/valid", settingInteger(0, 0, 1));
  Node userData = text(NodeKind::vectorValue, "", true);
  userData.elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
  userData.blockBytes = 4096;
  add(root + "system/impedance/calib/user/data", userData);
  add(root + "system/impedance/calib/internal/store", settingInteger(0, 0, 1));
}

void NodeTree::addImpedanceStandardNodes() {
  const std::string sim = "/qv/sim/impedance/";
  add(sim + "standard", settingInteger(0, 0, 3, "0 device under test, 1 short, 2 open, 3 load"));
  const ImpedanceStandards defaults;
  add(sim + "short/r", settingDouble(defaults.shortResistance, "Ohm"));
  add(sim + "short/l", settingDouble(defaults.shortInductance, "H"));
  add(sim + "open/r", settingDouble(defaults.openResistance, "Ohm"));
  add(sim + "open/c", settingDouble(defaults.openCapacitance, "F"));
  add(sim + "load/r", settingDouble(defaults.loadResistance, "Ohm"));
  add(sim + "load/c", settingDouble(defaults.loadCapacitance, "F"));
}

ImpedanceStandards NodeTree::impedanceStandards(const Device& device) const {
  ImpedanceStandards standards;
  const Device& qv = serverDevice();
  standards.connected = static_cast<int>(value(qv, "sim/impedance/standard", 0));
  standards.shortResistance = value(qv, "sim/impedance/short/r", standards.shortResistance);
  standards.shortInductance = value(qv, "sim/impedance/short/l", standards.shortInductance);
  standards.openResistance = value(qv, "sim/impedance/open/r", standards.openResistance);
  standards.openCapacitance = value(qv, "sim/impedance/open/c", standards.openCapacitance);
  standards.loadResistance = value(qv, "sim/impedance/load/r", standards.loadResistance);
  standards.loadCapacitance = value(qv, "sim/impedance/load/c", standards.loadCapacitance);
  standards.twoTerminal = value(device, "imps/0/mode", 0) == 1;
  return standards;
}

void NodeTree::afterImpedanceWrite(const std::string& path) {
  // The instrument keeps an uploaded user compensation.
  const std::string suffix = "/raw/impedance/calib/user/binarydata";
  if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) return;
  const std::string root = path.substr(0, path.size() - suffix.size());
  if (Node* valid = find(root + "/system/impedance/calib/user/valid")) valid->integer = 1;
}

std::vector<EncodedEvent> NodeTree::currentValues(const std::string& path) const {
  const Node& node = at(path);
  EncodedEvent whole = currentValue(path);
  // A vector longer than one event's data area goes out in blocks that each fit one.
  constexpr std::size_t kEventRoom = QV_EVENT_DATA_SIZE - sizeof(QVVectorBlockHeader);
  const std::size_t blockBytes = node.blockBytes == 0 ? kEventRoom : std::min<std::size_t>(node.blockBytes, kEventRoom);
  if (node.kind != NodeKind::vectorValue || node.text.size() <= blockBytes) {
    return {std::move(whole)};
  }
  QVVectorBlockHeader header{};
  std::memcpy(&header, whole.data.data(), sizeof header);
  const std::size_t elementBytes = node.text.size() / std::max<uint64_t>(header.totalElements, 1);
  const std::size_t blockElements = std::max<std::size_t>(blockBytes / std::max<std::size_t>(elementBytes, 1), 1);
  std::vector<EncodedEvent> blocks;
  for (uint64_t offset = 0; offset < header.totalElements; offset += blockElements) {
    EncodedEvent block;
    block.valueType = whole.valueType;
    block.count = 1;
    block.path = path;
    QVVectorBlockHeader part = header;
    part.blockNumber = static_cast<uint32_t>(blocks.size());
    part.blockOffset = offset;
    part.blockElements = static_cast<uint32_t>(std::min<uint64_t>(blockElements, header.totalElements - offset));
    appendPod(block.data, part);
    const auto* first = node.text.data() + offset * elementBytes;
    block.data.insert(block.data.end(), first, first + part.blockElements * elementBytes);
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::complex<double> ImpedanceStandards::impedance(double frequency) const {
  const double omega = 2.0 * 3.141592653589793 * frequency;
  const auto parallel = [&](double r, double c) { return 1.0 / std::complex<double>(1.0 / r, omega * c); };
  std::complex<double> z = deviceUnderTestImpedance;
  switch (connected) {
    case shortStandard:
      z = {shortResistance, omega * shortInductance};
      break;
    case openStandard:
      z = parallel(openResistance, openCapacitance);
      break;
    case loadStandard:
      z = parallel(loadResistance, loadCapacitance);
      break;
    default:
      return z;  // the device under test keeps its fixed impedance in either mode
  }
  return twoTerminal ? z + kTwoTerminalLeadResistance : z;
}

}  // namespace quvane::sim
