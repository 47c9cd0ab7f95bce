#include "quvane/kadrel_waves/wave_memory.hpp"

namespace quvane::kadrel {

std::string waveMemoryRefusal(const DeviceConstants& constants, uint64_t frames, uint64_t channels) {
  const bool wholeProgramInMemory = constants.deviceType == 16 || constants.deviceType == 32;
  if (!wholeProgramInMemory || channels == 0) return {};
  // Before alignment and padding: what the waveform takes at least.
  const uint64_t limit = constants.waveformMemorySize;
  const uint64_t bitsPerFrame = channels * constants.sampleBits;
  if (bitsPerFrame == 0 || frames <= limit * 8 / bitsPerFrame) return {};
  const uint64_t bytes = frames > UINT64_MAX / bitsPerFrame ? UINT64_MAX : (frames * bitsPerFrame + 7) / 8;
  return "needs " + std::to_string(bytes) + " bytes of wave memory, more than the device's " +
         std::to_string(limit);
}

}  // namespace quvane::kadrel
