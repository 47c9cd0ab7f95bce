#include "quvane/kadrel_waves/binary_wave.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"

namespace fs = boost::filesystem;

namespace quvane::kadrel {
namespace {

constexpr int kMessageNoWaveform = 221;

}  // namespace

uint64_t binaryWaveformSize(const std::string& path, uint64_t sizeLimit) {
  // The size comes from the file system before anything is read or reserved, so that a file the
  // device could not hold costs nothing; a device or a pipe has no size and might never end.
  boost::system::error_code error;
  const fs::path filePath(path);
  const bool regular = fs::is_regular_file(filePath, error);
  const uint64_t size = regular && !error ? fs::file_size(filePath, error) : 0;
  if (!regular || error || !std::ifstream(path, std::ios::binary)) {
    QV_THROW(QVAWGCompilerException(ErrorMessages::format(kMessageNoWaveform, path)));
  }
  // Byte counts are 32-bit signed in the image's waveform records, below the largest image.
  const uint64_t limit = std::min<uint64_t>(sizeLimit, std::numeric_limits<int32_t>::max());
  if (size > limit) {
    QV_THROW(QVAWGCompilerException("waveform file '" + path + "' has " + std::to_string(size) +
                                    " bytes, more than the device can hold (" + std::to_string(limit) + ")"));
  }
  return size;
}

Signal readBinaryWaveform(const std::string& path, uint64_t sizeLimit) {
  const uint64_t size = binaryWaveformSize(path, sizeLimit);
  std::ifstream file(path, std::ios::binary);
  if (!file) QV_THROW(QVAWGCompilerException(ErrorMessages::format(kMessageNoWaveform, path)));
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

}  // namespace quvane::kadrel
