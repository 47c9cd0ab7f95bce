#pragma once

// The continuity record of a sample stream: how loss is handled, what loss detection found, and the
// newest timestamp.

#include <cstdint>

namespace quvane {

/// The continuity record at the head of every chunk, also kept per path while polling: how loss
/// is to be handled, what the loss detection learned and found, and the newest timestamp.
struct ContinuousTime {
  bool detect_loss = false;
  bool fill_holes = false;
  bool throw_on_loss = false;
  /// Nominal timestamp step in ticks; 0 until learned.
  uint64_t min_delta = 0;
  /// One step outside the tolerance was seen and is not yet resolved.
  bool pending_mismatch = false;
  bool data_loss = false;
  bool block_loss = false;
  bool rate_change = false;
  bool invalid_delta = false;
  uint64_t trigger = 0;
  uint64_t last_timestamp = 0;

  /// Stores `timestamp` as `last_timestamp`, warning first when it goes backwards.
  void advanceLastTimestamp(uint64_t timestamp);

  friend bool operator==(const ContinuousTime&, const ContinuousTime&) = default;
};

/// Copies the switches and `last_timestamp` into `destination`; what the detection learned and
/// found starts again there.
void inheritContinuousTime(const ContinuousTime& source, ContinuousTime& destination);

/// Adds the losses found in `found` (data, block, rate change, invalid step) to `destination`: a
/// chunk that takes several values keeps what any of them found.
void keepFoundLoss(const ContinuousTime& found, ContinuousTime& destination);

/// Logs "Illegal timestamp 0x... < 0x... (last) detected." at severity warning.
void warnIllegalTimestamp(uint64_t timestamp, uint64_t lastTimestamp);

}  // namespace quvane
