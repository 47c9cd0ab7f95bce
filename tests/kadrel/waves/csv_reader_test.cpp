#include <fstream>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/cached_parser.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

using Doubles = std::vector<double>;
using Bytes = std::vector<uint8_t>;

class CsvReaderTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  CachedParser parser{0, ""};
  int files = 0;

  WaveformPtr read(const std::string& text, uint32_t deviceType = 1) {
    auto w = waveformOf(text);
    parser.parse(w, deviceType);
    return w;
  }
  WaveformPtr waveformOf(const std::string& text) {
    static const DeviceConstants constants = getDeviceConstants(1);
    const std::string path = (dir.path() / ("w" + std::to_string(files++) + ".csv")).string();
    std::ofstream(path) << text;
    auto w = std::make_shared<Waveform>("w", Waveform::originFileOnDemand, constants);
    w->file = std::make_shared<Waveform::File>();
    w->file->path = path;
    return w;
  }
  std::string failure(const std::string& text, uint32_t deviceType = 1) {
    try {
      read(text, deviceType);
    } catch (const CsvException& error) {
      return error.what();
    }
    return "no error";
  }
};

TEST_F(CsvReaderTest, LayoutsGiveTheStatedSamples) {
  struct Case {
    std::string text;
    uint16_t channels;
    Doubles samples;
    uint32_t channelsInColumns;
  };
  const std::vector<Case> cases = {
      {"0.1\n0.2\n0.3\n", 1, {0.1, 0.2, 0.3}, 1},
      {"0.1,0.2,0.3\n", 1, {0.1, 0.2, 0.3}, 0},
      {"0.1 0.2\n0.3 0.4\n0.5 0.6\n", 2, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 1},
      {"0.1,0.2,\n0.3,0.4,\n", 2, {0.1, 0.2, 0.3, 0.4}, 1},
      {"0.1 ;; 0.2\n0.3;0.4\n", 2, {0.1, 0.2, 0.3, 0.4}, 1},
      {"0.1,0.2,\n", 1, {0.1, 0.2}, 0},
      {"0.5 % note\n% comment\n\n  \n0.25\n", 1, {0.5, 0.25}, 1},
      {"% Time (s), a, b\n0.0, 0.1, 0.2\n1.0, 0.3, 0.4\n2.0, 0.5, 0.6\n", 2, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 1},
      {"% Time (s)\n-1 0.5\n1 0.6\n-1 0.7\n1 0.8\n", 2, {0.5, 0.7, 0.6, 0.8}, 1},
      {"% Time (s)\n-1 0.5\n0 0.6\n-1 0.7\n0 0.8\n", 1, {0.5, 0.6, 0.7, 0.8}, 1},
      {"1e-1\n0x1p-2\n", 1, {0.1, 0.25}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto w = read(c.text);
    EXPECT_EQ(w->signal.channels, c.channels);
    EXPECT_EQ(w->signal.samples, c.samples);
    EXPECT_EQ(w->signal.markers, Bytes(c.samples.size(), 0));
    EXPECT_EQ(w->signal.length, c.samples.size() / c.channels);
    EXPECT_FALSE(w->signal.placeholder);
    EXPECT_EQ(w->file->channelsInColumns, c.channelsInColumns);
  }
}

TEST_F(CsvReaderTest, IntegerWordsCarryTwoMarkerBits) {
  auto small = read("1\n2\n3\n");
  EXPECT_EQ(small->signal.samples, Doubles(3, 0.0));
  EXPECT_EQ(small->signal.markers, (Bytes{1, 2, 3}));
  EXPECT_EQ(small->signal.markerBits, Bytes{3});
  EXPECT_EQ(small->file->rawIntegerSamples, 1u);

  auto hex = read("0x7FFF\n017\n");
  EXPECT_DOUBLE_EQ(hex->signal.samples[0], 32764.0 / 32767.0);
  EXPECT_EQ(hex->signal.markers[0], 3);
  EXPECT_EQ(hex->signal.markers[1], 15 & 3);
  EXPECT_DOUBLE_EQ(hex->signal.samples[1], decodeSample16Marker2(15));

  auto wide = read("131068\n", 8);  // 32767 above two marker bits
  EXPECT_DOUBLE_EQ(wide->signal.samples[0], 1.0);

  auto mixed = read("1\n2.5\n");
  EXPECT_EQ(mixed->file->rawIntegerSamples, 0u);
  EXPECT_EQ(mixed->signal.samples, (Doubles{1.0, 2.5}));
  EXPECT_EQ(mixed->signal.markers, (Bytes{0, 0}));
}

TEST_F(CsvReaderTest, BadValuesNameFileAndLine) {
  auto message = [&](int code, unsigned line) {
    return ErrorMessages::format(code, (dir.path() / ("w" + std::to_string(files) + ".csv")).string(), line);
  };
  struct Case {
    std::string text;
    int code;
    unsigned line;
    uint32_t deviceType;
  };
  const std::vector<Case> cases = {
      {"1\n-1\n", 37, 1, 1},
      {"1\nxyz\n", 36, 1, 1},
      {"1\n0xFFFF0000\n", 37, 1, 1},
      {"1\n0xFFFC0000\n", 37, 1, 8},
      {"0.5\n1e999\n", 37, 1, 1},
      {"% Time (s), a, b\n0, abc, 1\n1, 2, 3\n", 36, 1, 1},
      {"% Time (s)\n-1 0.5\nzz 0.6\n", 36, 3, 1},
      // Not-a-number and infinity would reach the device as 0 and full scale.
      {"0.5\nnan\n", 36, 1, 1},
      {"0.5\n-NAN\n", 36, 1, 1},
      {"0.5,0.1\n0.2,nan(1)\n", 36, 1, 8},
      {"0.5\ninf\n", 37, 1, 1},
      {"0.5\n-infinity\n", 37, 1, 1},
      {"% Time (s), a, b\n0, 0.5, nan\n1, 0.1, 0.2\n", 36, 1, 1},
      {"% Time (s)\nnan 0.5\n", 36, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string expected = message(c.code, c.line);
    EXPECT_EQ(failure(c.text, c.deviceType), expected);
  }
  EXPECT_NO_THROW(read("1\n0xFFFEFFFF\n"));
  EXPECT_NO_THROW(read("1\n0xFFFBFFFF\n", 8));
}

TEST_F(CsvReaderTest, MalformedLayoutsAreRefusedNotWrittenOutside) {
  const std::string inconsistent = "has an inconsistent number of channels";
  const std::string noData = "holds no waveform data";
  struct Case {
    std::string text;
    std::string part;
  };
  const std::vector<Case> cases = {
      {"0.1,0.2\n0.3\n0.4\n", inconsistent},
      {"0.1,0.2,0.3\n0.4,0.5\n", inconsistent},
      {"% Time (s), a, b\n0, 0.1, 0.2, 0.3\n1, 0.1, 0.2\n2, 0.1, 0.2\n", inconsistent},
      {"% Time (s), a, b, c\n0, 0.1, 0.2, 0.3\n", inconsistent},
      {"% Time (s)\n-1 0.5\n1 0.6\n2 0.65\n-1 0.7\n", inconsistent},
      {"% Time (s)\n1 0.5\n2 0.6\n-1 0.7\n0 0.8\n", inconsistent},
      {"% Time (s)\n1 0.5\n2 0.6\n", noData},
      {"", noData},
      {"% only a comment\n\n", noData},
      {",,,\n", inconsistent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(failure(c.text).find(c.part), std::string::npos) << failure(c.text);
  }
  std::string wide = "% Time (s)";
  std::string times;
  for (int i = 0; i < 70000; ++i) {
    wide += ",a";
    times += "0\n";
  }
  EXPECT_NE(failure(wide + "\n" + times).find("at most 65535"), std::string::npos);
}

TEST_F(CsvReaderTest, NulBytesAreRefusedWithTheirLine) {
  const std::string nul(1, '\0');
  const struct {
    std::string text;
    int line;
  } cases[] = {
      {"0.1\n0.2" + nul + "0.9\n0.3\n", 2},
      {nul + "\n0.1\n", 1},
      {"0.1\n\n% note" + nul + "\n0.3\n", 3},
      {"0.1,0.2\n0.3,0.4" + nul, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string path = (dir.path() / ("w" + std::to_string(files) + ".csv")).string();
    EXPECT_EQ(failure(c.text), "CSV file '" + path + "' holds a NUL byte in line " + std::to_string(c.line));
  }
}

TEST_F(CsvReaderTest, FilesAndLayoutsLargerThanTheDeviceAreRefused) {
  // A sparse file one byte above the largest image of each device type is refused unread.
  for (const auto& [deviceType, limit] : {std::pair<uint32_t, uint64_t>{1, 0x10000000}, {16, 0x80000000}}) {
    auto w = waveformOf("");
    boost::filesystem::resize_file(w->file->path, limit + 1);
    try {
      parser.parse(w, deviceType);
      ADD_FAILURE() << "no exception";
    } catch (const CsvException& error) {
      EXPECT_EQ(std::string(error.what()), "CSV file '" + w->file->path + "' has " + std::to_string(limit + 1) +
                                               " bytes, more than the device can hold (" + std::to_string(limit) + ")");
    }
  }
  // A time-column header promises a sample for every channel of every line, written or not:
  // 11586 channels over as many short lines ask for more than a CATREL device holds (11584 would
  // fit, but are too large for a quick test).
  std::string header = "% Time (s)";
  for (int i = 0; i < 11586; ++i) header += ",a";
  std::string lines;
  for (int i = 0; i < 11586; ++i) lines += "0\n";
  EXPECT_NE(failure(header + "\n" + lines)
                .find("has 11586 frames of 11586 channels and needs 268470792 bytes of the program image, which "
                      "holds less than 268435456 on this device"),
            std::string::npos)
      << failure(header + "\n" + lines);
  // The same layout on a device whose own image bound is below its type's largest (EVRANO
  // without its memory option): refused after the layout is known, before a sample is decoded;
  // with the option it would fit.
  auto w = waveformOf(header + "\n" + lines);
  try {
    parser.parse(w, 2, 0x10000000);
    ADD_FAILURE() << "no exception";
  } catch (const CsvException& error) {
    EXPECT_EQ(std::string(error.what()), "CSV file '" + w->file->path +
                                             "' has 11586 frames of 11586 channels and needs 268470792 bytes of the "
                                             "program image, which holds less than 268435456 on this device");
  }
  EXPECT_TRUE(w->signal.samples.empty());
  // A channel per line: the first line's fields are the frames.
  std::string row;
  for (int i = 0; i < 100; ++i) row += "0.5,";
  EXPECT_NO_THROW(read(row + "\n" + row + "\n"));
}

TEST_F(CsvReaderTest, MissingFilesAndWaveformsAreRefused) {
  EXPECT_THROW(parser.parse(nullptr, 1), CsvException);
  auto w = waveformOf("0.1\n");
  w->file->path = (dir.path() / "missing.csv").string();
  EXPECT_NE(std::string(CsvException("").what()), "");
  try {
    parser.parse(w, 1);
    FAIL();
  } catch (const CsvException& error) {
    EXPECT_NE(std::string(error.what()).find("missing.csv"), std::string::npos);
  }
}

TEST_F(CsvReaderTest, PairFormatStaysWithItsFileOnASecondRead) {
  auto w = read("% Time (s)\n-1 0.5\n1 0.6\n-1 0.7\n1 0.8\n");
  EXPECT_EQ(w->file->timeColumnFormat, 1u);
  w->signal = Signal();
  parser.parse(w, 1);
  EXPECT_EQ(w->signal.samples, (Doubles{0.5, 0.7, 0.6, 0.8}));
}

}  // namespace
}  // namespace quvane::kadrel
