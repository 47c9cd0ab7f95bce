#pragma once

// The base of the per-node running statistics a sweep accumulates for each of its points: which
// statistics the node's sample type has, and where the reading of the node's data stands.

#include <cstdint>
#include <variant>

#include "quvane/foundation/statistics.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/sample_statistics.hpp"

namespace quvane::detail {

class EventStatistics {
 public:
  using Statistics = std::variant<RunningStatistics, DemodSampleStatistics, ComplexSampleStatistics,
                                  AuxInSampleStatistics, ImpedanceSampleStatistics>;

  EventStatistics(bool isTimestamped, uint64_t deviceIndex, uint64_t demodIndex, bool phaseUnwrap);
  virtual ~EventStatistics() = default;

  /// Puts fresh, empty statistics of the node's sample type in place.
  virtual void reset() = 0;
  /// Absorbs the samples of `event` from `startTimestamp` on; false when the node type has no
  /// statistics (the base).
  virtual bool update(const QVEvent& event, uint64_t startTimestamp, uint64_t requiredCount);

  Statistics& statistics() noexcept { return statistics_; }
  /// std::bad_variant_access when the statistics are valueless.
  uint64_t sampleCount() const;

  bool isTimestamped() const noexcept { return isTimestamped_; }
  bool phaseUnwrap() const noexcept { return phaseUnwrap_; }
  uint64_t deviceIndex() const noexcept { return deviceIndex_; }
  uint64_t demodIndex() const noexcept { return demodIndex_; }
  uint64_t pointIndex() const noexcept { return pointIndex_; }
  void setPointIndex(uint64_t index) noexcept { pointIndex_ = index; }
  uint64_t lastTimestamp() const noexcept { return lastTimestamp_; }
  void setLastTimestamp(uint64_t timestamp) noexcept { lastTimestamp_ = timestamp; }
  uint64_t sampleIndex() const noexcept { return sampleIndex_; }
  void setSampleIndex(uint64_t index) noexcept { sampleIndex_ = index; }

 private:
  Statistics statistics_;
  uint64_t lastTimestamp_ = 0;
  bool isTimestamped_;
  bool phaseUnwrap_;
  uint64_t deviceIndex_;
  uint64_t demodIndex_;
  uint64_t pointIndex_ = 0;
  uint64_t sampleIndex_ = 0;
};

}  // namespace quvane::detail
