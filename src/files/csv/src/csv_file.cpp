#include "csv_file.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/files_common/grid_setting_names.hpp"

namespace quvane {

namespace {

std::string trimRight(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.pop_back();
  }
  return text;
}

constexpr const char* kChunkHeaderColumns[] = {
    "chunk_number", "chunk_size", "last_timestamp", "fill_holes", "min_delta", "data_loss", "block_loss",
    "rate_change", "invalid_delta", "trigger", "system_time", "created_timestamp", "changed_timestamp", "flags",
    "module_flags", "chunk_size_bytes", "history_name", "history_status", "history_group_ndex", "history_color",
    "history_active_row", "sw-trigger_number", "grid_columns", "grid_rows", "grid_reserved", "grid_mode",
    "grid_operation", "grid_direction", "grid_repetitions", "grid_col_delta", "grid_col_offset", "grid_row_delta",
    "grid_row_offset", "grid_bandwidth", "grid_center", "grid_nenbw"};

}  // namespace

CSVFile::CSVFile(const std::string& path, const std::string& directory, const std::string& baseName,
                 CSVInterface& owner)
    : SaveFileBase(path, directory, baseName, "csv"), owner_(owner) {
  fileNames_ = makeFileName("") + " ";
}

CSVFile::~CSVFile() {
  closeHeaderFile();
}

void CSVFile::setLocale(const std::string& name) {
  if (name == localeName_) {
    return;
  }
  std::locale locale(name.c_str());
  locale_ = locale;
  localeName_ = name;
  stream_.imbue(locale_);
  headerStream_.imbue(locale_);
  localized_.imbue(locale_);
  classic_ = locale_ == std::locale::classic();
}

void CSVFile::appendLocalized(std::string& out, double value, int precision) {
  localized_.str(std::string());
  localized_.precision(precision);
  localized_ << value;
  out += localized_.str();
}

void CSVFile::appendLocalized(std::string& out, long long value, int) {
  localized_.str(std::string());
  localized_ << value;
  out += localized_.str();
}

void CSVFile::appendLocalized(std::string& out, unsigned long long value, int) {
  localized_.str(std::string());
  localized_ << value;
  out += localized_.str();
}

void CSVFile::splitIfFull() {
  if (lineCount_ < kLineLimit && currentFileSize_ <= kByteLimit) {
    return;
  }
  closeHeaderFile();
  headerPending_ = true;
  nextFile();
  openData();
  fileNames_ += makeFileName("") + " ";
}

void CSVFile::openData() {
  if (stream_.is_open()) {
    return;
  }
  open(false);
  if (!stream_.is_open() || !stream_) {
    QV_THROW(QVException("Could not open file '" + filePath("") + "' for writing.", QV_ERROR_FILE));
  }
  // From here on the lines written count the size, without asking the stream per record.
  updateFileSize();
}

void CSVFile::openHeaderFile() {
  if (headerStream_.is_open()) {
    return;
  }
  const std::string path = filePath("_header");
  headerStream_.clear();
  headerStream_.open(boost::filesystem::path(path), std::ios::out | (truncate_ ? std::ios::trunc : std::ios::app));
  if (!headerStream_.is_open()) {
    QV_THROW(QVException("Could not open file '" + path + "' for writing.", QV_ERROR_FILE));
  }
}

void CSVFile::closeHeaderFile() {
  if (!headerStream_.is_open()) {
    return;
  }
  headerStream_.flush();
  headerStream_.close();
}

void CSVFile::closeAndCheck() {
  errno = 0;
  const bool headerWasOpen = headerStream_.is_open();
  closeHeaderFile();
  if (headerWasOpen && headerStream_.fail()) failWrite("_header");
  const bool dataWasOpen = stream_.is_open();
  close();
  if (dataWasOpen && stream_.fail()) failWrite("");
}

void CSVFile::failWrite(const std::string& suffix) {
  const std::string reason = errno != 0 ? std::strerror(errno) : "the write failed";
  try {
    closeHeaderFile();
    close();
  } catch (...) {
    // The failed write is the error to report.
  }
  for (const std::string& file : {filePath(""), filePath("_header")}) {
    boost::system::error_code error;
    if (boost::filesystem::is_regular_file(file, error) && boost::filesystem::file_size(file, error) == 0) {
      boost::filesystem::remove(file, error);
    }
  }
  QV_THROW(QVIOException("Could not write file '" + filePath(suffix) + "': " + reason + ".", QV_ERROR_FILE));
}

void CSVFile::addChunkSize(uint64_t records) {
  chunkSizes_ += std::to_string(records);
  chunkSizes_ += ' ';
}

void CSVFile::writeChunkHeaderLine(uint64_t records, const ContinuousTime& time, const ChunkHeader* header) {
  errno = 0;
  std::ostream& out = headerStream_;
  const std::string& sep = separator_;
  if (headerPending_) {
    if (!headerFileNames_.empty()) {
      headerFileNames_ += ' ';
    }
    headerFileNames_ += makeFileName("_header");
    bool first = true;
    for (const char* column : kChunkHeaderColumns) {
      if (!first) {
        out << sep;
      }
      first = false;
      out << column;
    }
    out << '\n';
    out.flush();
    if (!out) failWrite("_header");
    headerPending_ = false;
  }
  out << chunkCounter_ << sep << records << sep << time.last_timestamp << sep << time.fill_holes << sep
      << time.min_delta << sep << time.data_loss << sep << time.block_loss << sep << time.rate_change << sep
      << time.invalid_delta << sep << time.trigger << sep;
  if (header) {
    std::string historyName = header->history_name;
    decodeNumericEntities(historyName);
    out << header->system_time << sep << header->created_timestamp << sep << header->changed_timestamp << sep
        << header->flags << sep << header->module_flags << sep << header->chunk_size_bytes << sep << historyName
        << sep << header->history_status << sep << header->history_group_ndex << sep << header->history_color
        << sep << header->history_active_row << sep << header->sw_trigger_number << sep << header->grid_columns
        << sep << header->grid_rows << sep << header->grid_reserved << sep << gridModeToString(header->grid_mode)
        << sep << gridOperationToString(header->grid_operation) << sep
        << gridDirectionToString(header->grid_direction) << sep << header->grid_repetitions << sep
        << header->grid_col_delta << sep << header->grid_col_offset << sep << header->grid_row_delta << sep
        << header->grid_row_offset << sep << header->grid_bandwidth << sep << header->grid_center << sep
        << header->grid_nenbw;
  } else {
    for (int i = 0; i < 25; ++i) {
      out << sep;
    }
  }
  out << '\n';
  out.flush();
  if (!out) failWrite("_header");
}

std::string CSVFile::fileNameList() const { return trimRight(fileNames_); }
std::string CSVFile::chunkSizeList() const { return trimRight(chunkSizes_); }

void CSVFile::resetSequenceCounts() {
  chunkCounterBase_ = chunkCounter_;
  chunkSizes_.clear();
}

}  // namespace quvane
