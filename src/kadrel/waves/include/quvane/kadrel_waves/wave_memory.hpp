#pragma once

// Whether a waveform of a given size can ever fit a device's wave memory, known from a file's size
// or its layout before its samples are decoded.

#include <cstdint>
#include <string>

#include "quvane/kadrel_front/device_constants.hpp"

namespace quvane::kadrel {

/// Empty when `frames` frames of `channels` channels may fit the wave memory of the device;
/// otherwise why they never can ("needs N bytes of wave memory, more than the device's M"). Only
/// the device types that hold every waveform of a program in their wave memory at once have
/// such a bound; the others stream from their larger waveform memory.
std::string waveMemoryRefusal(const DeviceConstants& constants, uint64_t frames, uint64_t channels);

}  // namespace quvane::kadrel
