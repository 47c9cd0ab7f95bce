// Writes program images whose waveforms are set up by hand after a compile of a program without
// plays (whose own waveform planning has then run and moved the addresses), for
// check_program_images.py to read back.
//   kadrel_image_probe absolute OUT
//   kadrel_image_probe mapped OUT
//   kadrel_image_probe binary OUT DEVICE FORMAT WORD...   (16-bit device words of one channel)
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "quvane/kadrel_compiler/awg_compiler.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

using namespace quvane::kadrel;

namespace {

WaveformPtr addWave(Wavetable& table, const std::string& name, std::uint32_t frames, std::uint32_t address,
                    std::uint32_t alignment, std::int32_t index, bool used) {
  std::vector<double> samples;
  std::vector<std::uint8_t> markers;
  for (std::uint32_t i = 0; i < frames; ++i) {
    samples.push_back(static_cast<double>(i % 16) / 16.0 - 0.5);
    markers.push_back(static_cast<std::uint8_t>(i % 4));
  }
  auto waveform = table.newWaveformFromSamples(name, Signal(samples, markers, {3}), name + ".csv", 1);
  waveform->address = address;
  waveform->alignment = alignment;
  waveform->index = index;
  waveform->markedForLoad = used;
  return waveform;
}

// The compile's planning lays out the wavetable's addresses; the hand-made placement replaces it.
AWGCompilerImpl& compiled(AWGCompiler& compiler) {
  compiler.compileString("var x = 1;\n");
  return compiler.impl();
}

int write(AWGCompiler& compiler, AWGCompilerImpl& impl, const std::vector<WaveformPtr>& list,
          const std::string& out) {
  impl.wavetable->setWaveformList(list);
  compiler.writeToFile(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const std::string out = argv[2];
  try {
    AWGCompilerConfig config;
    if (mode == "absolute") {
      config.deviceType = CATRELLI;
      AWGCompiler compiler(config);
      auto& impl = compiled(compiler);
      auto& table = *impl.wavetable;
      // 128 frames of 14-bit words are 256 bytes; the second wave sits 64 bytes past the first's end.
      std::vector<WaveformPtr> list{addWave(table, "late", 32, 0x240, 64, 1, true),
                                    addWave(table, "first", 128, 0x100, 64, 0, true),
                                    addWave(table, "unused", 16, 0x300, 64, 2, false),
                                    addWave(table, "empty", 0, 0x340, 64, 3, true)};
      table.dataStart = 0x100;
      table.nextAddress = 0x400;
      return write(compiler, impl, list, out);
    }
    if (mode == "mapped") {
      config.deviceType = FENVIKQA;
      config.sampleFormat = 1;
      AWGCompiler compiler(config);
      auto& impl = compiled(compiler);
      auto& table = *impl.wavetable;
      std::vector<WaveformPtr> list{addWave(table, "b", 16, 0x1000, 64, 1, true),
                                    addWave(table, "a", 32, 0x2000, 64, 0, true),
                                    addWave(table, "c", 8, 0x800, 64, 2, false)};
      table.nextAddress = 0x3000;
      return write(compiler, impl, list, out);
    }
    if (mode == "binary" && argc >= 5) {
      config.deviceType = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 0));
      config.sampleFormat = static_cast<std::int32_t>(std::strtol(argv[4], nullptr, 0));
      config.fifoPlay = config.deviceType == EVRANO;
      AWGCompiler compiler(config);
      auto& impl = compiled(compiler);
      // A binary waveform file holds device words: decoded on loading, encoded again for the image.
      std::vector<double> samples;
      std::vector<std::uint8_t> markers;
      for (int i = 5; i < argc; ++i) {
        const auto word = static_cast<unsigned>(std::strtoul(argv[i], nullptr, 0));
        samples.push_back(decodeSample16Marker2(static_cast<int>(word)));
        markers.push_back(static_cast<std::uint8_t>(decodeMarkers16(word)));
      }
      auto waveform =
          impl.wavetable->newWaveformFromSamples("bin", Signal(samples, markers, {3}), "wave.bin", 1);
      waveform->index = 0;
      waveform->markedForLoad = true;
      waveform->alignment = 64;
      return write(compiler, impl, {waveform}, out);
    }
  } catch (const std::exception& e) {
    std::cerr << "kadrel_image_probe: " << e.what() << "\n";
    return 1;
  }
  return 2;
}
