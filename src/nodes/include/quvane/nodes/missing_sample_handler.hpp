#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "quvane/nodes/continuous_time.hpp"

namespace quvane {

class NodeData;

/// Bits of the poll flags that concern sample loss.
inline constexpr uint32_t kPollFlagFillHoles = 1u << 0;
inline constexpr uint32_t kPollFlagAlign = 1u << 1;
inline constexpr uint32_t kPollFlagThrowOnLoss = 1u << 2;
inline constexpr uint32_t kPollFlagDetectLoss = 1u << 3;

namespace detail {

/// Keeps one continuity record and one loss detector per path and checks every received value
/// with them before it is converted. Used by the thread that polls its session; not locked.
class MissingSampleHandler {
 public:
  class Impl;

  MissingSampleHandler();
  ~MissingSampleHandler();
  MissingSampleHandler(const MissingSampleHandler&) = delete;
  MissingSampleHandler& operator=(const MissingSampleHandler&) = delete;

  /// Applies the poll flags and the path's detector to the value; raises `ApiSampleLossException`
  /// when loss was found and the flags ask for it. The record returned stays valid until the
  /// path's entry is removed.
  const ContinuousTime* process(NodeData& value, uint32_t pollFlags);
  /// Forgets the given paths.
  void erasePaths(const std::vector<std::string>& paths);
  /// Forgets every path.
  void clear();
  size_t size() const noexcept { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::unique_ptr<Impl>> entries_;
};

}  // namespace detail
}  // namespace quvane
