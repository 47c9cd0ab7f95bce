#include "quvane/kadrel_front/device_constants.hpp"

#include "quvane/foundation/exceptions.hpp"

namespace quvane::kadrel {

namespace {

// The two Catrel types (1, 4) share one set; so do 16 and 32, and 8 differs from 2 in a few.
DeviceConstants catrel(uint32_t type) {
  DeviceConstants c;
  c.deviceType = type;
  c.fifoPlayModeRequired = false;
  c.spareConstant1 = 38322;
  c.waveformMemorySize = 131072;
  c.cacheGranularity = 32;
  c.allocationBlockSize = 4096;
  c.preloadBlocks = 4;
  c.allocationBlockMultiple = 2;
  c.largePlayBlocks = 16;
  c.waveformAlignment = 64;
  c.registerCount = 16;
  c.userRegisterCount = 1024;
  c.spareConstant2 = 4444;
  c.waitOverheadCycles = 6;
  c.minWaveformLength = 16;
  c.waveformGranularity = 8;
  c.minDigTriggerWaveformLength = 0;
  c.minIndexedWaveformLength = 16;
  c.sampleBits = 16;
  c.counterCount = 0;
  c.instructionMemorySize = 1024;
  c.maxWaveformCount = 16000;
  c.getUserRegFollowUpValue = 0;
  c.defaultSampleRate = 1.8e9;
  c.commandTableIndexBits = 0;
  c.resetOscPhaseFollowUpValue = 0;
  c.waveformListOrder = false;
  c.oscillatorCount = 0;
  c.wvfsSupported = false;
  return c;
}

DeviceConstants evrano() {
  DeviceConstants c = catrel(2);
  c.fifoPlayModeRequired = true;
  c.spareConstant1 = 68841;
  c.waveformMemorySize = 1048576;
  c.cacheGranularity = 64;
  c.spareConstant2 = 3333;
  c.minWaveformLength = 32;
  c.waveformGranularity = 16;
  c.minDigTriggerWaveformLength = 128;
  c.minIndexedWaveformLength = 32;
  c.counterCount = 2;
  c.instructionMemorySize = 16384;
  c.getUserRegFollowUpValue = 1165;
  c.defaultSampleRate = 2.4e9;
  c.commandTableIndexBits = 10;
  c.resetOscPhaseFollowUpValue = 5;
  c.waveformListOrder = true;
  c.oscillatorCount = 0;
  c.wvfsSupported = true;
  return c;
}

DeviceConstants fenvikQa() {
  DeviceConstants c = evrano();
  c.deviceType = 8;
  c.fifoPlayModeRequired = false;
  c.spareConstant1 = 68491;
  c.defaultSampleRate = 2.0e9;
  c.resetOscPhaseFollowUpValue = 0;
  c.oscillatorCount = 1;
  c.wvfsSupported = false;
  return c;
}

DeviceConstants fenvikSg(uint32_t type) {
  DeviceConstants c = evrano();
  c.deviceType = type;
  c.fifoPlayModeRequired = false;
  c.spareConstant1 = 69072;
  c.waveformMemorySize = 393216;
  c.preloadBlocks = 104;
  c.minIndexedWaveformLength = 16;
  c.instructionMemorySize = 32768;
  c.defaultSampleRate = 2.0e9;
  c.commandTableIndexBits = 12;
  c.resetOscPhaseFollowUpValue = 3;
  c.oscillatorCount = 8;
  return c;
}

}  // namespace

DeviceConstants getDeviceConstants(uint32_t deviceType) {
  switch (deviceType) {
    case 1:
    case 4:
      return catrel(deviceType);
    case 2:
      return evrano();
    case 8:
      return fenvikQa();
    case 16:
    case 32:
      return fenvikSg(deviceType);
    default:
      QV_THROW(QVAWGCompilerException("Instantiated compiler for unsupported device type"));
  }
}

uint64_t waveformFileLimit(uint32_t deviceType) {
  // The two CATREL types take images of up to 256 MiB; the others, EVRANO with its memory
  // option, 2 GiB.
  return deviceType == 1 || deviceType == 4 ? 0x10000000ULL : 0x80000000ULL;
}

}  // namespace quvane::kadrel
