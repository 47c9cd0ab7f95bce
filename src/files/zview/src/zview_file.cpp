#include "zview_file.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <boost/filesystem/path.hpp>

#include "quvane/files_common/grid_setting_names.hpp"
#include "quvane/files_common/template_text.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

namespace {

/// The values of one data row, whichever node type it comes from.
struct RowValues {
  double frequency, phase, realz, imagz, absz, phasez;
  uint64_t flags;
  double param0, param1, drive, bias;
  uint64_t timestamp, counter;
  double timeSec;
};

std::string fillRow(std::string row, const RowValues& v, const char* frequencyFormat) {
  replacePlaceholder(row, "${frequency}", formatValue(frequencyFormat, v.frequency));
  replacePlaceholder(row, "${phase}", formatValue("%e", v.phase));
  replacePlaceholder(row, "${realz}", formatValue("%e", v.realz));
  replacePlaceholder(row, "${imagz}", formatValue("%e", v.imagz));
  replacePlaceholder(row, "${absz}", formatValue("%e", v.absz));
  replacePlaceholder(row, "${phasez}", formatValue("%e", v.phasez));
  // An integer under "%e" prints as a decimal integer.
  replacePlaceholder(row, "${flags}", formatValue("%llu", static_cast<unsigned long long>(v.flags)));
  replacePlaceholder(row, "${param0}", formatValue("%e", v.param0));
  replacePlaceholder(row, "${param1}", formatValue("%e", v.param1));
  replacePlaceholder(row, "${drive}", formatValue("%e", v.drive));
  replacePlaceholder(row, "${bias}", formatValue("%e", v.bias));
  replacePlaceholder(row, "${timestamp}", formatValue("%llu", static_cast<unsigned long long>(v.timestamp)));
  replacePlaceholder(row, "${counter}", formatValue("%llu", static_cast<unsigned long long>(v.counter)));
  replacePlaceholder(row, "${time_sec}", formatValue("%e", v.timeSec));
  replacePlaceholder(row, "${real}", formatValue("%e", v.realz));
  replacePlaceholder(row, "${imag}", formatValue("%e", v.imagz));
  return row;
}

double ticksToSeconds(uint64_t from, uint64_t to, double timeBase) {
  return static_cast<double>(timestampDelta(from, to)) * timeBase;
}

}  // namespace

const std::string& defaultZViewTemplate() { return defaultZViewSaveTemplateText(); }

ZViewFile::ZViewFile(const std::string& nodePath, const std::string& directory, const std::string& baseName)
    : SaveFileBase(nodePath, directory, baseName, "txt"),
      maxBytesPerFile_(ZViewInterface::kMaxBytesPerFile),
      template_(defaultZViewTemplate(),
                boost::filesystem::path(defaultSaveDirectory()) / "savefile_template.txt", false) {}

void ZViewFile::openText() {
  if (!stream_.is_open() && truncate()) {
    // A file begun anew is empty: it needs its header again, and its rows count from 0.
    lineCount_ = 0;
    rowsInFile_ = 0;
  }
  open(false);
  if (!stream_.is_open() || stream_.fail()) {
    QV_THROW(QVException("Could not open file " + filePath("") + " for writing.", QV_ERROR_FILE));
  }
}

void ZViewFile::checkWritten() {
  updateFileSize();
  if (stream_.is_open() && stream_.fail()) {
    QV_THROW(QVException("Could not write file " + filePath("") + ".", QV_ERROR_FILE));
  }
}

