#pragma once

// Writes the sweeper waves and impedance samples of node trees as impedance-analysis text files:
// one file per node path, laid out by the user-editable "savefile_template.txt" of the default
// save folder (created from the built-in template when missing). Other node types are passed over.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "quvane/files_writer_interface/save_writer.hpp"

namespace quvane {

class CoreNodeTree;
class ZViewFile;

class ZViewInterface {
 public:
  /// `overwrite` false makes every opening of a file append to it.
  ZViewInterface(std::string directory, std::string baseName, uint64_t sequence, bool overwrite);
  ~ZViewInterface();
  ZViewInterface(const ZViewInterface&) = delete;
  ZViewInterface& operator=(const ZViewInterface&) = delete;

  /// Writes every node and returns the largest chunk count among them (0 for an empty tree). A
  /// file that cannot be opened or written is a QVException; the node's file is closed first.
  uint64_t write(CoreNodeTree& tree);
  uint64_t bytesWritten() const;
  /// Impedance output goes on in the next numbered file once a file is larger than this.
  static constexpr uint64_t kMaxBytesPerFile = 209715200;
  /// The split size of file objects made from now on (tests split small files).
  void setMaxBytesPerFile(uint64_t bytes) { maxBytesPerFile_ = bytes; }
  void setSequence(uint64_t sequence) { sequence_ = sequence; }
  void setDirectory(std::string directory) { directory_ = std::move(directory); }

 private:
  std::string directory_;
  std::string baseName_;
  uint64_t sequence_;
  bool overwrite_;
  uint64_t maxBytesPerFile_ = kMaxBytesPerFile;
  std::map<std::string, std::shared_ptr<ZViewFile>> files_;
  /// File names in use: paths that differ only in "." against "_" (or "/" against "_") would
  /// share one, and a later node would replace an earlier node's file.
  std::set<std::string> fileNames_;
};

std::unique_ptr<SaveWriter> makeZViewSaveWriter(const SaveWriterSettings& settings);

/// Installs the ZView writer for the save road.
void installZViewSaveWriter();

}  // namespace quvane
