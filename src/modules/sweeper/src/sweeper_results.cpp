#include "quvane/module_sweeper/sweeper_results.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "quvane/module_save/module_save.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/nodes/qv_data_waves.hpp"
#include "quvane/nodes/qv_node.hpp"

namespace quvane::detail {
namespace {

using SweeperNode = qvData<CoreSweeperWave>;


SweeperNode& sweeperNode(const std::shared_ptr<QvNode>& node) { return static_cast<SweeperNode&>(*node); }

/// The phase signal of the wave's kind.
const char* phaseSignal(const NodeStatistics& statistics) {
  return std::holds_alternative<ImpedanceSampleStatistics>(statistics) ? "phasez" : "phase";
}

}  // namespace

void SweeperResults::addPoint(const std::string& path, const NodeStatistics& statistics,
                              const SweepPointRecord& record) {
  auto found = nodes_.find(path);
  if (found == nodes_.end()) {
    const size_t entries = std::max<size_t>(1, nodes_.empty() ? 0 : nodes_.begin()->second->chunks());
    auto node = std::make_shared<SweeperNode>(true);
    node->growBy(entries);
    node->setChunked(true);
    node->setTimeBase(record.timeBase);
    found = nodes_.emplace(path, std::move(node)).first;
  } else if (found->second->chunks() == 0) {
    found->second->growBy(1);
  }
  SweeperNode& node = sweeperNode(found->second);
  auto& chunk = node.lastChunk();  // raises on a node without chunks

  if (!chunk.header || !chunk.header->isValid()) {
    chunk.header = std::make_shared<ChunkHeader>(record.nextTimestamp, nameGenerator_.getName(record.nextTimestamp));
    chunk.header->grid_bandwidth = kNaN;
  }
  chunk.header->changed_timestamp = record.nextTimestamp;
  chunk.continuousTime.last_timestamp = record.nextTimestamp;

  if (chunk.samples.empty()) {
    const uint8_t flags = static_cast<uint8_t>((record.sincFilter ? 2 : 0) | (record.phaseUnwrap ? 1 : 0));
    chunk.samples.emplace_back(statistics, record.sampleCount, flags, record.sweepMode, record.bandwidthMode,
                               record.centerFrequency.has_value());
  }
  chunk.header->grid_bandwidth = record.bandwidthMode == 2 ? kNaN : record.bandwidth;

  CoreSweeperWave& wave = chunk.samples.back();
  const SweepPointSettings point{record.grid,
                                 record.bandwidth,
                                 record.tc.value_or(kNaN),
                                 record.tcMeas.value_or(kNaN),
                                 record.settling.value_or(kNaN),
                                 record.setTimestamp.value_or(0),
                                 record.nextTimestamp};
  wave.assignTimestampAndSamples(record.waveTimestamp, statistics, point, record.pointIndex,
                                 record.centerFrequency.value_or(kNaN));
  if (record.hasPhase && record.phaseUnwrap) {
    wave.unwrapPhase(phaseSignal(statistics));
  }
  if (record.dataLoss) markLastChunkDataLoss(node);
}

bool SweeperResults::anyNodeEmpty() const {
  return std::any_of(nodes_.begin(), nodes_.end(), [](const auto& entry) { return entry.second->chunks() == 0; });
}

bool SweeperResults::allLastHeadersValid() const {
  if (nodes_.empty()) {
    return false;
  }
  return std::all_of(nodes_.begin(), nodes_.end(),
                     [](const auto& entry) { return entry.second->lastChunkHeader()->isValid(); });
}

void SweeperResults::setTimestamp(const std::string& path, uint64_t timestamp) {
  const auto found = nodes_.find(path);
  if (found == nodes_.end()) {
    return;
  }
  auto& chunk = sweeperNode(found->second).lastChunk();
  if (!chunk.samples.empty()) {
    chunk.samples.back().setTimestamp(timestamp);
  }
  chunk.header->changed_timestamp = timestamp;
  chunk.continuousTime.last_timestamp = timestamp;
}

void SweeperResults::finishAll() {
  for (auto& [path, node] : nodes_) {
    if (node->chunks() != 0) {
      node->lastChunkHeader()->setFlag(ChunkHeader::kFinished, true);
    }
  }
}

void SweeperResults::discardUnfinished() {
  for (auto& [path, node] : nodes_) {
    if (node->chunks() == 0) {
      continue;
    }
    const auto header = node->lastChunkHeader();
    if (!header || !header->isFinished()) {
      node->clearLastBuffer();
    }
  }
}

void SweeperResults::trimHistory(uint64_t n) {
  if (nodes_.chunkCount() < n) {
    return;
  }
  for (auto& [path, node] : nodes_) {
    node->resize(n);
  }
}

void SweeperResults::addEmptyChunk() {
  for (auto& [path, node] : nodes_) {
    node->growBy(1);
  }
}

void SweeperResults::moveTo(CoreNodeTree& target, bool keepLast) {
  target.clear();
  target.swap(nodes_);
  if (!keepLast) {
    return;
  }
  for (const auto& [path, node] : target) {
    nodes_.emplace(path, node->empty() ? node->makeEmptyCopy() : node->makeLastChunkCopy());
  }
}

void SweeperResults::processSaveRequest(ModuleSave& save, LazyDeviceType& deviceType) {
  save.processSaveRequest(nodes_, deviceType);
}

void SweeperResults::saveOnRead(ModuleSave& save, LazyDeviceType& deviceType) { save.saveOnRead(nodes_, deviceType); }

}  // namespace quvane::detail
