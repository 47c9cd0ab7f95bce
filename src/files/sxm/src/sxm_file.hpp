#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quvane/files_common/save_file_base.hpp"
#include "quvane/files_common/save_file_template.hpp"

namespace quvane {

struct ChunkHeader;

namespace detail {

using SxmChannelList = std::vector<std::pair<std::string, std::string>>;

/// The numbered scan files of one node path and the image buffers reused from chunk to chunk.
class SxmFile : public SaveFileBase {
 public:
  /// std::out_of_range when the channel part of the key is digits too many for 64 bits.
  SxmFile(const std::string& fileKey, const std::string& directory, const std::string& baseName);

  std::string makeHeader(const ChunkHeader& header) const;
  std::string makeDataInfo(uint64_t channel, const SxmChannelList& channels) const;
  /// The header with its channel table and the end mark 0x1A 0x04, written to the open file.
  void writeHeader(const ChunkHeader& header, const SxmChannelList& channels);
  /// Creates the sequence folder and opens the current file; QVException when it cannot be opened.
  void openBinary();
  /// The images, then the next file index; QVException when the file could not be written.
  void finishImages();

  uint64_t channelIndex() const { return channelIndex_; }
  /// Buffer 2c is the forward image of channel c, 2c+1 its backward image; words in file order.
  std::vector<std::vector<uint32_t>> imageBuffers;

 private:
  SaveFileTemplate template_;
  uint64_t channelIndex_ = 0;
};

/// The template text of the scan-file header (every line but the last) and of one channel line.
const std::string& defaultSxmTemplate();

}  // namespace detail
}  // namespace quvane
