#pragma once

// The entry of the HDF5 writer: a whole node tree into the HDF5 file of a save sequence. Chunks
// created together (same creation timestamp) land in one numbered group, one group per step;
// a step goes into the current file until it grows past a size limit, or, in the file-per-step
// mode, into a file of its own.

#include <cstdint>
#include <memory>
#include <string>

#include "quvane/foundation/device_type.hpp"

namespace quvane {

class CoreNodeTree;
class HDF5FileCreator;

class HDF5Interface {
 public:
  /// A file larger than this (bytes) is not appended to.
  static constexpr uint64_t kMaxFileSize = 1000000000;

  HDF5Interface(std::string directory, std::string baseName, uint64_t sequenceNumber, std::string moduleName,
                DeviceType deviceType, uint64_t groupOffset, bool advanceAfterStep, int32_t fileMode);
  ~HDF5Interface();

  /// Writes the tree; returns the number of steps written, 0 when nothing was written. Errors
  /// of the library or the file system are exceptions; earlier steps stay on disk.
  uint64_t write(CoreNodeTree& tree);
  /// Bytes of every file below the current sequence folder.
  uint64_t bytesWritten() const;

  void setDirectory(const std::string& directory);
  HDF5FileCreator& creator() noexcept { return *creator_; }

  uint64_t sequenceNumber = 0;
  uint64_t maxFileSize = kMaxFileSize;

 private:
  std::string directory_;
  std::string baseName_;
  std::shared_ptr<HDF5FileCreator> creator_;
  bool advanceAfterStep_;
  int32_t fileMode_;
  uint64_t groupOffset_;
};

/// Installs the HDF5 writer on the save road (format HDF5).
void installHdf5SaveWriter();

}  // namespace quvane
