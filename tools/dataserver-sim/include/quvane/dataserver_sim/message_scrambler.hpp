#pragma once

// The relay's random fault: one message of the target changed in one way at one place, both
// chosen by a seed, so that a failing run can be repeated (the message it meets is the first after
// the fault's moment, which the traffic of the run decides). A Cap'n Proto message is cut into the
// places a reader trips over differently: its framing (the segment table), its pointers, its texts
// (node paths) and its values; the change flips, drops, repeats or truncates bytes there.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quvane::sim {

enum class ScrambleKind { flip, drop, repeat, truncate };
enum class ScrambleRegion { framing, pointers, text, values };

/// What one change did.
struct Scramble {
  ScrambleKind kind = ScrambleKind::flip;
  /// Where it was meant to go, and whether the message had no such place and took it anywhere.
  ScrambleRegion region = ScrambleRegion::values;
  bool anywhere = false;
  /// The message's size before; the first byte changed; the bytes flipped, dropped, repeated or
  /// cut off.
  std::size_t size = 0;
  std::size_t at = 0;
  std::size_t length = 0;
  /// For a flip over the whole message from `at` on: one byte in this many (0: `length` bytes).
  std::size_t stride = 0;

  /// The change in words, for the log of a run.
  std::string describe() const;
};

class MessageScrambler {
 public:
  explicit MessageScrambler(uint64_t seed);

  /// Changes the message (header and segments as they travel when `capnpFraming`, else any bytes).
  Scramble apply(std::vector<uint8_t>& message, bool capnpFraming);

  /// A number in [0, bound) from the same seed, for choices around the change (when it comes).
  uint64_t below(uint64_t bound);

 private:
  std::mt19937_64 random_;
};

const char* scrambleKindName(ScrambleKind kind);
const char* scrambleRegionName(ScrambleRegion region);

}  // namespace quvane::sim
