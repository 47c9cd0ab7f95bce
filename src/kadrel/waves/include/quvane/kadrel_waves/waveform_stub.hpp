// Stand-in for the waveform records of the wavetable, reduced to the fields that the image writer
// and the sample formats read; the wavetable's own Signal and Waveform replace it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quvane::kadrel {

// The sample format of the target AWG: 1 selects the 16-bit family, every other value the 14-bit one.
enum SampleFormat : std::uint32_t {};

struct Signal {
  std::vector<double> samples;          // channels interleaved frame by frame
  std::vector<std::uint8_t> markers;    // one marker byte per sample
  std::vector<std::uint8_t> markerBits; // per channel: the marker bits in use
  std::uint16_t channels = 0;
  bool placeholder = false;  // reserves memory, holds no samples
  std::uint64_t length = 0;  // frames per channel
};

struct Waveform {
  std::string name;
  std::uint32_t address = 0;     // byte address in waveform memory
  std::uint32_t alignment = 64;  // bytes
  Signal signal;
};

}  // namespace quvane::kadrel
