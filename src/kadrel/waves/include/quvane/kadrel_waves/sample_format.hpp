#pragma once

// The sample format in which the program image encodes waveforms.

#include <cstdint>

namespace quvane::kadrel {

/// The sample format of the target AWG (0, 1 or 2); the program image encodes waveforms in the
/// newer generation's 16-bit form for 1 and in the older one's for every other value.
enum SampleFormat : std::uint32_t {};

}  // namespace quvane::kadrel
