#include "quvane/nodes/sample_loss_detector.hpp"

#include <algorithm>
#include <string>

namespace quvane {

void throwSampleLoss(std::string_view path) {
  QV_THROW(ApiSampleLossException("Sample loss in '" + std::string(path) + "' detected."));
}

namespace {

// Distance between a step and the nominal one; steps are compared modulo 2^64 so that a step
// that goes backwards counts as far off instead of overflowing.
uint64_t deviation(uint64_t step, uint64_t nominal) {
  const uint64_t forward = step - nominal;
  const uint64_t backward = nominal - step;
  return forward < backward ? forward : backward;
}

// One step held against the nominal one: an odd step is held back until the next step shows
// whether samples were lost (back to nominal) or the rate changed (off again).
void judgeStep(uint64_t step, uint64_t tolerance, ContinuousTime& record) {
  if (deviation(step, record.min_delta) <= tolerance) {
    if (record.pending_mismatch) {
      record.pending_mismatch = false;
      record.data_loss = true;
      record.block_loss = true;
    }
  } else if (record.pending_mismatch) {
    record.pending_mismatch = false;
    record.min_delta = step;
    record.rate_change = true;
  } else {
    record.pending_mismatch = true;
  }
}

constexpr uint64_t kBoundaryTolerance = 15;
constexpr uint64_t kInnerTolerance = 16;

}  // namespace

void fillMissingTimestamps(uint64_t timestamp, uint64_t previous, ContinuousTime& record,
                           std::vector<uint64_t>& output, uint64_t index) {
  const uint64_t gap = timestamp - previous;
  if (gap % record.min_delta != 0) {
    record.invalid_delta = true;
    QV_THROW(detail::InvalidTimeDeltaException(output, index));
  }
  uint64_t steps = gap / record.min_delta;
  if (steps > kMaxFilledSteps) {
    steps = kMaxFilledSteps;
  }
  const uint64_t room = kMaxFilledPerBatch - std::min<uint64_t>(output.size(), kMaxFilledPerBatch);
  steps = std::min(steps, room + 1);
  for (uint64_t k = 1; k < steps; ++k) {
    output.push_back(previous + k * record.min_delta);
  }
}

std::vector<uint64_t> SampleLossDetector::detect(std::span<const uint64_t> timestamps, ContinuousTime& record) {
  std::vector<uint64_t> missing;
  const size_t n = timestamps.size();
  if (n == 0) {
    return missing;
  }
  if (record.detect_loss || record.fill_holes) {
    if (previous_) {
      const uint64_t last = *previous_;
      if (timestamps[0] < last) {
        warnIllegalTimestamp(timestamps[0], last);
      } else {
        const uint64_t step = timestamps[0] - last;
        if (record.min_delta == 0) {
          record.min_delta = step;
        } else {
          judgeStep(step, kBoundaryTolerance, record);
        }
      }
    }
    if (n >= 2) {
      if (record.min_delta == 0) {
        record.min_delta = timestamps[1] - timestamps[0];
      }
      if ((n - 1) * record.min_delta == timestamps[n - 1] - timestamps[0]) {
        if (record.pending_mismatch) {
          record.pending_mismatch = false;
          record.data_loss = true;
          record.block_loss = true;
        }
      } else {
        for (size_t k = 1; k < n; ++k) {
          judgeStep(timestamps[k] - timestamps[k - 1], kInnerTolerance, record);
        }
      }
    }
    if (record.fill_holes && record.data_loss && record.min_delta != 0) {
      if (record.rate_change) {
        record.invalid_delta = true;
      } else {
        if (previous_) {
          fillMissingTimestamps(timestamps[0], *previous_, record, missing, 0);
        }
        for (size_t k = 1; k < n; ++k) {
          fillMissingTimestamps(timestamps[k], timestamps[k - 1], record, missing, k);
        }
      }
    }
  }
  previous_ = timestamps[n - 1];
  return missing;
}

void SampleLossDetector::detectVector(uint64_t start, uint64_t interval, uint64_t count, ContinuousTime& record) {
  if (count == 0) {
    return;
  }
  if (record.detect_loss) {
    if (previous_ && start != *previous_) {
      record.data_loss = true;
      record.block_loss = true;
    }
    if (record.min_delta != 0 && record.min_delta != interval) {
      record.pending_mismatch = false;
      record.min_delta = interval;
      record.rate_change = true;
    } else {
      record.min_delta = interval;
    }
  }
  previous_ = start + interval * count;
}

}  // namespace quvane