std::string ZViewFile::headerText(const ChunkHeader& header) const {
  // Headers carry whole seconds since 1970 in system_time; the date shown is that of the chunk.
  const std::tm local = localCalendarTime(static_cast<std::time_t>(header.system_time));
  std::string text = template_.header;
  replacePlaceholder(text, "${filename}", filePath(""));
  replaceDateAndTime(text, local);
  replacePlaceholder(text, "${grid_columns}", formatValue("%u", header.grid_columns));
  replacePlaceholder(text, "${grid_rows}", formatValue("%u", header.grid_rows));
  replacePlaceholder(text, "${grid_mode}", gridModeToString(header.grid_mode));
  replacePlaceholder(text, "${grid_operation}", gridOperationToString(header.grid_operation));
  replacePlaceholder(text, "${grid_direction}", gridDirectionToString(header.grid_direction));
  replacePlaceholder(text, "${grid_repetitions}", formatValue("%u", header.grid_repetitions));
  replacePlaceholder(text, "${grid_col_delta}", formatValue("%e", header.grid_col_delta));
  replacePlaceholder(text, "${grid_col_offset}", formatValue("%e", header.grid_col_offset));
  replacePlaceholder(text, "${grid_row_delta}", formatValue("%e", header.grid_row_delta));
  replacePlaceholder(text, "${grid_row_offset}", formatValue("%e", header.grid_row_offset));
  replacePlaceholder(text, "${fft_bandwidth}", formatValue("%e", header.grid_bandwidth));
  replacePlaceholder(text, "${fft_center}", formatValue("%e", header.grid_center));
  replacePlaceholder(text, "${fft_nenbw}", formatValue("%e", header.grid_nenbw));
  replacePlaceholder(text, "${month_str}", monthAbbreviation(local.tm_mon + 1));
  return text;
}

void ZViewFile::writeText(const std::string& text) {
  stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void ZViewFile::writeHeader(const ChunkHeader& header, uint64_t points) {
  std::string text = headerText(header);
  replacePlaceholder(text, "${numpoints}", formatValue("%llu", static_cast<unsigned long long>(points)));
  writeText(text);
  lineCount_ += static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

void ZViewFile::writeSweeperWave(const std::shared_ptr<ChunkHeader>& header, CoreSweeperWave& wave) {
  writeHeader(*header, wave.getHeader().samplecount);
  writeSweeperRows(wave);
}

void ZViewFile::writeSweeperRows(CoreSweeperWave& wave) {
  const auto& frequency = wave.getSignal("frequency");
  const auto& phase = wave.getSignal("phase");
  const auto& realz = wave.getSignal("realz");
  const auto& imagz = wave.getSignal("imagz");
  const auto& absz = wave.getSignal("absz");
  const auto& phasez = wave.getSignal("phasez");
  const auto& param0 = wave.getSignal("param0");
  const auto& param1 = wave.getSignal("param1");
  const auto& drive = wave.getSignal("drive");
  const auto& bias = wave.getSignal("bias");
  const auto& flags = wave.getIntegerSignal("flags");
  const auto& next = wave.getIntegerSignal("nexttimestamp");
  // Signals of a malformed wave may be shorter than "frequency": read them as missing values.
  const auto at = [](const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : std::nan(""); };
  const auto atInt = [](const std::vector<uint64_t>& v, size_t i) { return i < v.size() ? v[i] : uint64_t{0}; };
  for (size_t i = 0; i < frequency.size(); ++i) {
    const RowValues values{frequency[i], at(phase, i), at(realz, i), at(imagz, i), at(absz, i), at(phasez, i),
                           atInt(flags, i), at(param0, i), at(param1, i), at(drive, i), at(bias, i),
                           atInt(next, i), i, ticksToSeconds(atInt(next, 0), atInt(next, i), timeBase_)};
    writeText(fillRow(template_.row, values, "%0.12e"));
    ++lineCount_;
    ++rowsInFile_;
  }
}

void ZViewFile::writeImpedanceSample(const std::shared_ptr<ChunkHeader>& header, const CoreImpedanceSample& sample) {
  if (lineCount_ >= kMaxLinesPerFile || currentFileSize_ > maxBytesPerFile_) {
    nextFile();
    openText();
    rowsInFile_ = 0;
  }
  if (lineCount_ == 0) {
    writeHeader(*header, 0);
  }
  writeImpedanceRow(sample);
}

void ZViewFile::writeImpedanceRow(const CoreImpedanceSample& s) {
  if (firstTimestamp_ == 0) {
    firstTimestamp_ = s.timestamp;
  }
  const RowValues values{s.frequency, s.phase,  s.realz, s.imagz,     s.absz(),
                         s.phasez(),  s.flags,  s.param0, s.param1,  s.drive,
                         s.bias,      s.timestamp, rowsInFile_, ticksToSeconds(firstTimestamp_, s.timestamp, timeBase_)};
  writeText(fillRow(template_.row, values, "%e"));
  ++lineCount_;
  ++rowsInFile_;
}

}  // namespace quvane
