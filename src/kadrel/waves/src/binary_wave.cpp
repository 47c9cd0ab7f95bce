#include "quvane/kadrel_waves/binary_wave.hpp"

#include <algorithm>
#include <limits>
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

BinaryWordReader::BinaryWordReader(std::shared_ptr<const BinaryWaveFile> file) : file_(std::move(file)) {
  if (!file_ || file_->words() == 0) return;
  checkUnchanged(*file_);
  in_.open(file_->path, std::ios::binary);
  if (!in_) refuseChanged(file_->path);
  left_ = file_->words();
  bytes_.resize(2 * kPieceWords);
}

size_t BinaryWordReader::read(uint16_t* words, size_t count) {
  size_t done = 0;
  while (done < count && left_ > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>({count - done, kPieceWords, left_}));
    in_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(2 * piece));
    if (static_cast<size_t>(in_.gcount()) != 2 * piece) refuseChanged(file_->path);
    for (size_t i = 0; i < piece; ++i) {
      words[done + i] = static_cast<uint16_t>(bytes_[2 * i] | bytes_[2 * i + 1] << 8);
    }
    done += piece;
    left_ -= piece;
    // A file rewritten while it was read is not taken either.
    if (left_ == 0) checkUnchanged(*file_);
  }
  return done;
}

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

bool readFrames(const std::vector<std::shared_ptr<const BinaryWaveFile>>& channels, uint64_t frames,
                const std::function<bool(const uint16_t*, size_t)>& take) {
  if (channels.empty()) return true;
  std::vector<BinaryWordReader> readers;
  readers.reserve(channels.size());
  for (const auto& file : channels) readers.emplace_back(file);
  const size_t width = channels.size();
  const size_t pieceFrames = std::max<size_t>(1, kPieceWords / width);
  std::vector<uint16_t> channelWords(pieceFrames);
  std::vector<uint16_t> frameWords(pieceFrames * width);
  for (uint64_t left = frames; left > 0;) {
    const auto count = static_cast<size_t>(std::min<uint64_t>(left, pieceFrames));
    for (size_t c = 0; c < width; ++c) {
      const size_t got = readers[c].read(channelWords.data(), count);
      std::fill(channelWords.begin() + static_cast<std::ptrdiff_t>(got),
                channelWords.begin() + static_cast<std::ptrdiff_t>(count), 0);
      for (size_t f = 0; f < count; ++f) frameWords[f * width + c] = channelWords[f];
    }
    if (!take(frameWords.data(), count * width)) return false;
    left -= count;
  }
  return true;
}

Signal scanBinaryWaveform(const std::string& path, uint64_t sizeLimit) {
  const std::filesystem::file_time_type modified = modificationTime(path);
  auto file = std::make_shared<BinaryWaveFile>(BinaryWaveFile{path, binaryWaveformSize(path, sizeLimit), modified});
  const uint64_t words = file->words();
  uint8_t used = 0;
  readFrames({file}, words, [&used](const uint16_t* piece, size_t count) {
    for (size_t i = 0; i < count; ++i) used |= static_cast<uint8_t>(decodeMarkers16(piece[i]));
    return true;
  });
  return Signal::fromFile(words, used, words == 0 ? nullptr : std::move(file));
}

Signal readBinaryWaveform(const std::string& path, uint64_t sizeLimit) {
  Signal signal = scanBinaryWaveform(path, sizeLimit);
  signal.materialise();
  return signal;
}

}  // namespace quvane::kadrel
