#pragma once

// Stand-in for the sample word decoders until the sample encodings are on this branch.

namespace quvane::kadrel {

/// The 16-bit word above its two marker bits, as a sample in [-1, 1].
double decodeSample16Marker2(int word);
/// The two marker bits of a sample word.
int decodeMarkers16(unsigned word);
/// A 16-bit sample held above two marker bits in a 32-bit value.
double decodeSample18Marker2(int value);

}  // namespace quvane::kadrel
