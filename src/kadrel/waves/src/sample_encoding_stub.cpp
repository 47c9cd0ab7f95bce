#include "quvane/kadrel_waves/sample_encoding_stub.hpp"

#include <cstdint>

namespace quvane::kadrel {

double decodeSample16Marker2(int word) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(word) & 0xFFFCU)) / 32767.0;
}

int decodeMarkers16(unsigned word) { return static_cast<int>(word & 3U); }

double decodeSample18Marker2(int value) {
  return static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint32_t>(value) >> 2) & 0xFFFFU)) / 32767.0;
}

}  // namespace quvane::kadrel
