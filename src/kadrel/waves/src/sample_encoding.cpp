#include "quvane/kadrel_waves/sample_encoding.hpp"

#include <algorithm>
#include <cmath>

namespace quvane::kadrel {
namespace {

// A NaN sample has no meaningful level; it encodes as silence rather than an undefined conversion.
std::uint16_t encode(double sample, double fullScale, unsigned markerWidth, unsigned markers) {
  const double clamped = std::isnan(sample) ? 0.0 : sample > 1.0 ? 1.0 : std::max(sample, -1.0);
  const auto rounded = static_cast<std::int32_t>(std::round(clamped * fullScale));
  const auto mask = (1u << markerWidth) - 1u;
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(rounded) * (1u << markerWidth) +
                                    (markers & mask));
}

}  // namespace

std::uint16_t encodeSample14Marker2(unsigned markers, double sample) {
  return encode(sample, 8191.0, 2, markers);
}

std::uint16_t encodeSample15Marker1(unsigned marker, double sample) {
  return encode(sample, 16383.0, 1, marker);
}

std::uint16_t encodeSample16(double sample) { return encode(sample, 32767.0, 0, 0); }

double decodeSample16Marker2(int word) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(word & ~3)) / 32767.0;
}

int decodeMarkers16(unsigned word) { return static_cast<int>(word & 3u); }

double decodeSample18Marker2(int value) {
  const std::uint32_t shifted = static_cast<std::uint32_t>(value) >> 2;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(shifted)) / 32767.0;
}

}  // namespace quvane::kadrel
