#pragma once

// The numbers in which the AWG device types differ, per device type.

#include <cstdint>

namespace quvane::kadrel {

/// Everything that differs between the AWG device types as a number. Filled once per
/// compilation and only read afterwards.
struct DeviceConstants {
  uint32_t deviceType = 0;
  bool fifoPlayModeRequired = false;
  uint32_t spareConstant1 = 0;
  uint32_t waveformMemorySize = 0;
  uint32_t cacheGranularity = 0;
  uint32_t allocationBlockSize = 0;
  uint32_t preloadBlocks = 0;
  uint32_t allocationBlockMultiple = 0;
  uint32_t largePlayBlocks = 0;
  uint32_t waveformAlignment = 0;
  uint64_t registerCount = 0;
  uint64_t userRegisterCount = 0;
  uint32_t spareConstant2 = 0;
  uint32_t waitOverheadCycles = 0;
  uint32_t minWaveformLength = 0;
  uint32_t waveformGranularity = 0;
  uint32_t minDigTriggerWaveformLength = 0;
  uint32_t minIndexedWaveformLength = 0;
  uint32_t sampleBits = 0;
  uint32_t counterCount = 0;
  uint64_t instructionMemorySize = 0;
  uint64_t maxWaveformCount = 0;
  uint32_t getUserRegFollowUpValue = 0;
  double defaultSampleRate = 0.0;
  uint32_t commandTableIndexBits = 0;
  uint32_t resetOscPhaseFollowUpValue = 0;
  bool waveformListOrder = false;
  uint32_t oscillatorCount = 0;
  bool wvfsSupported = false;

  bool operator==(const DeviceConstants&) const = default;

  // The back end's names for carried values: the image's required bitstream revision is the
  // first spare constant, one sequencer clock cycle in picoseconds the second, and the
  // types that allocate in list order are those whose waveforms are mapped.
  int32_t bitstreamRevision() const { return static_cast<int32_t>(spareConstant1); }
  int32_t cyclePicoseconds() const { return static_cast<int32_t>(spareConstant2); }
  bool mappedWaveforms() const { return waveformListOrder; }
  /// Leading blocks a load may prefetch, by the configuration's FIFO play mode flag.
  uint32_t prefetchBlocks(bool fifoPlay) const {
    return fifoPlay ? allocationBlockMultiple : preloadBlocks;
  }
};

/// The constants of AWG device type 1, 2, 4, 8, 16 or 32; any other code throws
/// QVAWGCompilerException.
DeviceConstants getDeviceConstants(uint32_t deviceType);

/// The most bytes of waveform data an AWG of this device type can take: its largest program
/// image, with every memory option. A sample takes two bytes there, as in a binary waveform file,
/// so waveform files are bounded by it before they are read.
uint64_t waveformFileLimit(uint32_t deviceType);

}  // namespace quvane::kadrel
