#pragma once

// The HDF5 file of one save sequence: where it lies (a numbered file in a numbered sequence
// folder), opening and closing it, and the metadata beside the sample datasets: the root
// attributes that identify the file, the node attributes of a group and the chunk header record.
// The save-file layer keeps the folder, sequence and file numbering; its text stream stays closed,
// as the file belongs to the HDF5 library.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "quvane/files_common/save_file_base.hpp"
#include "quvane/foundation/device_type.hpp"

namespace quvane {

struct ChunkHeader;
struct ContinuousTime;
struct CoreSweeperWaveHeader;

class HDF5FileCreator : public SaveFileBase {
 public:
  HDF5FileCreator(std::string directory, std::string baseName, uint64_t sequenceNumber, std::string fileName,
                  uint64_t fileIndex, bool advance, std::string moduleName, DeviceType deviceType);
  ~HDF5FileCreator() override;
  HDF5FileCreator(const HDF5FileCreator&) = delete;
  HDF5FileCreator& operator=(const HDF5FileCreator&) = delete;

  /// directory/<baseName>_<sequence:03>/<fileName>_<index:05>.h5
  std::string filePath() const;
  /// The sequence folder of the current sequence number.
  std::string sequenceFolder() const;
  /// A new sequence number closes the file and starts again at file index 0.
  void startSequence(uint64_t sequence);
  void advanceFileIndex() { setFileIndex(fileIndex() + 1); }

  /// Opens the file at `filePath`, creating it when absent (never truncating); a file held
  /// before is closed first. "Unable to create file <path>" when neither works.
  void openFile();
  /// Closes the file; what the library held back and cannot write now (a full disk) throws
  /// "Unable to write the file <path> ...". A file dropped without this call is closed too,
  /// without a report.
  void closeFile();
  bool isOpen() const noexcept;
  /// The open file's HDF5 id (a `hid_t`); negative when none is open.
  int64_t fileId() const noexcept;

  /// The one-record "chunkheader" dataset of a group, unless it has one.
  void writeChunkHeader(const ChunkHeader& header, const ContinuousTime& chunkState, const std::string& groupPath);
  /// The one-record "sweeperheader" dataset of a group, unless it has one.
  void writeSweeperHeader(const CoreSweeperWaveHeader& header, const std::string& groupPath);
  /// "nodetype" and "timebase" on the group, unless the type name is empty or the group has them.
  void writeNodeAttributes(const std::string& groupPath, const std::string& typeName, double timeBase);
  /// Every root attribute the file lacks; existing values are kept.
  void writeRootAttributes();

  const std::map<std::string, std::string>& rootAttributes() const noexcept { return rootAttributes_; }

  /// Base of the numbered file names.
  std::string fileName;
  /// The node being written is not chunked: its datasets are extended instead of written per chunk.
  bool notChunked = false;
  /// Groups carry the step's group number; group 000 otherwise.
  bool numberedGroups = false;

 private:
  struct OpenFile;
  std::unique_ptr<OpenFile> file_;
  std::map<std::string, std::string> rootAttributes_;
};

}  // namespace quvane
