#include "quvane/kadrel_compiler/waveform_loading.hpp"

#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kadrel/error_messages.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"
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

}  // namespace

Signal readBinaryWaveform(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
  if (size < 0) QV_THROW(QVAWGCompilerException(ErrorMessages::format(kMessageNoWaveform, path)));
  // Byte counts are 32-bit signed in the image's waveform records.
  if (size > std::numeric_limits<int32_t>::max()) {
    QV_THROW(QVAWGCompilerException("waveform file '" + path + "' has " + std::to_string(size) +
                                    " bytes, more than the limit of " +
                                    std::to_string(std::numeric_limits<int32_t>::max())));
  }
  std::vector<char> bytes(static_cast<size_t>(size) / 2 * 2, 0);
  file.seekg(0);
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  const size_t words = bytes.size() / 2;
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  samples.reserve(words);
  markers.reserve(words);
  uint8_t channelMarkers = 0;
  for (size_t i = 0; i < words; ++i) {
    const unsigned word = static_cast<uint8_t>(bytes[2 * i]) | static_cast<unsigned>(static_cast<uint8_t>(bytes[2 * i + 1])) << 8;
    const auto marker = static_cast<uint8_t>(decodeMarkers16(word));
    samples.push_back(decodeSample16Marker2(static_cast<int>(word)));
    markers.push_back(marker);
    channelMarkers |= marker;
  }
  return Signal(samples, markers, {channelMarkers});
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
      wavetable.newWaveformFromSamples(name, readBinaryWaveform(file), file, kBinaryFileOrigin);
    } else if (extension == ".bin16" || extension == ".wave16") {
      QV_LOG(warning) << "Attempting to load waveform file in EVRANO sample format. Not yet implemented!";
    }
  }
}

}  // namespace quvane::kadrel
