#pragma once

// The words in which a phase and an oscillator frequency reach the sequencer's registers, shared
// by the node writes and the oscillator built-ins.

#include <cstdint>

namespace quvane::kadrel {

/// A phase in degrees as a 23-bit two's-complement fraction of a full turn; +180 degrees keeps
/// its own word 0x400000.
std::int32_t phaseWord(double degrees);

/// Truncation toward zero, clamped to the signed 64-bit range (NaN gives 0) instead of undefined.
std::int64_t truncateToInt64(double x);

/// An oscillator frequency as the 64-bit phase increment per sample: trunc(hz · 2^48 / rate).
std::int64_t frequencyWord(double hz, double sampleRate);

}  // namespace quvane::kadrel
