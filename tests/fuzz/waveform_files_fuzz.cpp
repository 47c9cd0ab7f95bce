// Feeds arbitrary waveform files through the compiler's waveform loading, as the AWG module hands
// it its waveform folder: every file is read when the wavetable first needs its samples. A file may be refused only with a QVException (the CSV reader's and the
// wavetable's are message exceptions); what is accepted must be a consistent signal. A binary file
// read into the image from the file encodes as its samples decoded whole do.
//
// Input: a first byte choosing the device type and the file's extension, then the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/message_exception.hpp"
#include "quvane/kadrel_compiler/waveform_loading.hpp"
#include "quvane/kadrel_waves/raw_wave.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "scratch_path.hpp"

namespace {

using namespace quvane::kadrel;

void checkSignal(const Signal& signal) {
  if (signal.channels == 0 || signal.markerBits.size() != signal.channels ||
      signal.samples.size() != signal.markers.size() || signal.length != signal.samples.size() / signal.channels) {
    std::abort();
  }
}

std::vector<uint8_t> encoded(const Signal& signal, SampleFormat format) {
  std::vector<uint8_t> bytes;
  makeRawWave(signal, format)->write([&bytes](const uint8_t* piece, size_t count) {
    bytes.insert(bytes.end(), piece, piece + count);
    return true;
  });
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = quvane::fuzz::scratchPath("waveform");
  static const uint32_t deviceTypes[] = {1, 2, 4, 8, 16, 32};
  static const char* const extensions[] = {".csv", ".txt", ".bin", ".wave"};
  if (size == 0) return 0;
  const uint32_t deviceType = deviceTypes[(data[0] & 7) % 6];
  const std::string extension = extensions[(data[0] >> 3) & 3];
  boost::filesystem::remove_all(folder);
  boost::filesystem::create_directory(folder);
  {
    std::ofstream out(folder + "/wave" + extension, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const DeviceConstants constants = getDeviceConstants(deviceType);
  Wavetable wavetable(constants, 0, 0, "");
  std::vector<std::string> arguments;
  try {
    loadWaveformFiles({folder}, wavetable, "", {}, arguments);
    const WaveformPtr waveform = wavetable.getWaveform("wave");
    if (!waveform) std::abort();
    wavetable.openWaveformFile(waveform);
    const Signal opened = waveform->signal;
    wavetable.loadWaveformFile(waveform);
    checkSignal(waveform->signal);
    if (opened.length != waveform->signal.length || opened.markerBits != waveform->signal.markerBits) std::abort();
    for (const SampleFormat format : {SampleFormat{0}, SampleFormat{1}}) {
      if (encoded(opened, format) != encoded(waveform->signal, format)) std::abort();
    }
    if ((extension == ".bin" || extension == ".wave") && waveform->signal.length != (size - 1) / 2) std::abort();
  } catch (const quvane::QVException&) {
  } catch (const MessageException&) {
  }
  return 0;
}
