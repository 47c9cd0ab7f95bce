#pragma once

// Detection of lost samples from the gaps between timestamps, and the filling of holes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/continuous_time.hpp"

namespace quvane {

namespace detail {

/// A gap that is not a whole multiple of the nominal step, met while filling.
class InvalidTimeDeltaException : public QVException {
 public:
  InvalidTimeDeltaException(std::vector<uint64_t> timestamps, uint64_t index)
      : timestamps_(std::move(timestamps)), index_(index) {}

  /// The missing timestamps found before the bad gap.
  const std::vector<uint64_t>& getTimestamps() const noexcept { return timestamps_; }
  /// Index, within the checked batch, of the timestamp that ends the bad gap.
  uint64_t getIndex() const noexcept { return index_; }

 private:
  std::vector<uint64_t> timestamps_;
  uint64_t index_;
};

}  // namespace detail

/// Raises `ApiSampleLossException` "Sample loss in '<path>' detected.".
[[noreturn]] void throwSampleLoss(std::string_view path);

/// Gaps of more than this many nominal steps are filled only up to it.
inline constexpr uint64_t kMaxFilledSteps = 10000;
/// Hole samples added for one batch at most: a server that sends many wide gaps in one event must
/// not make us allocate billions of samples. Loss is still flagged for the gaps left unfilled.
inline constexpr uint64_t kMaxFilledPerBatch = uint64_t{1} << 20;

/// Appends the timestamps missing between `previous` and `timestamp` to `output`. A gap that is
/// not a whole multiple of `record.min_delta` sets `invalid_delta` and raises
/// `detail::InvalidTimeDeltaException` with `output` and `index`. `record.min_delta` must not be 0.
void fillMissingTimestamps(uint64_t timestamp, uint64_t previous, ContinuousTime& record,
                           std::vector<uint64_t>& output, uint64_t index);

/// Watches one stream of timestamps for gaps and changes of the sampling step.
class SampleLossDetector {
 public:
  /// Checks one batch against the previous batch and the nominal step; updates `record` and
  /// returns the missing timestamps in ascending order (empty unless filling ran). A
  /// `detail::InvalidTimeDeltaException` leaves the detector as it was.
  std::vector<uint64_t> detect(std::span<const uint64_t> timestamps, ContinuousTime& record);

  /// Checks one vector record of `count` samples spaced `interval` ticks from `start`.
  void detectVector(uint64_t start, uint64_t interval, uint64_t count, ContinuousTime& record);

  /// The previous batch's last timestamp, or the start the next vector record should have.
  const std::optional<uint64_t>& previous() const noexcept { return previous_; }

 private:
  std::optional<uint64_t> previous_;
};

}  // namespace quvane
