// The CSV waveform file reader: two passes over the text, line by line (layout, then samples),
// the signal sized from the layout before any sample is decoded, every write into it checked
// against its size.

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale.h>
#include <system_error>

#include <boost/filesystem/operations.hpp>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/cached_parser.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"
#include "quvane/kadrel_waves/wave_memory.hpp"

namespace quvane::kadrel {

namespace {

constexpr int messageInconsistentChannels = 35;
constexpr int messageNotANumber = 36;
constexpr int messageOutOfRange = 37;
constexpr int messageNoWaveform = 227;

constexpr const char* columnSeparators = ",; \t";
constexpr const char* headerSeparators = ",;\t";
constexpr const char* pairSeparators = "\t ,;";
constexpr const char* whiteSpace = " \t\r\n\v\f";

std::vector<std::string> splitFields(const std::string& text, const char* separators) {
  std::vector<std::string> fields;
  size_t at = text.find_first_not_of(separators);
  while (at != std::string::npos) {
    const size_t end = text.find_first_of(separators, at);
    fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? end : text.find_first_not_of(separators, end);
  }
  return fields;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(whiteSpace);
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
}

// Runs of separators, one counting per run, except a run that ends the text.
size_t countColumns(const std::string& text) {
  size_t runs = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool separator = std::strchr(columnSeparators, text[i]) != nullptr;
    const bool runStarts = separator && (i == 0 || std::strchr(columnSeparators, text[i - 1]) == nullptr);
    if (runStarts && text.find_first_not_of(columnSeparators, i) != std::string::npos) {
      ++runs;
    }
  }
  return 1 + runs;
}

class CsvText {
 public:
  CsvText(const Waveform::File& file) : path_(file.path) {}

  [[noreturn]] void fail(int code, uint64_t line) const {
    throw CsvException(ErrorMessages::format(code, path_, static_cast<unsigned long long>(line)));
  }
  [[noreturn]] void inconsistent() const {
    throw CsvException(ErrorMessages::format(messageInconsistentChannels, path_));
  }
  [[noreturn]] void refuse(const std::string& why) const {
    throw CsvException("CSV file '" + path_ + "' " + why);
  }
  /// Refuses samples that the device could never hold, in its wave memory or its program image.
  void checkFitsDevice(const DeviceConstants& constants, uint64_t frames, uint64_t channels,
                       uint64_t imageLimit) const {
    if (const std::string refusal = deviceRefusal(constants, frames, channels, imageLimit); !refusal.empty()) {
      refuse("has " + std::to_string(frames) + " frames of " + std::to_string(channels) + " channels and " +
             refusal);
    }
  }

  // As strtod in the "C" locale, whatever locale the host process set.
  double decimal(const std::string& text, uint64_t line) const {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    errno = 0;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // "nan" would become a silent 0 in the device's sample words, "inf" full scale.
    if (end == text.c_str() || std::isnan(value)) {
      fail(messageNotANumber, line);
    }
    if (std::isinf(value)) {
      fail(messageOutOfRange, line);
    }
    return value;
  }

 private:
  std::string path_;
};

struct Cell {
  double sample;
  uint8_t marker;
};

Cell convertCell(const CsvText& csv, const std::string& text, bool rawInteger, uint32_t deviceType, uint64_t line) {
  if (!rawInteger) {
    return {csv.decimal(text, line), 0};
  }
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (end == text.c_str()) {
    csv.fail(messageNotANumber, line);
  }
  const bool sixteenBit = deviceType == 1 || deviceType == 4;
  const uint32_t limit = sixteenBit ? 0xFFFEFFFFU : 0xFFFBFFFFU;
  if (errno == ERANGE || value < 0 || static_cast<uint32_t>(value) > limit) {
    csv.fail(messageOutOfRange, line);
  }
  const uint32_t low = static_cast<uint32_t>(value);
  const double sample = sixteenBit ? decodeSample16Marker2(static_cast<int>(low & 0xFFFFU))
                                   : decodeSample18Marker2(static_cast<int>(low));
  return {sample, static_cast<uint8_t>(decodeMarkers16(low & 0xFFFFU))};
}

// The signal being filled; every store is checked against its size.
struct Fill {
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  std::vector<uint8_t> markerBits;
  size_t channels = 0;

