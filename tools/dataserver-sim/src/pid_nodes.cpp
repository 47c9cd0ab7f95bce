// The PID and PLL nodes of the simulated lock-in amplifiers and the error stream of the
// simulated closed loop around PID 0.

#include <cmath>
#include <numbers>

#include "node_tree.hpp"
#include "quvane/dataserver_sim/pid_loop.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::sim {

double pidLoopError(double p, double i, double seconds) {
  const double bias = 0.5 * (p - kPidOptimumP) / kPidOptimumP;
  const double swing = (i - kPidOptimumI) / kPidOptimumI;
  return bias + swing * std::sin(2.0 * std::numbers::pi * kPidOscillationHz * seconds);
}

void NodeTree::addPidNodes(const std::string& root) {
  add(root + "system/properties/mintimeconstant", readOnly(settingDouble(1e-7, "s")));
  const std::string pid = root + "pids/0/";
  add(pid + "input", settingInteger(0, 0, 15));
  add(pid + "output", settingInteger(0, 0, 15));
  add(pid + "inputchannel", settingInteger(0, 0, 3));
  add(pid + "outputchannel", settingInteger(0, 0, 3));
  for (const char* gain : {"p", "i", "d", "dlimittimeconstant", "center", "limitlower", "limitupper", "range"}) {
    add(pid + gain, settingDouble(0.0));
  }
  add(pid + "rate", settingDouble(1e6, "1/s"));
  add(pid + "demod/order", settingInteger(4, 1, 8));
  add(pid + "demod/timeconstant", settingDouble(1e-4, "s"));
  add(pid + "demod/harmonic", settingInteger(1, 1, 1023));
  Node streamRate = settingDouble(1000, "1/s", "Rate of the PID's streams");
  streamRate.rate = true;
  add(pid + "stream/rate", streamRate);
  add(pid + "stream/error", sampleNode(NodeKind::pidError, 0));

  const std::string pll = root + "plls/0/";
  add(pll + "autotimeconstant", settingInteger(0, 0, 1));
  add(pll + "autopid", settingInteger(0, 0, 1));
  for (const char* gain : {"p", "i", "d"}) add(pll + gain, settingDouble(0.0));
  add(pll + "timeconstant", settingDouble(1e-4, "s"));
  add(pll + "order", settingInteger(4, 1, 8));
  add(pll + "harmonic", settingInteger(1, 1, 1023));
}

void NodeTree::appendPidErrorRecords(const Node& node, uint64_t first, uint64_t step, uint32_t count,
                                     std::vector<uint8_t>& out) const {
  const Device& device = *node.device;
  const double p = value(device, "pids/0/p", 0);
  const double i = value(device, "pids/0/i", 0);
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t t = first + k * step;
    appendPod(out, QVDoubleData{t, pidLoopError(p, i, static_cast<double>(t) / device.clockbase)});
  }
}

}  // namespace quvane::sim
