#pragma once

// Images written by the ELF writer into a test folder, and raw bytes of files.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_waves/elf_writer.hpp"

namespace quvane::kadrel::test_support {

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waveforms keep a reference to their device constants, which must outlive them.
inline const DeviceConstants& testConstants() {
  static const DeviceConstants constants = getDeviceConstants(2);
  return constants;
}

inline std::shared_ptr<Waveform> oneChannelWave(std::string name, std::uint32_t address,
                                                std::vector<double> samples) {
  auto w = std::make_shared<Waveform>(std::string(), Waveform::originProgram, testConstants());
  w->name = std::move(name);
  w->address = address;
  w->signal.samples = std::move(samples);
  w->signal.markers.assign(w->signal.samples.size(), 0);
  w->signal.markerBits = {0};
  w->signal.channels = 1;
  w->signal.length = w->signal.samples.size();
  return w;
}

// A compiled program's image in the compiler's order of calls.
inline ElfWriter programImage() {
  ElfWriter writer(2);
  writer.setEntryAddress(0x40);
  writer.addWaveform(oneChannelWave("w", 0x100, {0.5, -0.5}), SampleFormat{1}, true, 0);
  writer.addCodeSection({0x11223344u, 0x55667788u});
  const std::string version("\x07\x00\x00\x00", 4);
  writer.addDataSection(version.data(), 4, ".version_bin");
  return writer;
}

}  // namespace quvane::kadrel::test_support
