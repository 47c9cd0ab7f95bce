#pragma once

// Sample-loss handling while polling: the poll flags for it and the per-path continuity checks.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "quvane/nodes/continuous_time.hpp"

namespace quvane {

class NodeData;
class QvNode;

/// Bits of the poll flags that concern sample loss.
inline constexpr uint32_t kPollFlagFillHoles = 1u << 0;
inline constexpr uint32_t kPollFlagAlign = 1u << 1;
inline constexpr uint32_t kPollFlagThrowOnLoss = 1u << 2;
inline constexpr uint32_t kPollFlagDetectLoss = 1u << 3;

namespace detail {

/// Keeps one continuity record and one loss detector per path and checks every received value
/// with them before it is converted. Raw events are checked by their containers; for them it keeps
/// what the path's last container learned, so that the container of the next poll continues the
/// stream and a gap at a poll boundary is found like any other. It also remembers values of a path
/// that were lost before they could be converted, until the path's next value reports them. Used by
/// the thread that polls its session; not locked.
class MissingSampleHandler {
 public:
  class Impl;

  MissingSampleHandler();
  ~MissingSampleHandler();
  MissingSampleHandler(const MissingSampleHandler&) = delete;
  MissingSampleHandler& operator=(const MissingSampleHandler&) = delete;

  /// Applies the poll flags and the path's detector to the value; raises `ApiSampleLossException`
  /// when loss was found in this value and the flags ask for it. The record returned holds the
  /// losses of this value only and stays valid until the path's entry is removed.
  const ContinuousTime* process(NodeData& value, uint32_t pollFlags);
  /// As `process` without raising: the caller reports the loss once the value is kept. A loss
  /// noted for the path is taken into the record of a decoded value here.
  const ContinuousTime& update(NodeData& value, uint32_t pollFlags);

  /// A new container of the path's raw events takes over what the path's previous container
  /// learned (its loss detector and the learned part of its continuity record).
  void continueStream(const std::string& path, QvNode& node) const;
  /// Keeps what the container of the path's raw events has learned, for the next poll's container.
  void keepStream(const std::string& path, QvNode& node);
  /// Values of the path were lost before they reached a container (dropped or undecodable).
  void noteLoss(const std::string& path);
  /// Whether a loss noted for the path waits to be reported with its next raw value; clears it.
  bool takeNotedLoss(const std::string& path);
  /// Forgets the given paths.
  void erasePaths(const std::vector<std::string>& paths);
  /// Forgets every path.
  void clear();
  size_t size() const noexcept { return entries_.size(); }

 private:
  Impl& entryOf(const std::string& path);

  std::unordered_map<std::string, std::unique_ptr<Impl>> entries_;
};

}  // namespace detail
}  // namespace quvane
