#pragma once

// The files of one node within a CSV interface.

#include <cstdint>
#include <locale>
#include <memory>
#include <string>

#include <boost/filesystem/fstream.hpp>

#include "quvane/files_common/save_file_base.hpp"
#include "quvane/nodes/chunk.hpp"

namespace quvane {

class CSVInterface;

class CSVFile : public SaveFileBase {
 public:
  static constexpr uint64_t kLineLimit = uint64_t{1} << 20;
  static constexpr uint64_t kByteLimit = 209715200;

  CSVFile(const std::string& path, const std::string& directory, const std::string& baseName, CSVInterface& owner);
  ~CSVFile() override;

  void setLocale(const std::string& name);
  void setSeparator(const std::string& separator) { separator_ = separator; }
  const std::string& separator() const { return separator_; }
  /// Moves to the next numbered file when the current one is full; runs before each record.
  void splitIfFull();
  /// Opens the data file; QVException when it cannot be opened.
  void openData();
  void openHeaderFile();
  void closeHeaderFile();
  /// Closes both files; QVException when a write to either failed.
  void closeAndCheck();
  void addChunkSize(uint64_t records);
  template <typename Chunk>
  void writeChunkHeader(uint64_t records, const Chunk& chunk) {
    writeChunkHeaderLine(records, chunk.continuousTime, chunk.header.get());
  }
  std::string fileNameList() const;
  std::string chunkSizeList() const;
  void resetSequenceCounts() override;

  std::ostream& data() { return stream_; }
  /// Counts lines written to the data file.
  void addLines(uint64_t n) { lineCount_ += n; }
  uint64_t lineCount() const { return lineCount_; }
  bool lastValueWritten() const { return lastValueWritten_; }
  void setLastValueWritten() { lastValueWritten_ = true; }
  uint64_t chunkCounter() const { return chunkCounter_; }
  void advanceChunkCounter(uint64_t n) { chunkCounter_ += n; }

  // Structure description of the node kinds (csv_structure.cpp).
  enum class Kind {
    String, Text, Integer, Unsigned, Demod, AuxIn, Dio, Double, Complex, ScopeExtended, ScopeLegacy, TreeChange,
    AsyncReply, Impedance, Counter, Trigger
  };
  void updateStructure(Kind kind);

 private:
  void writeChunkHeaderLine(uint64_t records, const ContinuousTime& time, const ChunkHeader* header);

  boost::filesystem::ofstream headerStream_;
  bool headerPending_ = true;
  CSVInterface& owner_;
  std::string separator_ = "; ";
  std::locale locale_ = std::locale::classic();
  std::string localeName_ = "C";
  bool columnNamesOn_ = true;
  uint64_t chunkCounter_ = 0;
  uint64_t chunkCounterBase_ = 0;
  std::string chunkSizes_;
  std::string fileNames_;
  std::string headerFileNames_;
};

}  // namespace quvane
