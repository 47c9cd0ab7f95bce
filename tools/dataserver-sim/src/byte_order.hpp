// The byte order of the framed messages that the simulator's relays read.
#pragma once

#include <cstdint>

namespace quvane::sim {

/// The 32-bit number that the four bytes at `bytes` hold, least significant first.
inline uint32_t littleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace quvane::sim
