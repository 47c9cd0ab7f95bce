#include "quvane/kadrel_compiler/waveform_loading.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"
#include "quvane/kadrel_waves/wave_memory.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace fs = boost::filesystem;

namespace quvane::kadrel {
namespace {

constexpr uint32_t kTextFileOrigin = 0;
constexpr uint32_t kBinaryFileOrigin = 1;
constexpr int kMessageNoSuchFile = 111;
constexpr int kMessageNoWaveform = 221;

// The loader's warnings go to standard error directly, not through the logger.
void warn(int code, const std::string& path) {
  std::cerr << "Warning: " << ErrorMessages::format(code, path) << '\n';
}

bool insideCacheFolder(const fs::path& entry, const std::string& waveCacheDirectory) {
  return !waveCacheDirectory.empty() && fs::equivalent(entry.parent_path(), fs::path(waveCacheDirectory));
}

// The files one path stands for, appended to `files`; entries taken before a file-system error
// stay.
void collectFiles(const std::string& path, const std::string& waveCacheDirectory, std::vector<std::string>& files) {
  try {
    const fs::path given(path);
    if (fs::is_directory(given)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(given)) {
        if (insideCacheFolder(entry.path(), waveCacheDirectory)) continue;
        if (fs::is_regular_file(entry.status())) files.push_back(entry.path().string());
      }
    } else if (!fs::exists(given)) {
      warn(kMessageNoWaveform, path);
    } else {
      files.push_back(path);
    }
  } catch (const fs::filesystem_error&) {
    warn(kMessageNoSuchFile, path);
  }
}

// A file whose words could never fit the device's wave memory is not decoded: the waveform is
// registered without samples and refused where the program uses it.
void loadBinaryWaveformFile(Wavetable& wavetable, const std::string& name, const std::string& file) {
  const uint64_t limit = waveformFileLimit(wavetable.deviceConstants->deviceType);
  boost::system::error_code error;
  const uint64_t size = fs::file_size(fs::path(file), error);
  // Files past the image limit are refused by the reader, whether used or not.
  const bool readable = !error && size <= std::min<uint64_t>(limit, std::numeric_limits<int32_t>::max());
  const std::string refusal = readable ? waveMemoryRefusal(*wavetable.deviceConstants, size / 2, 1) : std::string();
  if (!refusal.empty()) {
    const WaveformPtr waveform = wavetable.newWaveformFromSamples(name, Signal(), file, kBinaryFileOrigin);
    waveform->file->refusal = "waveform file '" + file + "' has " + std::to_string(size / 2) + " samples and " +
                              refusal + "; its samples were not read";
    return;
  }
  wavetable.newWaveformFromSamples(name, readBinaryWaveform(file, limit), file, kBinaryFileOrigin);
}

}  // namespace

Signal readBinaryWaveform(const std::string& path, uint64_t sizeLimit) {
  // The size comes from the file system before anything is read or reserved, so that a file the
  // device could not hold costs nothing; a device or a pipe has no size and might never end.
  boost::system::error_code error;
  const fs::path filePath(path);
  const bool regular = fs::is_regular_file(filePath, error);
  const uint64_t size = regular && !error ? fs::file_size(filePath, error) : 0;
  if (!regular || error) QV_THROW(QVAWGCompilerException(ErrorMessages::format(kMessageNoWaveform, path)));
  std::ifstream file(path, std::ios::binary);
  if (!file) QV_THROW(QVAWGCompilerException(ErrorMessages::format(kMessageNoWaveform, path)));
  // Byte counts are 32-bit signed in the image's waveform records, below the largest image.
  const uint64_t limit = std::min<uint64_t>(sizeLimit, std::numeric_limits<int32_t>::max());
  if (size > limit) {
    QV_THROW(QVAWGCompilerException("waveform file '" + path + "' has " + std::to_string(size) +
                                    " bytes, more than the device can hold (" + std::to_string(limit) + ")"));
  }

  const size_t words = static_cast<size_t>(size / 2);
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  samples.reserve(words);
  markers.reserve(words);
  uint8_t channelMarkers = 0;
  // Read in pieces: the file is not held beside its samples.
  std::vector<char> bytes(64 * 1024);
  while (samples.size() < words) {
    const size_t want = std::min(bytes.size(), (words - samples.size()) * 2);
    file.read(bytes.data(), static_cast<std::streamsize>(want));
    const size_t got = static_cast<size_t>(file.gcount()) / 2 * 2;
    for (size_t i = 0; i < got; i += 2) {
      const unsigned word =
          static_cast<uint8_t>(bytes[i]) | static_cast<unsigned>(static_cast<uint8_t>(bytes[i + 1])) << 8;
      const auto marker = static_cast<uint8_t>(decodeMarkers16(word));
      samples.push_back(decodeSample16Marker2(static_cast<int>(word)));
      markers.push_back(marker);
      channelMarkers |= marker;
    }
    if (got < want) break;
  }
  // Words a short read left out stay 0.
  samples.resize(words, 0.0);
  markers.resize(words, 0);
  return Signal(std::move(samples), std::move(markers), {channelMarkers});
}

void loadWaveformFiles(const std::vector<std::string>& paths, Wavetable& wavetable,
                       const std::string& waveCacheDirectory, const std::weak_ptr<CancelCallback>& cancelCallback,
                       std::vector<std::string>& arguments) {
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  std::vector<std::string> files;
  for (const std::string& path : paths) collectFiles(path, waveCacheDirectory, files);

  const std::shared_ptr<CancelCallback> cancel = cancelCallback.lock();
  for (const std::string& file : files) {
    if (cancel && cancel->cancel()) return;
    const fs::path filePath(file);
    const std::string name = filePath.stem().string();
    const std::string extension = filePath.extension().string();
    if (extension == ".csv" || extension == ".txt") {
      wavetable.newWaveformFromFile(name, file, kTextFileOrigin);
    } else if (extension == ".bin" || extension == ".wave") {
      loadBinaryWaveformFile(wavetable, name, file);
    } else if (extension == ".bin16" || extension == ".wave16") {
      QV_LOG(warning) << "Attempting to load waveform file in EVRANO sample format. Not yet implemented!";
    }
  }
}

}  // namespace quvane::kadrel
