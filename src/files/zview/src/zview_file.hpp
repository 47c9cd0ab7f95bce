#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "quvane/files_common/save_file_base.hpp"
#include "quvane/files_common/save_file_template.hpp"
#include "quvane/files_zview/zview_interface.hpp"

namespace quvane {

struct ChunkHeader;
struct CoreSweeperWave;
struct CoreImpedanceSample;

/// The numbered text files of one node path, with the template read when the object is made.
class ZViewFile : public SaveFileBase {
 public:
  /// Reads (and, when missing, creates) the template file; raises what that raises.
  ZViewFile(const std::string& nodePath, const std::string& directory, const std::string& baseName);

  void setTimeBase(double seconds) { timeBase_ = seconds; }
  /// Opens the current file in text mode; a file that cannot be opened is a QVException.
  void openText();
  /// A stream that failed while writing is a QVException naming the file.
  void checkWritten();
  void writeSweeperWave(const std::shared_ptr<ChunkHeader>& header, CoreSweeperWave& wave);
  void writeImpedanceSample(const std::shared_ptr<ChunkHeader>& header, const CoreImpedanceSample& sample);

  uint64_t linesInFile() const { return lineCount_; }
  uint64_t rowsInFile() const { return rowsInFile_; }

  void setMaxBytesPerFile(uint64_t bytes) { maxBytesPerFile_ = bytes; }

  static constexpr uint64_t kMaxLinesPerFile = std::numeric_limits<uint64_t>::max();

 private:
  std::string headerText(const ChunkHeader& header) const;
  void writeHeader(const ChunkHeader& header, uint64_t points);
  void writeSweeperRows(CoreSweeperWave& wave);
  void writeImpedanceRow(const CoreImpedanceSample& sample);
  void writeText(const std::string& text);

  uint64_t rowsInFile_ = 0;
  uint64_t firstTimestamp_ = 0;
  double timeBase_ = 0.0;
  uint64_t maxBytesPerFile_;
  SaveFileTemplate template_;
};

/// The text of the template file created when "savefile_template.txt" is missing.
const std::string& defaultZViewTemplate();

}  // namespace quvane
