// The calibration image decoded by tests/modules/impedance/read_calibration_image.py, a reader
// written with Python's struct module from the documented offsets alone (run by /usr/bin/python3;
// a missing interpreter fails the test).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image_dump.hpp"
#include "impedance_test_data.hpp"
#include "quvane/module_impedance/calibration_image.hpp"
#include "quvane/test/command_output.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::impedance::test {
namespace {


std::string textField(const Dump& dump, const std::string& name) {
  auto it = dump.find(name);
  return it == dump.end() || it->second.empty() ? "" : it->second[0];
}

std::string hexField(const std::string& text, size_t width) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < width; ++i) {
    const auto byte = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

void expectSame(const std::vector<double>& decoded, const std::vector<double>& expected, const std::string& what) {
  ASSERT_EQ(decoded.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(decoded[i])) << what << " [" << i << "]";
    } else {
      EXPECT_EQ(decoded[i], expected[i]) << what << " [" << i << "]";
    }
  }
}

std::vector<double> flat(const std::vector<Complex>& values) {
  std::vector<double> out;
  for (const Complex& v : values) {
    out.push_back(v.real());
    out.push_back(v.imag());
  }
  return out;
}

std::vector<double> flat(const std::vector<FreqLimit>& limits) {
  std::vector<double> out{static_cast<double>(limits.size())};
  for (const FreqLimit& l : limits) {
    out.push_back(l.range);
    out.push_back(l.frequency);
  }
  return out;
}

std::vector<double> widen(const std::vector<float>& values) { return {values.begin(), values.end()}; }

void expectTraceDecoded(const Dump& dump, const CalibTrace& t, size_t n) {
  expectSame(field(dump, "flags", n), {static_cast<double>(t.flags)}, "flags");
  expectSame(field(dump, "voltagechannel", n), {static_cast<double>(t.voltageChannel)}, "voltagechannel");
  expectSame(field(dump, "currentchannel", n), {static_cast<double>(t.currentChannel)}, "currentchannel");
  expectSame(field(dump, "outputchannel", n), {static_cast<double>(t.outputChannel)}, "outputchannel");
  expectSame(field(dump, "voltageranges", n), widen(t.voltageRanges), "voltageranges");
  expectSame(field(dump, "currentranges", n), widen(t.currentRanges), "currentranges");
  expectSame(field(dump, "extvoltagegain", n), {t.extVoltageGain}, "extvoltagegain");
  expectSame(field(dump, "extcurrentgain", n), {t.extCurrentGain}, "extcurrentgain");
  expectSame(field(dump, "voltageoffset", n), {t.voltageOffset}, "voltageoffset");
  expectSame(field(dump, "currentoffset", n), {t.currentOffset}, "currentoffset");
  const std::pair<const char*, ReferencePair> pairs[] = {{"shortrl", t.shortRL},     {"openrc", t.openRC},
                                                         {"loadrc", t.loadRC},       {"short2trl", t.short2TRL},
                                                         {"open2trc", t.open2TRC},   {"load2trc", t.load2TRC}};
  for (const auto& [name, p] : pairs) {
    expectSame(field(dump, name, n), {p.first, p.second}, name);
  }
  expectSame(field(dump, "frequency", n), t.frequency, "frequency");
  expectSame(field(dump, "short", n), flat(t.shortData), "short");
  expectSame(field(dump, "open", n), flat(t.openData), "open");
  expectSame(field(dump, "load", n), flat(t.loadData), "load");
  expectSame(field(dump, "commonmode", n), flat(t.commonMode), "commonmode");
  expectSame(field(dump, "short2pt", n), flat(t.short2Pt), "short2pt");
  expectSame(field(dump, "load2pt", n), flat(t.load2Pt), "load2pt");
}

