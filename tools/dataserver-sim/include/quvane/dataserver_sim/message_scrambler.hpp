#pragma once

// The relay's random fault: one message of the target changed in one way at one place, both
// chosen by a seed, so that a failing run can be repeated. A Cap'n Proto message is cut into the
// places a reader trips over differently: its framing (the segment table), its pointers, its texts
// (node paths) and its values; the change flips, drops, repeats or truncates bytes there.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quvane::sim {

enum class ScrambleKind { flip, drop, repeat, truncate };
enum class ScrambleRegion { framing, pointers, text, values };

class MessageScrambler {
 public:
  explicit MessageScrambler(uint64_t seed);

  /// Changes the message (header and segments as they travel when `capnpFraming`, else any bytes)
  /// and says how, for the log of a run.
  std::string apply(std::vector<uint8_t>& message, bool capnpFraming);

  /// A number in [0, bound) from the same seed, for choices around the change (when it comes).
  uint64_t below(uint64_t bound);

 private:
  std::mt19937_64 random_;
};

const char* scrambleKindName(ScrambleKind kind);
const char* scrambleRegionName(ScrambleRegion region);

}  // namespace quvane::sim