  void reset(size_t entries, size_t channelCount) {
    samples.assign(entries, 0.0);
    markers.assign(entries, 0);
    markerBits.assign(channelCount, 0);
    channels = channelCount;
  }
  bool fits(size_t at, size_t channel) const { return at < samples.size() && channel < channels; }
  void put(size_t at, size_t channel, Cell cell) {
    samples[at] = cell.sample;
    markers[at] = cell.marker;
    markerBits[channel] |= cell.marker;
  }
};

// The lines of the text in order: comment lines (starting with '%') to `comment`, the others,
// trimmed and cut at a '%', to `data` with their count among the data lines from 0. Empty lines
// are skipped. The text is read line by line and never held whole.
template <typename OnComment, typename OnData>
void forEachLine(std::istream& in, const CsvText& csv, OnComment&& comment, OnData&& data) {
  uint64_t lineNumber = 0;
  size_t dataLines = 0;
  for (std::string raw; std::getline(in, raw);) {
    ++lineNumber;
    // The number readers stop at a NUL, which would drop the rest of the line unseen.
    if (raw.find('\0') != std::string::npos) {
      csv.refuse("holds a NUL byte in line " + std::to_string(lineNumber));
    }
    const std::string line = trimmed(raw);
    if (line.empty()) {
      continue;
    }
    if (line[0] == '%') {
      comment(line);
      continue;
    }
    data(line.substr(0, line.find('%')), dataLines++, lineNumber);
  }
  if (in.bad()) {
    csv.refuse("cannot be read");
  }
}

// Pass 1: the layout goes into `file`, the column count into `columns`, the number of fields of
// the first data line into `firstFields`; returns the number of data lines.
size_t readLayout(std::istream& in, const CsvText& csv, Waveform::File& file, size_t& columns, size_t& firstFields) {
  double previousTime = 1.0;
  size_t lines = 0;
  const auto comment = [&](const std::string& line) {
    if (file.timeColumnFormat != 1 && line.size() >= 10 && line.find("% Time (s)") != std::string::npos) {
      const auto titles = splitFields(line, headerSeparators);
      if (titles.size() < 3) {
        file.timeColumnFormat = 1;
      } else {
        file.timeColumnFormat = 2;
        columns = titles.size() - 1;
      }
    }
  };
  const auto data = [&](const std::string& kept, size_t index, uint64_t lineNumber) {
    lines = index + 1;
    if (index == 0) {
      firstFields = splitFields(kept, columnSeparators).size();
    }
    if (file.timeColumnFormat == 0) {
      if (columns == 0) {
        columns = countColumns(kept);
      }
      if (file.rawIntegerSamples != 0 && kept.rfind("0x", 0) != 0 &&
          kept.find_first_of(".e") != std::string::npos) {
        file.rawIntegerSamples = 0;
      }
    } else if (file.timeColumnFormat == 1) {
      const double time = csv.decimal(kept.substr(0, kept.find_first_of(pairSeparators)), lineNumber);
      if (previousTime > 0 && time < 0) {
        ++columns;
      }
      previousTime = time;
    }
  };
  forEachLine(in, csv, comment, data);
  return lines;
}

// Pass 2: the signal, given to the waveform as soon as it is sized. A time-column header can
// promise far more samples than its lines hold.
struct Samples {
  Waveform& waveform;
  const CsvText& csv;
  size_t channels = 0;
  uint64_t imageLimit = 0;
  Fill fill;

  size_t sized(uint64_t frames) const {
    checkFits(frames);
    return static_cast<size_t>(frames) * channels;
  }
  void checkFits(uint64_t frames) const {
    csv.checkFitsDevice(*waveform.deviceConstants, frames, channels, imageLimit);
  }
  void start(size_t entries) {
    fill.reset(entries, channels);
    publish();
  }
  void publish() { waveform.signal = Signal(fill.samples, fill.markers, fill.markerBits); }
};

// A time column followed by one column per channel.
void fillTimeTable(Samples& s, size_t i, const std::string& line) {
  const auto fields = splitFields(line, headerSeparators);
  if (fields.size() > s.channels + 1) {
    s.csv.inconsistent();
  }
  for (size_t k = 1; k < fields.size(); ++k) {
    s.fill.put(i * s.channels + k - 1, k - 1, {s.csv.decimal(fields[k], i + 1), 0});
  }
}

// Time and value pairs, each channel a run whose time starts again below zero.
struct TimePairs {
  size_t channel = 0;
  size_t offset = 0;
  double lastTime = -1.0;

  void fill(Samples& s, size_t i, const std::string& line) {
    const size_t split = line.find_first_of(pairSeparators);
    const std::string timeText = line.substr(0, split);
    const std::string valueText = split == std::string::npos ? line : trimmed(line.substr(split + 1));
    const double value = s.csv.decimal(valueText, i + 1);
    const double time = s.csv.decimal(timeText, i + 1);
    if (lastTime > 0 && time < 0) {
      ++channel;
      offset = 0;
    }
    // Channels of unequal runs, or a first run that starts above zero, would land outside
    // their frames.
    if (!s.fill.fits(offset + channel, channel)) {
      s.csv.inconsistent();
    }
    s.fill.put(offset + channel, channel, {value, 0});
    offset += s.channels;
    lastTime = time;
  }
};

// One frame per line, one channel per column.
void fillFrameLine(Samples& s, size_t f, const std::string& line, bool rawInteger, uint32_t deviceType) {
  const auto fields = splitFields(line, columnSeparators);
  if (fields.size() != s.channels) {
    s.csv.inconsistent();
  }
  for (size_t k = 0; k < s.channels; ++k) {
    s.fill.put(f * s.channels + k, k, convertCell(s.csv, fields[k], rawInteger, deviceType, f));
  }
}

// One channel per line, one frame per column; `frames` is the field count of the first line.
void fillChannelLine(Samples& s, size_t ch, const std::string& line, size_t frames, bool rawInteger,
                     uint32_t deviceType) {
  const auto fields = splitFields(line, columnSeparators);
  if (fields.size() != frames) {
    s.csv.inconsistent();
  }
  for (size_t k = 0; k < frames; ++k) {
    s.fill.put(k * s.channels + ch, ch, convertCell(s.csv, fields[k], rawInteger, deviceType, k));
  }
}

}  // namespace

