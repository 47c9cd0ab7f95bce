#include "sxm_file.hpp"

#include <ctime>
#include <string_view>

#include "quvane/files_common/grid_setting_names.hpp"
#include "quvane/files_common/template_text.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/chunk.hpp"

namespace quvane::detail {

namespace {

/// The channel number of keys such as /dev1234/demods/3/sample: the fourth part when it is all
/// digits and more parts follow.
uint64_t channelIndexOf(const std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = key.find('/', start);
    const std::string part = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Adjacent separators count as one; only the text before a leading "/" stays as an empty part.
    if (!part.empty() || parts.empty()) {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!parts.empty() && parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4 && !parts[3].empty() &&
      parts[3].find_first_not_of("0123456789") == std::string::npos) {
    return std::stoull(parts[3]);
  }
  return 0;
}

}  // namespace

const std::string& defaultSxmTemplate() {
  static const std::string text =
      ":NANONIS_VERSION:\n"
      "2\n"
      ":SCANIT_TYPE:\n"
      "FLOAT  MSBFIRST\n"
      ":REC_DATE:\n"
      "${day}.${month}.${year}\n"
      ":REC_TIME:\n"
      "${hours}:${minutes}:${seconds}\n"
      ":REC_TEMP:\n"
      "0.0\n"
      ":ACQ_TIME:\n"
      "0.0\n"
      ":SCAN_PIXELS:\n"
      "${grid_columns}\t${grid_rows}\n"
      ":SCAN_FILE:\n"
      "${filename}\n"
      ":SCAN_TIME:\n"
      "1.0E-3\t1.0E-3\n"
      ":SCAN_RANGE:\n"
      "1.0E-6\t1.0E-6\n"
      ":SCAN_OFFSET:\n"
      "0.0E+0\t0.0E+0\n"
      ":SCAN_ANGLE:\n"
      "0.0E+0\n"
      ":SCAN_DIR:\n"
      "up\n"
      ":BIAS:\n"
      "0.0E+0\n"
      ":Z-CONTROLLER:\n"
      "Name\ton\tSetpoint\tP-gain\tI-gain\tT-const\n"
      // No controller runs: a zero setpoint fills the heading's six columns.
      "${zname}\t${zenabled}\t${P}\t${P}\t${I}\t${TC}\n"
      ":COMMENT:\n"
      ":Grid>Mode:\n"
      "${grid_mode}\n"
      ":Grid>Operation:\n"
      "${grid_operation}\n"
      ":Grid>Columns:\n"
      "${grid_columns}\n"
      ":Grid>Rows:\n"
      "${grid_rows}\n"
      ":Grid>Scan direction:\n"
      "${grid_scan_direction}\n"
      ":Grid>Repetitions:\n"
      "${grid_repetitions}\n"
      ":Grid>Delta:\n"
      "${grid_col_delta}\t${grid_row_delta}\n"
      ":Grid>Delay:\n"
      // Headers hold no delay: the grid offsets are the nearest thing they carry.
      "${grid_col_offset}\t${grid_row_offset}\n"
      ":FFT>bandwidth:\n"
      "${fft_bandwidth}\n"
      ":FFT>Center:\n"
      "${fft_center}\n"
      ":FFT>Nenbw:\n"
      "${fft_nenbw}\n"
      "\n"
      ":DATA_INFO:\n"
      "Channel\tName\tUnit\tDirection\tCalibration\tOffset\n"
      "${data_info}\n"
      ":SCANIT_END:\n"
      "${channel}\t${name}\t${unit}\t${direction}\t0.0E+0\t0.0E+0\n";
  return text;
}

SxmFile::SxmFile(const std::string& fileKey, const std::string& directory, const std::string& baseName)
    : SaveFileBase(fileKey, directory, baseName, "sxm"),
      template_(defaultSxmTemplate()),
      channelIndex_(channelIndexOf(fileKey)) {}

std::string SxmFile::makeHeader(const ChunkHeader& header) const {
  const std::tm local = localCalendarTime(std::time(nullptr));
  const uint32_t rows = header.grid_direction == 2 ? header.grid_rows >> 1 : header.grid_rows;
  std::string text = template_.header;
  replacePlaceholder(text, "${filename}", filePath(""));
  replaceDateAndTime(text, local);
  replacePlaceholder(text, "${grid_columns}", formatValue("%u", header.grid_columns));
  replacePlaceholder(text, "${grid_rows}", formatValue("%u", rows));
  replacePlaceholder(text, "${zname}", "-");
  replacePlaceholder(text, "${zenabled}", "0");
  replacePlaceholder(text, "${P}", formatValue("%1.1E", 0.0));
  replacePlaceholder(text, "${I}", formatValue("%1.1E", 0.0));
  replacePlaceholder(text, "${TC}", formatValue("%1.1E", 0.0));
  replacePlaceholder(text, "${grid_mode}", gridModeToString(header.grid_mode));
  replacePlaceholder(text, "${grid_operation}", gridOperationToString(header.grid_operation));
  replacePlaceholder(text, "${grid_scan_direction}", gridDirectionToString(header.grid_direction));
  replacePlaceholder(text, "${grid_repetitions}", formatValue("%u", header.grid_repetitions));
  replacePlaceholder(text, "${grid_col_delta}", formatValue("%E", header.grid_col_delta));
  replacePlaceholder(text, "${grid_col_offset}", formatValue("%E", header.grid_col_offset));
  replacePlaceholder(text, "${grid_row_delta}", formatValue("%E", header.grid_row_delta));
  replacePlaceholder(text, "${grid_row_offset}", formatValue("%E", header.grid_row_offset));
  replacePlaceholder(text, "${fft_bandwidth}", formatValue("%E", header.grid_bandwidth));
  replacePlaceholder(text, "${fft_center}", formatValue("%E", header.grid_center));
  replacePlaceholder(text, "${fft_nenbw}", formatValue("%E", header.grid_nenbw));
  return text;
}

std::string SxmFile::makeDataInfo(uint64_t channel, const SxmChannelList& channels) const {
  std::string block;
  for (const auto& [name, unit] : channels) {
    std::string line = template_.row;
    replacePlaceholder(line, "${channel}", formatValue("%llu", static_cast<unsigned long long>(channel)));
    replacePlaceholder(line, "${name}", name);
    replacePlaceholder(line, "${unit}", unit);
    replacePlaceholder(line, "${direction}", "both");
    block += line;
  }
  return block;
}

void SxmFile::writeHeader(const ChunkHeader& header, const SxmChannelList& channels) {
  std::string text = makeHeader(header);
  replacePlaceholder(text, "${data_info}", makeDataInfo(channelIndex_, channels));
  text += "\x1a\x04";
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void SxmFile::openBinary() {
  createDirectory();
  open(true);
  if (!stream_.is_open() || stream_.fail()) {
    const std::string path = filePath("");
    close();
    nextFile();
    QV_THROW(QVException("Could not open file " + path + " for writing.", QV_ERROR_FILE));
  }
}

void SxmFile::finishImages() {
  for (const std::vector<uint32_t>& image : imageBuffers) {
    stream_.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size() * sizeof(uint32_t)));
  }
  const std::string path = filePath("");
  close();
  const bool failed = stream_.fail();
  if (failed) {
    currentFileSize_ = 0;
  }
  nextFile();
  if (failed) {
    QV_THROW(QVException("Could not write file " + path + ".", QV_ERROR_FILE));
  }
}

}  // namespace quvane::detail
