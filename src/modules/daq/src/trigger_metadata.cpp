#include "quvane/module_daq/trigger_metadata.hpp"

#include <limits>

namespace quvane::detail {

NodeTrigMetaData::NodeTrigMetaData(uint64_t signalCount, uint64_t columnCount)
    : timestamps_(columnCount, 0),
      values_(signalCount, std::vector<double>(columnCount, std::numeric_limits<double>::quiet_NaN())) {}

void NodeTrigMetaData::addSignal(const std::string& name, uint64_t sampleSpacing, uint64_t sourceIndex,
                                 uint64_t secondSourceIndex, int32_t kind, double timeBase, double filterTimeConstant,
                                 double frequency, int32_t windowType, uint64_t filterOrder) {
  signals_.try_emplace(name, timeBase, sampleSpacing, sourceIndex, secondSourceIndex, kind, windowType,
                       filterTimeConstant, filterOrder, frequency);
}

NodeTrigMetaData& TriggerMetaData::node(const std::string& path, uint64_t signalCount, uint64_t columnCount) {
  auto& row = nodes_[path];
  if (!row) {
    row = std::make_shared<NodeTrigMetaData>(signalCount, columnCount);
  }
  return *row;
}

}  // namespace quvane::detail
