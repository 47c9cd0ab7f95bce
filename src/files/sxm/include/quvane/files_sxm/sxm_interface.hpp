#pragma once

// Writes gridded node data as scan images: every chunk whose header describes a grid becomes one
// numbered file with a keyed text header, a channel table and big-endian float images, a forward
// and a backward image per channel. Demodulator, double, scope and impedance nodes are written.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "quvane/files_writer_interface/save_writer.hpp"

namespace quvane {

class CoreNodeTree;

namespace detail {
class SxmFile;
}

class SxmInterface {
 public:
  SxmInterface(std::string directory, std::string baseName, uint64_t sequence, uint64_t firstFileIndex);
  ~SxmInterface();
  SxmInterface(const SxmInterface&) = delete;
  SxmInterface& operator=(const SxmInterface&) = delete;

  /// Writes every node and returns the largest chunk count among them (0 for an empty tree). A
  /// file that cannot be opened or written is a QVException; files finished before stay.
  uint64_t write(CoreNodeTree& tree);
  uint64_t bytesWritten() const;
  void setSequence(uint64_t sequence) { sequence_ = sequence; }
  void setDirectory(std::string directory) { directory_ = std::move(directory); }

 private:
  std::string directory_;
  std::string baseName_;
  uint64_t sequence_;
  uint64_t firstFileIndex_;
  std::map<std::string, std::shared_ptr<detail::SxmFile>> files_;
  /// Next free index per file name in this call: paths that differ only in "." against "_" (or
  /// "/" against "_") share a file name, and must not replace each other's files.
  std::map<std::string, uint64_t> nextFreeIndex_;
};

std::unique_ptr<SaveWriter> makeSxmSaveWriter(const SaveWriterSettings& settings);

/// Installs the SXM writer for the save road.
void installSxmSaveWriter();

}  // namespace quvane
