#include "quvane/module_sweeper/fenvik_statistics_sink.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "quvane/module_sweeper/fenvik_paths.hpp"
#include "quvane/module_sweeper/fenvik_sweeper_state.hpp"

namespace quvane::detail {
namespace {


bool hasPhase(const NodeStatistics& statistics) {
  return std::holds_alternative<DemodSampleStatistics>(statistics) ||
         std::holds_alternative<ComplexSampleStatistics>(statistics) ||
         std::holds_alternative<ImpedanceSampleStatistics>(statistics);
}

}  // namespace

CenterFrequencyTracker::CenterFrequencyTracker(const ConstFenvikSweeperParameters& constParameters,
                                               FenvikSweeperParameters& parameters)
    : constParameters_(constParameters) {
  connection_ = parameters.gridPointIndex.connect(0, [this](uint64_t index) { onGridPoint(index); });
}

void CenterFrequencyTracker::onGridPoint(uint64_t index) {
  if (index >= constParameters_.gridNodeSettings.size()) {
    return;
  }
  const auto& settings = constParameters_.gridNodeSettings[index];
  for (const GridNodeSetting& setting : settings) {
    if (parseSynthesizerCenterFrequencyPath(setting.path)) {
      centerFrequency_ = std::get<double>(setting.value);
      return;
    }
  }
  for (const GridNodeSetting& setting : settings) {
    if (parseRfPathNodePath(setting.path) && std::get<uint64_t>(setting.value) == 0) {
      centerFrequency_ = 0;
      return;
    }
  }
}

FenvikSweeperStatisticsSink::FenvikSweeperStatisticsSink(const ConstFenvikSweeperParameters& constParameters,
                                                         FenvikSweeperParameters& parameters,
                                                         ChunkNameGenerator& nameGenerator)
    : constParameters_(constParameters),
      parameters_(parameters),
      results_(nameGenerator),
      centerFrequencyTracker_(constParameters, parameters) {}

void FenvikSweeperStatisticsSink::consume(const std::string& path, const NodeStatistics& statistics) {
  const ConstFenvikSweeperParameters& c = constParameters_;
  const uint64_t index = parameters_.gridPointIndex.get();
  const double gridValue = c.grid.at(index);
  const DemodulatorProperties* properties = nullptr;
  if (const auto key = demodulatorKeyOfPath(path); key && parameters_.demodulatorProperties.has()) {
    const auto& map = parameters_.demodulatorProperties.get();
    if (const auto found = map.find(*key); found != map.end()) {
      properties = &found->second;
    }
  }
  SweepPointRecord record;
  record.timeBase = c.timeBase;
  record.grid = gridValue;
  if (properties != nullptr) {
    record.bandwidth = properties->bandwidth;
    record.tc = properties->timeConstant;
    record.tcMeas = properties->timeConstant;
  }
  const double settling = parameters_.settlingTime.get();
  const uint64_t setTimestamp = parameters_.setTimestamp.has() ? parameters_.setTimestamp.get() : 0;
  record.settling = settling;
  record.setTimestamp = setTimestamp;
  if (c.deviceType.type() == DeviceTypeEnum::FenvikLi) {
    record.centerFrequency = centerFrequencyTracker_.centerFrequency();
  }
  record.waveTimestamp = parameters_.timestamp.has() ? parameters_.timestamp.get() : 0;
  record.nextTimestamp = setTimestamp + settlingTicks(settling, c.timeBase);
  record.sampleCount = c.grid.size();
  record.pointIndex =
      c.scan == 1 ? static_cast<uint64_t>(std::count_if(c.grid.begin(), c.grid.end(),
                                                        [gridValue](double v) { return v < gridValue; }))
                  : index;
  record.sweepMode = static_cast<uint8_t>(c.scan);
  record.bandwidthMode = static_cast<uint8_t>(c.bandwidthControl);
  record.hasPhase = hasPhase(statistics);
  record.sincFilter = false;
  record.phaseUnwrap = c.phaseUnwrap;
  results_.addPoint(path, statistics, record);
}

void FenvikSweeperStatisticsSink::finishAndStartEntry() {
  results_.finishAll();
  results_.addEmptyChunk();
}

void FenvikSweeperStatisticsSink::processSaveRequest(ModuleSave& save, LazyDeviceType& deviceType) {
  results_.processSaveRequest(save, deviceType);
}

void FenvikSweeperStatisticsSink::saveOnRead(ModuleSave& save, LazyDeviceType& deviceType) {
  results_.saveOnRead(save, deviceType);
}

}  // namespace quvane::detail
