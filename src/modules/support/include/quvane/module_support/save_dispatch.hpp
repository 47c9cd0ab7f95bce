#pragma once

// Turns one save request of a module into data files: creates the save directory, takes a new
// numbered sequence folder (or continues the automatic one), and hands the tree to the writer
// of the chosen format, carrying the count of used chunk slots from save to save so that
// automatic saves continue one sequence.

#include <cstdint>
#include <exception>
#include <string>

#include <boost/filesystem/path.hpp>

#include "quvane/files_writer_interface/save_options.hpp"

namespace quvane {

class CoreNodeTree;
class DeviceType;
struct SaveWriterSettings;

/// Used by one background saving thread only; no lock.
class SaveInterface {
 public:
  /// `subFolder` is appended to every save directory.
  explicit SaveInterface(std::string subFolder);

  /// Saves the tree (its nodes are emptied by the MAT writer of automatic saves). A failure of
  /// the save directory's creation leaves as an exception, before any number changes. A
  /// QVException after that step ends the save: it is logged at severity error ("Error: " and
  /// its diagnostics) and returned; null when the save succeeded. Other exceptions leave. A
  /// failure while writing renames the sequence folder (`incompleteFolder`).
  std::exception_ptr save(CoreNodeTree& tree, const std::string& directory, const std::string& fileName,
                          const SaveOptions& options, const std::string& moduleName, const DeviceType& deviceType);

  uint64_t sequenceNumber() const noexcept { return sequenceNumber_; }
  uint64_t autoSaveSequenceNumber() const noexcept { return autoSaveSequenceNumber_; }
  uint64_t chunkOffset() const noexcept { return chunkOffset_; }
  /// Where the sequence folder of the last save went when that save failed after writing began
  /// ("incomplete_" and its name); empty otherwise.
  const std::string& incompleteFolder() const noexcept { return incompleteFolder_; }

 private:
  void write(CoreNodeTree& tree, const std::string& fileName, const SaveOptions& options,
             const std::string& moduleName, const DeviceType& deviceType);
  void writeSequence(CoreNodeTree& tree, const SaveOptions& options, SaveWriterSettings& settings);
  /// Renames the sequence folder of a failed save (`incompleteFolder`) and logs where it went.
  void markIncomplete(const boost::filesystem::path& sequenceFolder);

  uint64_t sequenceNumber_ = 0;
  uint64_t autoSaveSequenceNumber_ = 0;
  std::string directory_;
  const std::string subFolder_;
  uint64_t chunkOffset_ = 0;
  std::string incompleteFolder_;
};

}  // namespace quvane