void CachedParser::parseText(Waveform& waveform, uint32_t deviceType, uint64_t maxImageSize) {
  Waveform::File& file = *waveform.file;
  const CsvText csv(file);
  std::ifstream in(file.path);
  if (!in) {
    csv.refuse("cannot be opened");
  }
  size_t columns = 0;
  size_t firstFields = 0;
  const size_t n = readLayout(in, csv, file, columns, firstFields);
  file.channelsInColumns = n >= columns ? 1 : 0;
  const size_t channels = n >= columns ? columns : n;
  // Sizes are divided by the channel count and the count must fit the signal's 16 bits.
  if (channels == 0) {
    csv.refuse("holds no waveform data");
  }
  if (channels > std::numeric_limits<uint16_t>::max()) {
    csv.refuse("has " + std::to_string(channels) + " channels, at most 65535 are allowed");
  }

  Samples samples{waveform, csv, channels, imageLimit(deviceType, maxImageSize), {}};
  const bool rawInteger = file.rawIntegerSamples != 0;
  // Sized from the layout, before a sample is decoded.
  if (file.timeColumnFormat == 1) {
    samples.checkFits(n / channels);
    samples.start(n);
  } else {
    samples.start(samples.sized(file.channelsInColumns == 1 || file.timeColumnFormat == 2 ? n : firstFields));
  }
  // The second pass reads the text again, line by line.
  std::ifstream again(file.path);
  if (!again) {
    csv.refuse("cannot be opened");
  }
  TimePairs pairs;
  const auto data = [&](const std::string& line, size_t i, uint64_t) {
    // The signal was sized from the first pass's lines.
    if (i >= n) {
      csv.refuse("changed while it was read");
    }
    if (file.timeColumnFormat == 2) {
      fillTimeTable(samples, i, line);
    } else if (file.timeColumnFormat == 1) {
      pairs.fill(samples, i, line);
    } else if (file.channelsInColumns == 1) {
      fillFrameLine(samples, i, line, rawInteger, deviceType);
    } else {
      fillChannelLine(samples, i, line, firstFields, rawInteger, deviceType);
    }
  };
  forEachLine(again, csv, [](const std::string&) {}, data);
  if (samples.fill.samples.empty()) {
    csv.refuse("holds no waveform data");
  }
  samples.publish();
}

void CachedParser::parse(const WaveformPtr& waveform, uint32_t deviceType, uint64_t maxImageSize) {
  if (!waveform || !waveform->file) {
    throw CsvException(ErrorMessages::format(messageNoWaveform, waveform ? waveform->name : std::string()));
  }
  Waveform::File& file = *waveform->file;
  // Checked before the file is read for its digest: its size, and that it is a file at all (a
  // pipe or a device might never end).
  boost::system::error_code error;
  const boost::filesystem::path path(file.path);
  if (!boost::filesystem::is_regular_file(path, error) || error) {
    throw CsvException("CSV file '" + file.path + "' cannot be opened");
  }
  const uint64_t size = boost::filesystem::file_size(path, error);
  if (!error && size > waveformFileLimit(deviceType)) {
    throw CsvException("CSV file '" + file.path + "' has " + std::to_string(size) +
                       " bytes, more than the device can hold (" + std::to_string(waveformFileLimit(deviceType)) + ")");
  }
  if (file.digest.empty()) {
    file.digest = digestOf(file);
  }
  CachedSignal cached = lookup(file.digest);
  if (!cached.samples.empty()) {
    // Stored by a compilation for another device, perhaps, whose bounds were wider.
    CsvText(file).checkFitsDevice(*waveform->deviceConstants, cached.samples.size() / cached.channels,
                                  cached.channels, imageLimit(deviceType, maxImageSize));
    waveform->signal = Signal(cached.samples, cached.markers, cached.markerBits);
    return;
  }
  parseText(*waveform, deviceType, maxImageSize);
  const Signal& signal = waveform->signal;
  store(file.path, file.digest, signal.channels, signal.markerBits, waveform->playConfig, signal.samples,
        signal.markers);
}

}  // namespace quvane::kadrel
