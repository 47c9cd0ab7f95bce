#pragma once

// One waveform of a compilation: generated, assigned, copied, a filler or read from a waveform
// file. The wavetable registers it; the planner and the image writer read and set its fields.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/value.hpp"
#include "quvane/kadrel_waves/signal.hpp"

namespace quvane::kadrel {

struct Waveform {
  /// The file behind a waveform read from disk; shared with the waveform's copies.
  struct File {
    std::string path;
    // 0 plain table, 1 pairs of time and value, 2 a time column then one column per channel.
    uint32_t timeColumnFormat = 0;
    // 1: a line is a frame, 0: a line is a channel.
    uint32_t channelsInColumns = 1;
    // 1: fields are integer sample words with two marker bits.
    uint32_t rawIntegerSamples = 1;
    std::vector<uint32_t> digest;
    // Why the file's samples can never be used (they were not read); empty when they can.
    std::string refusal;
    // A binary file of 16-bit words, decoded when the waveform is first used.
    bool binary = false;
  };

  // Where the samples come from.
  static constexpr uint32_t originFileOnDemand = 0;
  static constexpr uint32_t originFileSamples = 1;
  static constexpr uint32_t originProgram = 2;

  std::string name;
  uint32_t origin = originProgram;
  std::string function;
  std::shared_ptr<File> file;
  bool markedForLoad = false;
  bool viaCache = false;
  uint32_t address = 0;
  std::string generatorName;
  std::vector<Value> generatorArgs;
  std::vector<uint32_t> wordList;
  uint32_t useCount = 1;
  bool modified = false;
  bool locked = false;
  bool notUnique = false;
  uint32_t playConfig = 0;
  uint32_t alignment = 0;
  uint32_t allocationSize = 0;
  bool fixedAllocation = false;
  bool pagesReserved = false;
  int32_t line = -1;
  int32_t index = -1;
  uint32_t minLength = 0;
  const DeviceConstants* deviceConstants = nullptr;
  Signal signal;

  Waveform(std::string name, uint32_t origin, const DeviceConstants& constants)
      : name(std::move(name)),
        origin(origin),
        alignment(constants.waveformAlignment),
        minLength(constants.minWaveformLength),
        deviceConstants(&constants) {}
};

using WaveformPtr = std::shared_ptr<Waveform>;

}  // namespace quvane::kadrel
