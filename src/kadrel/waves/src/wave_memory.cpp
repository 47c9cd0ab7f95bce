#include "quvane/kadrel_waves/wave_memory.hpp"

#include <algorithm>

namespace quvane::kadrel {
namespace {

// Before alignment and padding: what the samples take at least.
uint64_t bytesOf(const DeviceConstants& constants, uint64_t frames, uint64_t channels) {
  const uint64_t bitsPerFrame = channels * constants.sampleBits;
  if (bitsPerFrame != 0 && frames > UINT64_MAX / bitsPerFrame) return UINT64_MAX;
  return (frames * bitsPerFrame + 7) / 8;
}

}  // namespace

std::string waveMemoryRefusal(const DeviceConstants& constants, uint64_t frames, uint64_t channels) {
  const bool wholeProgramInMemory = constants.deviceType == 16 || constants.deviceType == 32;
  if (!wholeProgramInMemory || channels == 0) return {};
  const uint64_t limit = constants.waveformMemorySize;
  const uint64_t bitsPerFrame = channels * constants.sampleBits;
  if (bitsPerFrame == 0 || frames <= limit * 8 / bitsPerFrame) return {};
  return "needs " + std::to_string(bytesOf(constants, frames, channels)) +
         " bytes of wave memory, more than the device's " + std::to_string(limit);
}

uint64_t imageLimit(uint32_t deviceType, uint64_t maxImageSize) {
  const uint64_t largest = waveformFileLimit(deviceType);
  return maxImageSize == 0 ? largest : std::min(maxImageSize, largest);
}

std::string imageRefusal(const DeviceConstants& constants, uint64_t frames, uint64_t channels, uint64_t limit) {
  // The image's headers and program come on top of the samples: samples of the whole limit
  // already leave no room.
  const uint64_t bytes = bytesOf(constants, frames, channels);
  if (bytes < limit) return {};
  return "needs " + std::to_string(bytes) + " bytes of the program image, which holds less than " +
         std::to_string(limit) + " on this device";
}

std::string deviceRefusal(const DeviceConstants& constants, uint64_t frames, uint64_t channels, uint64_t limit) {
  std::string refusal = waveMemoryRefusal(constants, frames, channels);
  return refusal.empty() ? imageRefusal(constants, frames, channels, limit) : refusal;
}

}  // namespace quvane::kadrel
