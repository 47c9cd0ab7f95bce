// The impedance analyser settings of the simulated lock-in amplifiers: channel 0's demodulator and
// input choices, its range control and the instrument's table of current ranges by frequency. They
// only hold what is written; the impedance stream itself is in signals.cpp.

#include <string>

#include "node_tree.hpp"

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
  }
}

}  // namespace quvane::sim
