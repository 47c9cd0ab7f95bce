#pragma once

// The simulated lock-in amplifier of the multiband family (type FENVIKLI, dev12000): oscillators,
// synthesizer centre frequencies, RF path switches, demodulators that stream type-72 vectors of
// complex samples, and a device under test. Each demodulator sees the resonator of
// /qv/sim/resonator/* (Resonator, quvane/dataserver_sim/device_under_test.hpp; none while its gain
// is 0) at its frequency
//   f = oscs/<oscselect>/freq x harmonic + (sigins/<adcselect>/rfpath ? synthesizers/<adcselect>/centerfreq : 0),
// and after every change of those settings its output moves from the old response to the new one
// as a filter of its order and time constant settles (lowPassStep since the last change).
// Settings are looked up as they stood at each sample's device time, so data produced before a
// write shows the old frequency.

#include <complex>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quvane::sim {

struct Device;
struct Node;
struct StreamInfo;
class NodeTree;

/// The device time of every change of a setting, per path, so that streams read the settings as
/// they stood when each sample was taken.
class SettingHistory {
 public:
  void record(const std::string& path, uint64_t ticks, double before, double after);
  /// The value at `ticks`; `current` for a path never changed.
  double at(const std::string& path, uint64_t ticks, double current) const;
  /// The device time of the last change of the path at or before `ticks`, or 0.
  uint64_t lastChange(const std::string& path, uint64_t ticks) const;

 private:
  /// Device time and the value from then on.
  using Change = std::pair<uint64_t, double>;
  struct Changes {
    double initial = 0;
    std::vector<Change> changes;
  };
  static const Change* lastAtOrBefore(const std::vector<Change>& changes, uint64_t ticks);

  std::map<std::string, Changes> paths_;
};

inline constexpr const char* kFenvikLockinType = "FENVIKLI";

/// The device's nodes (paths with the device root), in no particular order.
std::vector<std::pair<std::string, Node>> fenvikLockinNodes(const Device& device);
/// Vectors of a demodulator while it is enabled: one per step, a fixed number of samples each.
StreamInfo fenvikDemodStreamInfo(const NodeTree& tree, const Node& node);
/// One vector (extra header, then the samples) of `count` steps' samples from device time `first`.
void appendFenvikDemodVectors(const NodeTree& tree, const SettingHistory& history, const Node& node,
                              uint64_t first, uint64_t step, uint32_t count, std::vector<uint8_t>& out);

}  // namespace quvane::sim
