#pragma once

// The files of one node within a CSV interface.

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <sstream>
#include <type_traits>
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

  /// The buffer in which a line is built before `writeLine`.
  std::string& lineBuffer() { return line_; }
  /// Writes a line and counts its bytes in the size of the current file.
  void writeLine(const std::string& line) {
    errno = 0;
    stream_.write(line.data(), static_cast<std::streamsize>(line.size()));
    if (!stream_) failWrite("");
    currentFileSize_ += line.size();
  }
  /// A number as the stream would write it under the file's locale: integers in decimal,
  /// floating-point values as "%.*g" with the given significant digits.
  template <typename T>
  void appendNumber(std::string& out, T value, int precision) {
    if (classic_) {
      char text[64];
      std::to_chars_result result;
      if constexpr (std::is_floating_point_v<T>) {
        result = std::to_chars(text, text + sizeof(text), static_cast<double>(value), std::chars_format::general,
                               precision);
      } else {
        result = std::to_chars(text, text + sizeof(text), value);
      }
      out.append(text, result.ptr);
      return;
    }
    appendLocalized(out, value, precision);
  }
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
  void appendLocalized(std::string& out, double value, int precision);
  void appendLocalized(std::string& out, long long value, int precision);
  void appendLocalized(std::string& out, unsigned long long value, int precision);
  template <typename T>
  void appendLocalized(std::string& out, T value, int precision) {
    if constexpr (std::is_floating_point_v<T>) {
      appendLocalized(out, static_cast<double>(value), precision);
    } else if constexpr (std::is_signed_v<T>) {
      appendLocalized(out, static_cast<long long>(value), precision);
    } else {
      appendLocalized(out, static_cast<unsigned long long>(value), precision);
    }
  }
  void writeChunkHeaderLine(uint64_t records, const ContinuousTime& time, const ChunkHeader* header);
  /// Ends the save at a failed write of the data file (suffix "") or of the header file
  /// ("_header"): closes both files, removes those left empty and throws QVIOException naming the
  /// file with the system's reason.
  [[noreturn]] void failWrite(const std::string& suffix);

  boost::filesystem::ofstream headerStream_;
  bool headerPending_ = true;
  CSVInterface& owner_;
  std::string separator_ = "; ";
  std::locale locale_ = std::locale::classic();
  std::string localeName_ = "C";
  /// The classic locale: numbers are formatted without the stream.
  bool classic_ = true;
  std::ostringstream localized_;
  std::string line_;
  bool columnNamesOn_ = true;
  uint64_t chunkCounter_ = 0;
  uint64_t chunkCounterBase_ = 0;
  std::string chunkSizes_;
  std::string fileNames_;
  std::string headerFileNames_;
};

}  // namespace quvane
