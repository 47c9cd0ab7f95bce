#pragma once

// The statistics of one subscribed node over one sweep point: the node's events are fed in one
// after another, only samples after the point has settled count, and the object reports when the
// point has the samples it needs. One instance per sample type of the node.

#include <cstdint>

#include "quvane/module_fft/event_statistics.hpp"

namespace quvane::detail {

/// The statistics of one node over one sweep point (`EventStatistics::Statistics`).
using NodeStatistics = EventStatistics::Statistics;

template <typename T>
class BasicEventStatistics : public EventStatistics {
 public:
  using EventStatistics::EventStatistics;

  /// Fresh statistics of T's kind; counters and timestamps stay.
  void reset() override;
  /// Consumes elements from `sampleIndex` on that are newer than `settleTimestamp`; true, with
  /// `sampleIndex` at the first element not consumed, once `requiredCount` samples are held.
  /// std::bad_variant_access when the held statistics are not of T's kind (not reset yet); an
  /// event whose count reaches past its data area raises QVException and adds nothing. Sample
  /// types without statistics of their own keep the base's (false, nothing added).
  bool update(const QVEvent& event, uint64_t settleTimestamp, uint64_t requiredCount) override;
};

}  // namespace quvane::detail
