#include "quvane/kadrel_waves/binary_wave.hpp"

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"

namespace fs = boost::filesystem;

namespace quvane::kadrel {
namespace {

constexpr int kMessageNoWaveform = 221;
constexpr size_t kPieceWords = 32768;

std::filesystem::file_time_type modificationTime(const std::string& path) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(path, error);
  return error ? std::filesystem::file_time_type::min() : time;
}

[[noreturn]] void refuseChanged(const std::string& path) {
  QV_THROW(QVAWGCompilerException("waveform file '" + path +
                                  "' changed or went away while the program was compiled; compile again"));
}

// The file is read in pieces at every use, so it has to stay as it was when its length and marker
// bits were taken.
void checkUnchanged(const BinaryWaveFile& file) {
  std::error_code error;
  const uint64_t bytes = std::filesystem::file_size(file.path, error);
  if (error || bytes != file.bytes || modificationTime(file.path) != file.modified) refuseChanged(file.path);
}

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

void readBinaryWords(const BinaryWaveFile& file, const std::function<bool(const uint16_t*, size_t)>& take) {
  checkUnchanged(file);
  std::ifstream in(file.path, std::ios::binary);
  if (!in) QV_THROW(QVAWGCompilerException(ErrorMessages::format(kMessageNoWaveform, file.path)));
  std::vector<uint8_t> bytes(2 * kPieceWords);
  std::vector<uint16_t> words(kPieceWords);
  for (uint64_t left = file.words(); left > 0;) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(left, kPieceWords));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(2 * count));
    if (static_cast<size_t>(in.gcount()) != 2 * count) refuseChanged(file.path);
    for (size_t i = 0; i < count; ++i) {
      words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    if (!take(words.data(), count)) return;
    left -= count;
  }
  checkUnchanged(file);
}

Signal scanBinaryWaveform(const std::string& path, uint64_t sizeLimit) {
  const std::filesystem::file_time_type modified = modificationTime(path);
  auto file = std::make_shared<BinaryWaveFile>(BinaryWaveFile{path, binaryWaveformSize(path, sizeLimit), modified});
  uint8_t used = 0;
  readBinaryWords(*file, [&used](const uint16_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) used |= static_cast<uint8_t>(decodeMarkers16(words[i]));
    return true;
  });
  const uint64_t words = file->words();
  return Signal::fromFile(words, used, words == 0 ? nullptr : std::move(file));
}

void decodeBinaryWords(const BinaryWaveFile& file, std::vector<double>& samples, std::vector<uint8_t>& markers) {
  samples.reserve(samples.size() + file.words());
  markers.reserve(markers.size() + file.words());
  readBinaryWords(file, [&](const uint16_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      samples.push_back(decodeSample16Marker2(words[i]));
      markers.push_back(static_cast<uint8_t>(decodeMarkers16(words[i])));
    }
    return true;
  });
}

Signal readBinaryWaveform(const std::string& path, uint64_t sizeLimit) {
  Signal signal = scanBinaryWaveform(path, sizeLimit);
  signal.materialise();
  return signal;
}

}  // namespace quvane::kadrel
