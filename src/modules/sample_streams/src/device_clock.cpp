#include "quvane/module_sample_streams/device_clock.hpp"

#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"

namespace quvane::sample_streams {

void advanceDeviceClock(QvNode& node, uint64_t& clock, uint32_t deviceFamily) {
  if (!node.timestamped()) {
    node.stampLastSample(clock);
    return;
  }
  const bool counts = deviceFamily != 1 || dynamic_cast<const qvData<CoreDemodSample>*>(&node) != nullptr ||
                      dynamic_cast<const qvData<CoreImpedanceSample>*>(&node) != nullptr;
  if (counts) {
    clock = node.lastTimestamp();
  }
}

}  // namespace quvane::sample_streams
