#include "quvane/nodes/continuous_time.hpp"

#include <cstdio>

#include "quvane/foundation/logging.hpp"

namespace quvane {

void ContinuousTime::advanceLastTimestamp(uint64_t timestamp) {
  if (timestamp < last_timestamp) {
    warnIllegalTimestamp(timestamp, last_timestamp);
  }
  last_timestamp = timestamp;
}

void inheritContinuousTime(const ContinuousTime& source, ContinuousTime& destination) {
  destination.detect_loss = source.detect_loss;
  destination.fill_holes = source.fill_holes;
  destination.throw_on_loss = source.throw_on_loss;
  destination.last_timestamp = source.last_timestamp;
}

void keepFoundLoss(const ContinuousTime& found, ContinuousTime& destination) {
  destination.data_loss = destination.data_loss || found.data_loss;
  destination.block_loss = destination.block_loss || found.block_loss;
  destination.rate_change = destination.rate_change || found.rate_change;
  destination.invalid_delta = destination.invalid_delta || found.invalid_delta;
}

void warnIllegalTimestamp(uint64_t timestamp, uint64_t lastTimestamp) {
  char values[64];
  std::snprintf(values, sizeof(values), "0x%016llx < 0x%016llx", static_cast<unsigned long long>(timestamp),
                static_cast<unsigned long long>(lastTimestamp));
  QV_LOG(warning) << "Illegal timestamp " << values << " (last) detected.";
}

}  // namespace quvane
