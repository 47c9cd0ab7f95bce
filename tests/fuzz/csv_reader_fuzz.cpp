// Feeds arbitrary waveform file texts through the CSV reader, on both sample word widths, and
// checks that what it accepts is a consistent signal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "quvane/kadrel_waves/cached_parser.hpp"
#include "scratch_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quvane::kadrel;
  static const std::string path = quvane::fuzz::scratchPath("csv", ".csv");
  static const DeviceConstants constants = getDeviceConstants(1);
  if (size == 0) {
    return 0;
  }
  // The first byte picks the device type and the format the file is read with before.
  const uint32_t deviceType = (data[0] & 1) != 0 ? 1 : 8;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  CachedParser parser(0, "");
  auto waveform = std::make_shared<Waveform>("w", Waveform::originFileOnDemand, constants);
  waveform->file = std::make_shared<Waveform::File>();
  waveform->file->path = path;
  waveform->file->timeColumnFormat = (data[0] >> 1) % 3;
  try {
    parser.parse(waveform, deviceType);
  } catch (const CsvException&) {
    return 0;
  }
  const Signal& signal = waveform->signal;
  if (signal.channels == 0 || signal.markerBits.size() != signal.channels ||
      signal.samples.size() != signal.markers.size() ||
      signal.length != signal.samples.size() / signal.channels) {
    std::abort();
  }
  return 0;
}
