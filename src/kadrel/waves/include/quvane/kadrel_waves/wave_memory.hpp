#pragma once

// Whether a waveform of a given size can ever fit a device, known from a file's size or its layout
// before its samples are decoded: in the wave memory of the device types that hold every waveform
// of a program there at once, and in the program image, which every device bounds.

#include <cstdint>
#include <string>

#include "quvane/kadrel_front/device_constants.hpp"

namespace quvane::kadrel {

/// Empty when `frames` frames of `channels` channels may fit the wave memory of the device;
/// otherwise why they never can ("needs N bytes of wave memory, more than the device's M"). Only
/// the device types that hold every waveform of a program in their wave memory at once have
/// such a bound; the others stream from their larger waveform memory.
std::string waveMemoryRefusal(const DeviceConstants& constants, uint64_t frames, uint64_t channels);

/// The most bytes a program image may have: `maxImageSize`, the device's own bound where the
/// caller knows it (an option may raise it), never more than the largest of the device type, which
/// is all there is when `maxImageSize` is 0.
uint64_t imageLimit(uint32_t deviceType, uint64_t maxImageSize);

/// Empty when the samples of `frames` frames of `channels` channels leave room in a program image
/// of at most `limit` bytes; otherwise why they never can ("needs N bytes of the program image,
/// which holds less than M on this device").
std::string imageRefusal(const DeviceConstants& constants, uint64_t frames, uint64_t channels, uint64_t limit);

/// The refusal of the wave memory, else that of the image; empty when neither refuses.
std::string deviceRefusal(const DeviceConstants& constants, uint64_t frames, uint64_t channels, uint64_t limit);

}  // namespace quvane::kadrel
