#include "quvane/kadrel_compiler/waveform_loading.hpp"

#include <algorithm>
#include <cstdint>
#include <iostream>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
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

// Only what the file system tells is looked at here: the samples are decoded where the program
// first uses the waveform, so a file it never plays costs nothing. A file whose words could never
// fit the device, in its wave memory or in the program image, is refused there.
void loadBinaryWaveformFile(Wavetable& wavetable, const std::string& name, const std::string& file) {
  const uint32_t deviceType = wavetable.deviceConstants->deviceType;
  // Not a regular file, or past the device type's largest image: refused now, used or not.
  const uint64_t size = binaryWaveformSize(file, waveformFileLimit(deviceType));
  const WaveformPtr waveform = wavetable.newWaveformFromSamples(name, Signal(), file, kBinaryFileOrigin);
  waveform->file->binary = true;
  if (const std::string refusal =
          deviceRefusal(*wavetable.deviceConstants, size / 2, 1, imageLimit(deviceType, wavetable.maxImageSize));
      !refusal.empty()) {
    waveform->file->refusal = "waveform file '" + file + "' has " + std::to_string(size / 2) + " samples and " +
                              refusal + "; its samples were not read";
  }
}

}  // namespace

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
