// What a compilation is configured with: the device type, the configured sample rate, the
// pipeline's options and the per-device-type constants.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quvane/kadrel_front/device_constants.hpp"

namespace quvane::kadrel {

// Device types are single bits so that a set of them is a mask.
enum DeviceType : std::uint32_t {
  CATRELLI = 1, EVRANO = 2, CATRELQA = 4, FENVIKQA = 8, FENVIKSG = 16, FENVIKQC = 32,
};

struct AWGCompilerConfig {
  std::uint32_t deviceType = CATRELLI;
  std::int32_t sampleFormat = 0;
  double sampleRate = std::numeric_limits<double>::quiet_NaN();  // NaN: none configured
  std::uint32_t entryAddress = 0;
  std::uint16_t maxPlayChannels = 2;
  std::uint16_t maxIndexedPlayChannels = 4;
  bool noWaveformCache = false;
  bool fifoPlay = false;
  std::uint64_t coreCount = 1;
  std::uint64_t awgIndex = 0;
  std::uint64_t coreIndex = 0;
  std::vector<std::string> deviceOptions;
  std::uint64_t optimizerOptions = 255;
  // Bits: 1 listing, 2 syntax tree, 4 program tree, 8 scopes, 16 timing report, 32 machine code.
  std::uint64_t debugFlags = 0;
  std::uint64_t maxUnrollIterations = 131072;
  bool annotateListing = false;
  bool timingReport = false;
  bool compressSources = false;
  std::uint64_t waveCacheSize = 0;
  std::string waveCacheDirectory;
  // The most bytes the device takes in a program image (its options may raise it); 0: the largest
  // image of the device type. No larger image is written, no waveform file is read that could
  // never fit.
  std::uint64_t maxImageSize = 0;
};

/// The model name of an AWG device type in compiler messages; "" for an unknown type.
std::string awgDeviceTypeToString(std::uint32_t deviceType);
/// "4x2", "2x4" or "1x8" for an EVRANO compile driving 1, 2 or 4 cores; "" otherwise.
std::string channelGroupingToString(const AWGCompilerConfig& config);

}  // namespace quvane::kadrel
