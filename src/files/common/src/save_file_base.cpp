#include "quvane/files_common/save_file_base.hpp"

#include <limits>

#include <boost/filesystem/operations.hpp>

#include "quvane/files_writer_interface/save_naming.hpp"

namespace quvane {

namespace fs = boost::filesystem;

SaveFileBase::SaveFileBase(std::string name, std::string directory, std::string baseName, std::string extension)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      subFolderName_(appendSequenceSuffix(baseName_, 0)),
      extension_(std::move(extension)),
      name_(std::move(name)) {}

SaveFileBase::~SaveFileBase() { close(); }

void SaveFileBase::close() {
  if (!stream_.is_open()) {
    return;
  }
  updateFileSize();
  try {
    stream_.flush();
    stream_.close();
  } catch (...) {
    stream_.setstate(std::ios::failbit);
  }
  if (stream_.fail()) {
    stream_.setstate(std::ios::failbit);
  }
}

void SaveFileBase::createDirectory() {
  if (directoryCreated_) {
    return;
  }
  fs::create_directories(fs::path(directory_) / subFolderName_);
  directoryCreated_ = true;
}

void SaveFileBase::open(bool binary) {
  createDirectory();
  if (stream_.is_open()) {
    return;
  }
  std::ios::openmode mode = std::ios::out | (truncate_ ? std::ios::trunc : std::ios::app);
  if (binary) {
    mode |= std::ios::binary;
  }
  stream_.clear();
  stream_.open(fs::path(filePath("")), mode);
  if (stream_.is_open()) {
    stream_.clear();
    // An appended file's position starts at its end, so that its size is the position.
    if (!truncate_) {
      stream_.seekp(0, std::ios::end);
    }
  } else {
    stream_.setstate(std::ios::failbit);
  }
}

std::string SaveFileBase::filePath(const std::string& suffix) const {
  return (fs::path(directory_) / subFolderName_ / makeFileName(suffix)).string();
}

std::string SaveFileBase::makeFileName(const std::string& suffix) const {
  return makeNumberedFileName(makePathFileName(name_) + suffix, fileIndex_, extension_);
}

void SaveFileBase::updateFileSize() {
  if (!stream_.is_open()) {
    return;
  }
  if (!stream_.good()) {
    currentFileSize_ = std::numeric_limits<uint64_t>::max();
    return;
  }
  const auto position = stream_.tellp();
  currentFileSize_ = position < 0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(position);
}

void SaveFileBase::startSequence(uint64_t sequence) {
  if (sequence == sequenceNumber_) {
    return;
  }
  close();
  fileIndex_ = 0;
  lineCount_ = 0;
  closedFilesBytes_ = 0;
  currentFileSize_ = 0;
  directoryCreated_ = false;
  lastValueWritten_ = false;
  sequenceNumber_ = sequence;
  subFolderName_ = appendSequenceSuffix(baseName_, sequence);
}

void SaveFileBase::nextFile() {
  close();
  ++fileIndex_;
  closedFilesBytes_ += currentFileSize_;
  currentFileSize_ = 0;
  lineCount_ = 0;
  lastValueWritten_ = false;
}

}  // namespace quvane
