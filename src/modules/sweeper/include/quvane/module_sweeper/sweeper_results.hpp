#pragma once

// The results of a running sweep, shared by both sweeper implementations: per measured node path a
// node of sweeper waves whose chunks are the entries of the sweep history, each filled point by
// point. Trims the history, closes or drops entries, hands everything to a reader and forwards
// save requests. No lock of its own: used on the sweeper's thread.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/module_sweeper/sweep_point_statistics.hpp"

namespace quvane {

class ChunkNameGenerator;
class LazyDeviceType;
class ModuleSave;

/// Everything one finished point stores besides its statistics.
struct SweepPointRecord {
  /// Seconds per timestamp tick; the time base of a node made for the path.
  double timeBase = std::numeric_limits<double>::quiet_NaN();
  double grid = std::numeric_limits<double>::quiet_NaN();
  /// NaN when the sweeper has none.
  double bandwidth = std::numeric_limits<double>::quiet_NaN();
  std::optional<double> tc;
  std::optional<double> tcMeas;
  std::optional<double> settling;
  std::optional<uint64_t> setTimestamp;
  /// Gives complex waves their "centerfrequency" signal.
  std::optional<double> centerFrequency;
  /// The newest sample used.
  uint64_t waveTimestamp = 0;
  /// Where the point's settling ends; names a new history entry.
  uint64_t nextTimestamp = 0;
  /// Points of the sweep: the length of every signal of a new wave.
  uint64_t sampleCount = 0;
  uint64_t pointIndex = 0;
  uint8_t sweepMode = 0;
  /// 2 (automatic) leaves the entry's grid bandwidth NaN.
  uint8_t bandwidthMode = 0;
  bool hasPhase = false;
  bool sincFilter = false;
  bool phaseUnwrap = false;
  /// The path's stream lost samples since its previous point: the entry says so.
  bool dataLoss = false;
};

namespace detail {

class SweeperResults {
 public:
  explicit SweeperResults(ChunkNameGenerator& nameGenerator) : nameGenerator_(nameGenerator) {}

  /// Writes a finished point into the last history entry of the path, making the node (with as
  /// many entries as the others) or the entry's wave when needed. A node without chunks raises
  /// "Accessing last data chunk on empty data."; a point index past the wave raises
  /// std::out_of_range. With phase unwrapping the wave's phase ("phasez" of impedance waves) is
  /// unwrapped over every point written so far. A point whose stream lost samples marks the entry
  /// with data loss.
  void addPoint(const std::string& path, const NodeStatistics& statistics, const SweepPointRecord& record);

  bool empty() const noexcept { return nodes_.empty(); }
  /// Some node has no chunk at all.
  bool anyNodeEmpty() const;
  /// False without nodes; a node without chunks raises.
  bool allLastHeadersValid() const;
  /// The last entry of a present path (its wave when it has one) takes the timestamp; other paths
  /// are ignored.
  void setTimestamp(const std::string& path, uint64_t timestamp);
  /// Closes the last entry of every node.
  void finishAll();
  /// Empties the last entry of every node where it was not closed.
  void discardUnfinished();
  /// With n or more entries (counted on the first node), every node keeps its newest n.
  void trimHistory(uint64_t n);
  /// A new, empty history entry on every node.
  void addEmptyChunk();
  /// Replaces the target's contents by every node; with keepLast each path keeps a copy of its
  /// last entry here (an empty node when it had none), so that a running entry goes on.
  void moveTo(CoreNodeTree& target, bool keepLast);
  void processSaveRequest(ModuleSave& save, LazyDeviceType& deviceType);
  void saveOnRead(ModuleSave& save, LazyDeviceType& deviceType);

  const CoreNodeTree& nodes() const noexcept { return nodes_; }

 private:
  CoreNodeTree nodes_;
  ChunkNameGenerator& nameGenerator_;
};

}  // namespace detail
}  // namespace quvane
