#pragma once

// Names of a module's result chunks: a running number from 000 to 999 (then 000 again) and the
// local time of day with four fraction digits, such as "007 14:03:22.1234". Chunks that share
// a timestamp share their name. Not locked: one thread at a time.

#include <chrono>
#include <cstdint>
#include <string>

namespace quvane {

class ChunkNameGenerator {
 public:
  /// The previous name for the previous timestamp, else a new name made at the current time.
  /// std::runtime_error when the local time cannot be determined.
  std::string getName(uint64_t timestamp);
  /// As above, with the time given.
  std::string getName(uint64_t timestamp, std::chrono::system_clock::time_point now);

 private:
  int32_t counter_ = 0;
  uint64_t lastTimestamp_ = 0;
  std::string lastName_;
};

}  // namespace quvane
