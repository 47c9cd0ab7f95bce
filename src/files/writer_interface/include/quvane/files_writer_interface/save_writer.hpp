#pragma once

// The hand-over from the save road to the file writers. The save dispatch and the save engine
// only know this interface; each writer (MAT, CSV, ZView, SXM, HDF5) lives in a library above
// this one and installs its maker once per process, so a format whose writer is not built is
// refused with a clear error instead of a silent success.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "quvane/foundation/device_type.hpp"
#include "quvane/files_writer_interface/save_options.hpp"

namespace quvane {

class CoreNodeTree;
class QvNode;

/// What a writer is made with; each format reads the fields its writer takes.
struct SaveWriterSettings {
  /// The save folder: the save directory joined with the module's sub-folder. The writer puts
  /// its files into the sub-folder `appendSequenceSuffix(baseName, sequence)` of it.
  std::string folder;
  /// The file name as the caller gave it; the naming functions normalise and sanitise it.
  std::string baseName;
  uint64_t sequence = 0;
  /// Chunk slots (MAT: file numbers, HDF5: group offset) already used in the sequence.
  uint64_t chunkOffset = 0;
  std::string csvSeparator;
  /// Files are written from the start; false appends to them.
  bool truncate = true;
  std::string moduleName;
  DeviceType deviceType;
  /// HDF5: the group index advances after each step (automatic saves).
  bool advanceAfterStep = false;
  /// HDF5: 0 numbered groups in one file, 1 a new file per step.
  int32_t hdf5FileMode = 0;
};

/// One writer of one format. The save dispatch makes one per save; the save engine keeps one
/// per format for its whole life and moves it from sequence to sequence.
class SaveWriter {
 public:
  virtual ~SaveWriter() = default;

  /// Writes the tree and returns the chunk slots it used (the largest chunk count among its
  /// nodes; MAT: 1 per file). A file that cannot be opened or written is an exception.
  virtual uint64_t write(CoreNodeTree& tree, const std::string& csvLocale) = 0;
  /// Closes the current sequence (CSV: writes its structure description).
  virtual void finishSequence() {}
  /// Bytes of the data files of the current sequence.
  virtual uint64_t bytesWritten() const = 0;
  /// The next write goes to this sequence.
  virtual void setSequenceNumber(uint64_t sequence) = 0;
  /// The next write goes below this folder.
  virtual void setFolder(const std::string& folder) = 0;
  virtual void setCsvSeparator(const std::string& separator) { (void)separator; }
};

using SaveWriterMaker = std::function<std::unique_ptr<SaveWriter>(const SaveWriterSettings&)>;

/// What the writer of a format writes, for formats that take only some kinds of node.
struct SaveWriterScope {
  /// Whether the node gives the writer anything to write.
  std::function<bool(QvNode&)> writes;
  /// What the format holds, in a user's words ("sweeper results and impedance samples").
  std::string holds;
};

/// "MAT", "CSV", "ZView", "SXM", "HDF5"; the number in decimal for any other value.
std::string saveFileFormatName(uint32_t format);

/// Installs the maker of a format for the whole process and returns the one it replaces (empty
/// when there was none). An empty maker removes the format's writer. Thread-safe.
SaveWriterMaker installSaveWriter(SaveFileFormat format, SaveWriterMaker maker);

/// True when a writer is installed for the format.
bool isSaveWriterInstalled(uint32_t format);

/// Makes the writer of a format. QVAPIException "Invalid file format: <n>." for a value above the last,
/// and "File format <name> (<n>) is not available: its writer is not built." for a format whose
/// writer is not installed.
std::unique_ptr<SaveWriter> makeSaveWriter(uint32_t format, const SaveWriterSettings& settings);

/// Throws what `makeSaveWriter` would throw for the format, without making a writer.
void checkSaveWriterAvailable(uint32_t format);

/// Limits a format to the nodes its writer writes, for the whole process; a scope without a test
/// (the default of every format) takes every node. Thread-safe.
void installSaveWriterScope(SaveFileFormat format, SaveWriterScope scope);

/// QVAPIException "File format <name> holds only <what it holds>, and these results have none
/// (<the first paths, each with what it holds>)." when the format's scope takes no node of the
/// tree; when it takes some, the warning that names every node it leaves out (empty: none).
std::string checkSaveWriterTakes(uint32_t format, CoreNodeTree& tree);

}  // namespace quvane
