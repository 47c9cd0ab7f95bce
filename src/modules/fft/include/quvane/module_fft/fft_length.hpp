#pragma once

// FFT lengths chosen from a record length: powers of two, at most 2^24 points.

#include <cstdint>

namespace quvane {

inline constexpr uint64_t kMaxFftLength = uint64_t{1} << 24;

/// The largest power of two not above n, at most 2^24; 0 for n = 0.
constexpr uint64_t floorPowerOfTwo(uint64_t n) {
  uint64_t p = kMaxFftLength;
  while (p > n) {
    p /= 2;
  }
  return p;
}

/// Half of floorPowerOfTwo(n): 0 for n <= 1.
constexpr uint64_t halfFloorPowerOfTwo(uint64_t n) { return floorPowerOfTwo(n) / 2; }

}  // namespace quvane
