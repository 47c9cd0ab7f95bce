#include "quvane/files_mat/mat_interface.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "mat_io.hpp"
#include "quvane/files_mat/mat_elements.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/files_writer_interface/save_writer.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/session/field_tree.hpp"

namespace quvane {

namespace fs = boost::filesystem;

const char* const matFileHeaderText = "MATLAB 5.0 MAT-file, Created by raVIZO";

void writeMATHeader(std::ostream& stream) {
  std::array<char, 128> header;
  header.fill(' ');
  // The text field ends where the subsystem data offset begins.
  const size_t length = std::min<size_t>(std::strlen(matFileHeaderText), 116);
  std::memcpy(header.data(), matFileHeaderText, length);
  header[124] = 0x00;
  header[125] = 0x01;
  header[126] = 'I';
  header[127] = 'M';
  stream.write(header.data(), header.size());
}

void clearNestedNames(MATBase& element, int depth) {
  for (const auto& child : element.children) {
    clearNestedNames(*child, depth + 1);
  }
  if (depth > 2) {
    element.updateName("");
  }
}

void updateSizes(MATBase& element) {
  uint64_t size = element.dataSize();
  for (const auto& child : element.children) {
    updateSizes(*child);
    size += elementSize(*child);
  }
  if (element.tag.compressed) {
    return;
  }
  if (size > std::numeric_limits<uint32_t>::max()) {
    QV_THROW(QVException("MAT element too large: " + std::to_string(size) +
                         " bytes exceed the format's limit of 4294967295."));
  }
  element.tag.bytes = static_cast<uint32_t>(size);
}

MATInterface::MATInterface(std::string directory, std::string baseName, uint64_t sequenceNumber, uint64_t fileIndex,
                           MATNodeConverter converter)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      sequenceNumber_(sequenceNumber),
      fileIndex_(fileIndex),
      converter_(std::move(converter)) {}

void MATInterface::setSequenceNumber(uint64_t sequenceNumber) {
  if (sequenceNumber != sequenceNumber_) {
    fileIndex_ = 0;
    totalBytes_ = 0;
  }
  sequenceNumber_ = sequenceNumber;
}

std::shared_ptr<MATBase> MATInterface::buildElementTree(const CoreNodeTree& tree) const {
  return branchToElement(*nodeMapToFieldTree(tree), converter_);
}

std::string MATInterface::nextFilePath() const {
  const fs::path folder = fs::path(directory_) / appendSequenceSuffix(baseName_, sequenceNumber_);
  return (folder / makeNumberedFileName(baseName_, fileIndex_, "mat")).string();
}

uint64_t MATInterface::write(const CoreNodeTree& tree) {
  const std::shared_ptr<MATBase> root = buildElementTree(tree);
  // A root that is written as one struct (paths that start with an index) needs a name: readers
  // drop a variable without one, and its data with it.
  if (auto rootStruct = std::dynamic_pointer_cast<MATStruct>(root); rootStruct && rootStruct->columns > 1) {
    rootStruct->updateName("root");
  }
  clearNestedNames(*root, 0);
  updateSizes(*root);

  const fs::path file(nextFilePath());
  boost::system::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) {
    QV_THROW(QVIOException("Cannot create the folder " + file.parent_path().string() + ": " + error.message(),
                           QV_ERROR_FILE));
  }
  std::ofstream stream(file.string(), std::ios::binary | std::ios::trunc);
  if (!stream) {
    QV_THROW(QVIOException("Cannot open the MAT file " + file.string() + " for writing.", QV_ERROR_FILE));
  }
  detail::DeferredValues deferred;
  deferred.stream = &stream;
  // The stream keeps no reason for a failed write; the system's is the one left by the write.
  errno = 0;
  {
    const detail::DeferValues deferring(deferred);
    writeMATHeader(stream);
    root->write(stream);
  }
  stream.flush();
  const auto size = stream.tellp();
  if (!stream || size < 0) {
    const std::string reason = errno != 0 ? std::string(": ") + std::strerror(errno) : std::string();
    stream.close();
    // A file the disk had no room for at all would pass for an empty result.
    std::string left;
    if (fs::file_size(file, error) == 0 && !error) {
      fs::remove(file, error);
    } else {
      left = detail::cutBeforeValues(file.string(), deferred);
    }
    const std::string said = reason + left;
    QV_THROW(QVIOException("Writing the MAT file " + file.string() + " failed" + (said.empty() ? "." : said),
                           QV_ERROR_FILE));
  }
  stream.close();
  if (stream.fail()) {
    QV_THROW(QVIOException("Closing the MAT file " + file.string() + " failed.", QV_ERROR_FILE));
  }
  detail::writeDeferred(file.string(), deferred);
  totalBytes_ += static_cast<uint64_t>(size);
  bytesWritten_ = totalBytes_;
  ++fileIndex_;
  return 1;
}

namespace {

class MatSaveWriter : public SaveWriter {
 public:
  MatSaveWriter(const SaveWriterSettings& s, MATNodeConverter converter)
      : interface_(s.folder, s.baseName, s.sequence, s.chunkOffset, std::move(converter)) {}

  uint64_t write(CoreNodeTree& tree, const std::string&) override { return interface_.write(tree); }
  uint64_t bytesWritten() const override { return interface_.bytesWritten(); }
  void setSequenceNumber(uint64_t sequence) override { interface_.setSequenceNumber(sequence); }
  void setFolder(const std::string& folder) override { interface_.setDirectory(folder); }

 private:
  MATInterface interface_;
};

}  // namespace

void installMatSaveWriter(MATNodeConverter converter) {
  installSaveWriter(SaveFileFormat::Mat, [converter](const SaveWriterSettings& settings) {
    return std::make_unique<MatSaveWriter>(settings, converter);
  });
}

}  // namespace quvane
