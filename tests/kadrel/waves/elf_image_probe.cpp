// Writes the images that check_elf_images.py reads back with readelf and pyelftools. The inputs
// here and in the script are the same on purpose; the script computes the expected bytes itself.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_waves/elf_writer.hpp"

using namespace quvane::kadrel;

namespace {

const DeviceConstants& testConstants() {
  static const DeviceConstants constants = getDeviceConstants(2);
  return constants;
}

std::shared_ptr<Waveform> waveform(std::string name, std::uint32_t address, std::uint32_t alignment, Signal signal) {
  auto w = std::make_shared<Waveform>(std::string(), Waveform::originProgram, testConstants());
  w->name = std::move(name);
  w->address = address;
  w->alignment = alignment;
  w->signal = std::move(signal);
  return w;
}

Signal samples(std::vector<double> values, std::vector<std::uint8_t> markers, std::vector<std::uint8_t> bits) {
  Signal s;
  s.samples = std::move(values);
  s.markers = std::move(markers);
  s.channels = static_cast<std::uint16_t>(bits.size());
  s.markerBits = std::move(bits);
  s.length = s.samples.size() / s.channels;
  return s;
}

Signal placeholder(std::uint16_t channels, std::uint64_t length) {
  Signal s;
  s.markerBits.assign(channels, 0);
  s.channels = channels;
  s.placeholder = true;
  s.length = length;
  return s;
}

void addText(ElfWriter& writer, const std::string& name, const std::string& text) {
  writer.addDataSection(text.data(), static_cast<std::uint32_t>(text.size()), name);
}

bool writeMapped(const std::string& path) {
  ElfWriter writer(2);
  writer.setEntryAddress(0x100000040ull);
  writer.addWaveform(waveform("w0", 0x1000, 64, samples({0.5, -0.5, 1.0, -1.0, 0.25, 2.0}, {1, 0, 0, 0, 1, 0}, {1, 0})),
                     SampleFormat{1}, true, 0);
  writer.addWaveform(waveform("ph", 0x2000, 64, placeholder(2, 1024)), SampleFormat{1}, true, 0);
  writer.addWaveform(waveform("w2", 0x3000, 32, samples({0.1, -0.2, 0.3}, {0, 2, 3}, {3})), SampleFormat{1}, true, 0);
  writer.addCodeSection({0x12345678u, 0xDEADBEEFu, 0u, 1u, 0xFFFFFFFFu});
  addText(writer, ".version_bin", std::string("\x01\x00\x00\x00", 4));
  addText(writer, ".json", "{\"a\":1}");
  return writer.saveToFile(path);
}

bool writeAbsolute(const std::string& path) {
  ElfWriter writer(2);
  writer.setEntryAddress(0);
  writer.addWaveform(waveform("a", 0x100, 64, samples({0.5}, {3}, {3})), SampleFormat{0}, false, 0);
  writer.addWaveform(waveform("b", 0x200, 64, samples({-1.0, 0.75, 0.0}, {0, 1, 2}, {0})), SampleFormat{2}, false, 64);
  writer.addWaveform(waveform("ph", 0x400, 64, placeholder(2, 1024)), SampleFormat{0}, false, 0);
  writer.addWaveform(waveform("e", 0x1400, 64, samples({}, {}, {0})), SampleFormat{0}, false, 0);
  writer.addCodeSection({7u, 8u, 9u});
  addText(writer, ".version_bin", std::string("\x02\x00\x00\x00", 4));
  return writer.saveToFile(path);
}

bool writeCacheEntry(const std::string& path) {
  ElfWriter writer(3);
  addText(writer, ".a", "hello");
  addText(writer, ".bb", "");
  addText(writer, ".c", "123456789");
  return writer.saveToFile(path);
}

bool writeEntryAfterCode(const std::string& path) {
  ElfWriter writer(2);
  writer.addCodeSection({1u, 2u});
  writer.setEntryAddress(0x80);
  return writer.saveToFile(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const bool ok = writeMapped(folder + "/mapped.elf") && writeAbsolute(folder + "/absolute.elf") &&
                  writeCacheEntry(folder + "/cache_entry.elf") && writeEntryAfterCode(folder + "/entry_after_code.elf");
  return ok ? 0 : 1;
}
