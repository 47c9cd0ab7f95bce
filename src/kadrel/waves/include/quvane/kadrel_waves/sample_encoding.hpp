// Conversions between the compiler's sample values in [-1, 1] with marker bits and the 16-bit
// sample words of waveform memory. Encoders clamp, round halves away from zero and keep the low 16
// bits, so full scale negative is -F (never -F-1) and the marker field of those words is free.
#pragma once

#include <cstdint>

namespace quvane::kadrel {

// 14-bit sample above two marker bits (full scale 8191).
std::uint16_t encodeSample14Marker2(unsigned markers, double sample);
// 15-bit sample above one marker bit (full scale 16383).
std::uint16_t encodeSample15Marker1(unsigned marker, double sample);
// 16-bit sample without marker bits (full scale 32767).
std::uint16_t encodeSample16(double sample);

// The word with its two marker bits cleared, as a signed 16-bit number over 32767.
double decodeSample16Marker2(int word);
// The two marker bits of a word.
int decodeMarkers16(unsigned word);
// A 16-bit sample above two marker bits in a 32-bit cell value, over 32767.
double decodeSample18Marker2(int value);

}  // namespace quvane::kadrel
