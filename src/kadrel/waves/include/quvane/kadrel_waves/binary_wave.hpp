#pragma once

// Binary waveform files: little-endian 16-bit words, each a sample in bits 15..2 and its two
// marker bits in bits 1..0, one channel; a trailing odd byte belongs to no word.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_waves/signal.hpp"

namespace quvane::kadrel {

/// A binary waveform file as it was when it was scanned; its words are read from it when they
/// are needed, and a file that changed since is refused rather than mixed into the image.
struct BinaryWaveFile {
  std::string path;
  uint64_t bytes = 0;
  std::filesystem::file_time_type modified{};

  uint64_t words() const { return bytes / 2; }
};

/// The words of a binary waveform file in order, in pieces. Throws QVAWGCompilerException, naming
/// the file, when it cannot be read whole or is no longer as it was scanned.
class BinaryWordReader {
 public:
  /// Null: a channel without words.
  explicit BinaryWordReader(std::shared_ptr<const BinaryWaveFile> file);
  /// The next words into `words`, at most `count`; fewer only where the file's words end.
  size_t read(uint16_t* words, size_t count);

 private:
  std::shared_ptr<const BinaryWaveFile> file_;
  std::ifstream in_;
  uint64_t left_ = 0;
  std::vector<uint8_t> bytes_;
};

/// The byte size of the binary waveform file, known without reading it. Throws
/// QVAWGCompilerException when it is no regular file or cannot be opened (a device or a pipe
/// might never end), and when it has more than `sizeLimit` bytes.
uint64_t binaryWaveformSize(const std::string& path, uint64_t sizeLimit);

/// The file as a signal that holds none of its samples: one channel of one frame a word, whose
/// marker bits are those any word uses, found by reading the file once in pieces. Throws as
/// binaryWaveformSize does before anything is read.
Signal scanBinaryWaveform(const std::string& path, uint64_t sizeLimit);

/// The file decoded whole: samples and marker bits, one channel.
Signal readBinaryWaveform(const std::string& path, uint64_t sizeLimit);

/// The words of `frames` frames of the channels' files interleaved frame by frame, a 0 word
/// wherever a channel's file has no more words (or the channel none), handed to `take` in pieces of
/// whole frames until it answers false; false then. Throws as BinaryWordReader does.
bool readFrames(const std::vector<std::shared_ptr<const BinaryWaveFile>>& channels, uint64_t frames,
                const std::function<bool(const uint16_t*, size_t)>& take);

}  // namespace quvane::kadrel