TEST(CalibrationImage, EveryFieldDecodesAtItsOffset) {
  ImpedanceCompensationData data = sampleData(3, 4);
  data.traces[1].voltageRanges = {1.0F, 0.1F, 0.01F};
  data.traces[2].currentRanges = {};
  data.traces[2].loadData[1] = {std::nan(""), std::nan("")};  // a point never measured
  std::vector<uint8_t> image;
  writeCalibTraceBinary(data, image);

  const Dump dump = decode(image);
  const std::vector<double> length = field(dump, "length");
  ASSERT_EQ(length.size(), 2U);
  EXPECT_EQ(length[0], length[1]) << "eight pairs per list leave no room after the image";
  expectSame(field(dump, "version"), {3}, "version");
  expectSame(field(dump, "version2"), {3}, "version2");
  expectSame(field(dump, "mode"), {7}, "mode");
  expectSame(field(dump, "count"), {3}, "count");
  expectSame(field(dump, "word8"), {440 + 16 - 8}, "word8");
  EXPECT_EQ(textField(dump, "device"), hexField(data.device, 8));
  EXPECT_EQ(textField(dump, "preamp"), hexField(data.preamp, 8));
  EXPECT_EQ(textField(dump, "time"), hexField(data.time, 32));
  EXPECT_EQ(textField(dump, "comment"), hexField(data.comment, 32));
  EXPECT_EQ(textField(dump, "lastinternalcalib"), hexField(data.lastInternalCalib, 32));
  expectSame(field(dump, "start"), {data.start}, "start");
  expectSame(field(dump, "stop"), {data.stop}, "stop");
  expectSame(field(dump, "points"), {4}, "points");
  expectSame(field(dump, "compdelay"), data.compDelay, "compdelay");
  expectSame(field(dump, "freqlimit4t"), flat(data.freqLimit4T), "freqlimit4t");
  expectSame(field(dump, "freqlimit2t"), flat(data.freqLimit2T), "freqlimit2t");
  for (size_t t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    expectTraceDecoded(dump, data.traces[t], t);
  }
}

TEST(CalibrationImage, OneTraceHasTheDocumentedSizes) {
  ImpedanceCompensationData data = sampleData(1, 3);
  data.compDelay.clear();
  std::vector<uint8_t> image;
  writeCalibTraceBinary(data, image);
  ASSERT_EQ(image.size(), 928U);
  const Dump dump = decode(image);
  expectSame(field(dump, "length"), {928, 928}, "length");
  expectSame(field(dump, "word8"), {432}, "word8");
  const auto trace = dump.find("trace");
  ASSERT_NE(trace, dump.end());
  EXPECT_EQ(trace->second.back(), "440");
  expectSame(field(dump, "pointblock"), {608}, "pointblock");
}

TEST(CalibrationImage, TextsAreCutToTheirFieldAndPaddedWithZeros) {
  ImpedanceCompensationData data = sampleData(1, 2);
  data.device = "dev12345678";
  data.time = std::string(32, 'T');
  data.comment = "";
  std::vector<uint8_t> image;
  writeCalibTraceBinary(data, image);
  const Dump dump = decode(image);
  EXPECT_EQ(textField(dump, "device"), hexField("dev12345", 8));
  EXPECT_EQ(textField(dump, "time"), hexField(std::string(32, 'T'), 32));
  EXPECT_EQ(textField(dump, "comment"), std::string(64, '0'));
}

TEST(CalibrationImage, ShorterLimitListsLeaveZerosAfterTheImage) {
  ImpedanceCompensationData data = sampleData(2, 2);
  data.freqLimit4T.resize(3);
  data.freqLimit2T.resize(5);
  std::vector<uint8_t> image;
  writeCalibTraceBinary(data, image);
  const Dump dump = decode(image);  // the reader checks that the bytes after the image are zero
  const std::vector<double> length = field(dump, "length");
  ASSERT_EQ(length.size(), 2U);
  EXPECT_EQ(length[1] - length[0], 16.0 * (16 - 3 - 5));
  expectTraceDecoded(dump, data.traces[1], 1);
}

TEST(CalibrationImage, MoreThanSixteenLimitPairsStillDecode) {
  ImpedanceCompensationData data = sampleData(1, 2);
  data.freqLimit4T.resize(12, FreqLimit{1e-3, 5.0});
  data.freqLimit2T.resize(9, FreqLimit{2e-3, 6.0});
  std::vector<uint8_t> image;
  writeCalibTraceBinary(data, image);
  const Dump dump = decode(image);
  expectSame(field(dump, "freqlimit4t"), flat(data.freqLimit4T), "freqlimit4t");
  expectSame(field(dump, "freqlimit2t"), flat(data.freqLimit2T), "freqlimit2t");
  expectTraceDecoded(dump, data.traces[0], 0);
}

TEST(CalibrationImage, ShortDataListsReadAsPointsNotMeasured) {
  ImpedanceCompensationData data = sampleData(1, 3);
  data.traces[0].openData.resize(1);
  std::vector<uint8_t> image;
  writeCalibTraceBinary(data, image);
  const std::vector<double> open = field(decode(image), "open");
  ASSERT_EQ(open.size(), 6U);
  EXPECT_EQ(open[0], data.traces[0].openData[0].real());
  EXPECT_TRUE(std::isnan(open[2]) && std::isnan(open[5]));
}

TEST(CalibrationImage, NoTracesWritesNothing) {
  ImpedanceCompensationData data = sampleData(0, 3);
  std::vector<uint8_t> image;
  writeCalibTraceBinary(data, image);
  EXPECT_TRUE(image.empty());
}

}  // namespace
}  // namespace quvane::impedance::test
