#pragma once

// One node's output files within one save writer: the names that make up a file's path (save
// folder, numbered sequence sub-folder, node path, file number, extension), the open stream, and
// the byte and line counts by which the writers split their output into numbered files.

#include <cstdint>
#include <string>

#include <boost/filesystem/fstream.hpp>

namespace quvane {

class SaveFileBase {
 public:
  SaveFileBase(std::string name, std::string directory, std::string baseName, std::string extension);
  virtual ~SaveFileBase();
  SaveFileBase(const SaveFileBase&) = delete;
  SaveFileBase& operator=(const SaveFileBase&) = delete;

  /// Records the size, flushes and closes; a failure only sets the stream's fail state.
  void close();
  /// Creates directory/subFolderName once per sequence; the file system's error propagates and
  /// the next call tries again.
  void createDirectory();
  /// Opens the current file unless one is open; a failure sets the fail state, nothing is thrown.
  void open(bool binary);
  std::string filePath(const std::string& suffix) const;
  std::string makeFileName(const std::string& suffix) const;
  /// The stream position, or the largest value while the stream has failed.
  void updateFileSize();
  void startSequence(uint64_t sequence);
  void setFileIndex(uint64_t index) { fileIndex_ = index; }
  uint64_t bytesWritten() const { return closedFilesBytes_ + currentFileSize_; }
  void resetBytesWritten() {
    closedFilesBytes_ = 0;
    currentFileSize_ = 0;
  }
  void nextFile();
  virtual void resetSequenceCounts() {}

  uint64_t sequenceNumber() const { return sequenceNumber_; }
  uint64_t fileIndex() const { return fileIndex_; }
  const std::string& directory() const { return directory_; }
  void setDirectory(std::string directory) { directory_ = std::move(directory); }
  const std::string& subFolderName() const { return subFolderName_; }
  uint64_t currentFileSize() const { return currentFileSize_; }
  const std::string& name() const { return name_; }
  bool truncate() const { return truncate_; }
  void setTruncate(bool truncate) { truncate_ = truncate; }

 protected:
  uint64_t sequenceNumber_ = 0;
  uint64_t fileIndex_ = 0;
  std::string directory_;
  std::string baseName_;
  std::string subFolderName_;
  uint64_t closedFilesBytes_ = 0;
  uint64_t currentFileSize_ = 0;
  bool directoryCreated_ = false;
  bool lastValueWritten_ = false;
  std::string extension_;
  bool truncate_ = true;
  std::string name_;
  boost::filesystem::ofstream stream_;
  uint64_t lineCount_ = 0;
};

}  // namespace quvane
