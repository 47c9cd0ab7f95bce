#include "quvane/module_sweeper/fenvik_sweeper_state.hpp"

#include <cmath>

#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/module_sweeper/sweeper_parameters.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"

namespace quvane::detail {

bool DemodulatorPropertiesEqual::operator()(const DemodulatorPropertiesMap& a,
                                            const DemodulatorPropertiesMap& b) const {
  if (a.size() != b.size()) {
    return false;
  }
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (!(i->first == j->first) || !almostEqual(i->second.timeConstant, j->second.timeConstant) ||
        !almostEqual(i->second.bandwidth, j->second.bandwidth) || i->second.order != j->second.order) {
      return false;
    }
  }
  return true;
}

ConstFenvikSweeperParameters::ConstFenvikSweeperParameters()
    : averagingSamples(static_cast<uint64_t>(sweeper::averagingSample.defaultValue)),
      averagingTime(sweeper::averagingTime.defaultValue),
      averagingTc(sweeper::averagingTc.defaultValue),
      phaseUnwrap(sweeper::phaseUnwrap.defaultValue != 0),
      scan(sweeper::scan.defaultValue),
      bandwidthControl(sweeper::bandwidthControl.defaultValue) {}

uint64_t settlingTicks(double settlingTime, double timeBase) {
  const double ticks = std::ceil(settlingTime / timeBase);
  // 2^63: the largest tick count a signed conversion holds.
  if (!(timeBase > 0) || !(ticks >= 0) || ticks >= 9223372036854775808.0) {
    return 0;
  }
  return static_cast<uint64_t>(static_cast<int64_t>(ticks));
}

std::optional<DemodulatorKey> demodulatorKeyOfPath(const std::string& path) {
  const std::string device = extractDeviceFromPath(path);
  if (device.empty()) {
    return std::nullopt;
  }
  const std::optional<uint64_t> index = demodIndexFromPath(NodePath(path));
  if (!index) {
    return std::nullopt;
  }
  return DemodulatorKey{DeviceSerial(device), DemodulatorIndex(*index)};
}

}  // namespace quvane::detail
