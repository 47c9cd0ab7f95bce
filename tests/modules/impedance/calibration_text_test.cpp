// The text form: the writer's fixed layout, python3 -m json.tool accepting it (run by
// /usr/bin/python3; a missing interpreter fails the test), read-back equality and the reader's
// tolerance rules.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include <boost/property_tree/exceptions.hpp>

#include "impedance_test_data.hpp"
#include "quvane/module_impedance/calibration_text.hpp"
#include "quvane/test/command_output.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::impedance::test {
namespace {

using quvane::test::commandOutput;
using quvane::test::LogCapture;
using quvane::test::messageOf;
using quvane::test::TempDir;

std::string written(const ImpedanceCompensationData& data) {
  std::string text;
  writeCalibTraceJSON(data, text);
  return text;
}

ImpedanceCompensationData read(const std::string& text, const std::string& device = "dev1234") {
  ImpedanceCompensationData data;
  parseCalibTraceJSON(data, text, device);
  return data;
}

void expectListsEqual(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(b[i].real())) {
      EXPECT_TRUE(std::isnan(a[i].real()) && std::isnan(a[i].imag())) << i;
    } else {
      EXPECT_EQ(a[i], b[i]) << i;
    }
  }
}

void expectSameRecord(const ImpedanceCompensationData& got, const ImpedanceCompensationData& want) {
  EXPECT_EQ(got.version, want.version);
  EXPECT_EQ(got.device, want.device);
  EXPECT_EQ(got.time, want.time);
  EXPECT_EQ(got.comment, want.comment);
  EXPECT_EQ(got.preamp, want.preamp);
  EXPECT_EQ(got.lastInternalCalib, want.lastInternalCalib);
  EXPECT_EQ(got.mode, want.mode);
  EXPECT_EQ(got.start, want.start);
  EXPECT_EQ(got.stop, want.stop);
  EXPECT_EQ(got.points, want.points);
  EXPECT_EQ(got.compDelay, want.compDelay);
  EXPECT_EQ(got.freqLimit4T, want.freqLimit4T);
  EXPECT_EQ(got.freqLimit2T, want.freqLimit2T);
  EXPECT_EQ(got.currentInput, want.currentInput);
  EXPECT_EQ(got.voltageInput, want.voltageInput);
  ASSERT_EQ(got.traces.size(), want.traces.size());
  for (size_t t = 0; t < want.traces.size(); ++t) {
    SCOPED_TRACE(t);
    const CalibTrace& a = got.traces[t];
    const CalibTrace& b = want.traces[t];
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.voltageChannel, b.voltageChannel);
    EXPECT_EQ(a.currentChannel, b.currentChannel);
    EXPECT_EQ(a.outputChannel, b.outputChannel);
    EXPECT_EQ(a.voltageRanges, b.voltageRanges);
    EXPECT_EQ(a.currentRanges, b.currentRanges);
    EXPECT_EQ(a.extVoltageGain, b.extVoltageGain);
    EXPECT_EQ(a.extCurrentGain, b.extCurrentGain);
    EXPECT_EQ(a.voltageOffset, b.voltageOffset);
    EXPECT_EQ(a.currentOffset, b.currentOffset);
    EXPECT_EQ(a.shortRL, b.shortRL);
    EXPECT_EQ(a.openRC, b.openRC);
    EXPECT_EQ(a.loadRC, b.loadRC);
    EXPECT_EQ(a.short2TRL, b.short2TRL);
    EXPECT_EQ(a.open2TRC, b.open2TRC);
    EXPECT_EQ(a.load2TRC, b.load2TRC);
    EXPECT_EQ(a.frequency, b.frequency);
    expectListsEqual(a.shortData, b.shortData);
    expectListsEqual(a.openData, b.openData);
    expectListsEqual(a.loadData, b.loadData);
    expectListsEqual(a.commonMode, b.commonMode);
    expectListsEqual(a.short2Pt, b.short2Pt);
    expectListsEqual(a.load2Pt, b.load2Pt);
    EXPECT_FALSE(a.interpolators[2].cubic().empty()) << "the reader computes the interpolators";
  }
}

TEST(CalibrationText, NoTracesIsTheEightLineText) {
  LogCapture log;
  const std::string text = written(sampleData(0, 3));
  EXPECT_EQ(text, "{\n  \"HEADER\":\n  {\n  },\n  \"TRACES\":\n  [\n  ]\n}\n");
  ImpedanceCompensationData data = sampleData(2, 3);
  parseCalibTraceJSON(data, text, "x");
  expectSameRecord(data, [] {
    ImpedanceCompensationData d;
    setDefaultFreqLimits(d);
    return d;
  }());
}

TEST(CalibrationText, LayoutOfOneTrace) {
  ImpedanceCompensationData data;
  data.mode = ImpedanceCalibrationMode::ShortOpen;
  data.points = 2;
  data.compDelay = {1, 2, 3};
  data.freqLimit4T = {{0.01, 1e7}, {0.001, 1e6}};
  data.freqLimit2T = {};
  CalibTrace trace("x", 2);
  trace.voltageRanges = {3.0F};
  trace.currentRanges = {1e-5F, 0.0001F};
  trace.frequency = {1000, 1.23456789e8};
  trace.loadData = {{100, 0.5}, {100, 0.25}};
  trace.shortData = {{std::nan(""), 0}, {1, 1}};
  trace.load2Pt = {{1e-5, -0.0001}, {12345678.9, 1}};
  data.traces.push_back(trace);
  const std::string expected =
      "{\n"
      "  \"HEADER\":\n"
      "  {\n"
      "    \"MODE\": \"SO\",\n"
      "    \"VERSION\": 1,\n"
      "    \"TIME\": \"\",\n"
      "    \"DEVICE\": \"\",\n"
      "    \"COMMENT\": \"\",\n"
      "    \"PREAMP\": \"\",\n"
      "    \"LASTINTERNALCALIB\": \"\",\n"
      "    \"START\": 1000,\n"
      "    \"STOP\": 10000,\n"
      "    \"POINTS\": 2,\n"
      "    \"COMPDELAY\": [1 ,2 ,3],\n"
      "    \"FREQLIMIT4T\": [[0.01, 10000000], [0.001, 1000000]],\n"
      "    \"FREQLIMIT2T\": [],\n"
      "    \"CURRENTINPUT\": \"CURRENTINPUT1\",\n"
      "    \"VOLTAGEINPUT\": \"VOLTAGEINPUT1\"\n"
      "  },\n"
      "  \"TRACES\":\n"
      "  [\n"
      "    {\n"
      "      \"CONDITION\":\n"
      "      {\n"
      "        \"FLAGS\": 0,\n"
      "        \"VOLTAGECHANNEL\": 0,\n"
      "        \"VOLTAGERANGES\": [3],\n"
      "        \"CURRENTCHANNEL\": 0,\n"
      // Ranges are floats: 8 digits of the float nearest to 1e-5 and 1e-4.
      "        \"CURRENTRANGES\": [9.9999997e-06 ,9.9999997e-05],\n"
      "        \"OUTPUTCHANNEL\": 0,\n"
      "        \"EXTVOLTAGEGAIN\": 1,\n"
      "        \"EXTCURRENTGAIN\": 1,\n"
      "        \"VOLTAGEOFFSET\": 0,\n"
      "        \"CURRENTOFFSET\": 0,\n"
      "        \"SHORTRL\": [0, 0],\n"
      "        \"OPENRC\": [0, 0],\n"
      "        \"LOADRC\": [0, 0],\n"
      "        \"SHORT2TRL\": [0, 0],\n"
      "        \"OPEN2TRC\": [0, 0],\n"
      "        \"LOAD2TRC\": [0, 0]\n"
      "      },\n"
      "      \"TRACE\":\n"
      "      {\n"
      "        \"FREQUENCY\": [1000 ,1.2345679e+08],\n"
      "        \"LOAD\": [[100, 0.5] ,[100, 0.25]],\n"
      "        \"LOAD2PT\": [[1e-05, -0.0001] ,[12345679, 1]]\n"
      "      }\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(written(data), expected);
}

TEST(CalibrationText, JsonToolAcceptsItAndItReadsBackEqual) {
  LogCapture log;
  ImpedanceCompensationData data = sampleData(3, 4);
  data.traces[1].openData[2] = {std::nan(""), 1.0};  // incomplete: not written, read back as NaN
  data.traces[2].commonMode.assign(4, {std::nan(""), std::nan("")});
  const std::string text = written(data);

  TempDir dir;
  const std::string file = (dir.path() / "calib.json").string();
  std::ofstream(file) << text;
  const auto tool = commandOutput("/usr/bin/python3 -m json.tool " + file + " 2>&1");
  EXPECT_EQ(tool.status, 0) << tool.output;
  EXPECT_NE(tool.output.find("\"FREQLIMIT2T\""), std::string::npos);

  ImpedanceCompensationData expected = data;
  expected.traces[1].openData.assign(4, {std::nan(""), std::nan("")});
  expectSameRecord(read(text), expected);
  EXPECT_EQ(written(read(text)), text) << "a read-back text writes the same bytes";
}

TEST(CalibrationText, ThreeLoadsUseLoadNames) {
  ImpedanceCompensationData data = sampleData(1, 2);
  data.mode = ImpedanceCalibrationMode::ThreeLoads;
  const std::string text = written(data);
  for (const char* key : {"\"LOAD0\"", "\"LOAD1\"", "\"LOAD2\""}) {
    EXPECT_NE(text.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(text.find("\"SHORT\""), std::string::npos);
  expectSameRecord(read(text), data);
}

TEST(CalibrationText, WriterRefusesWithoutTextForm) {
  ImpedanceCompensationData data = sampleData(1, 2);
  std::string out = "kept";
  data.mode = static_cast<ImpedanceCalibrationMode>(9);
  EXPECT_EQ(messageOf([&] { writeCalibTraceJSON(data, out); }), "Unknown compensation mode.");
  data.mode = ImpedanceCalibrationMode::Load;
  data.voltageInput = 3;
  EXPECT_EQ(messageOf([&] { writeCalibTraceJSON(data, out); }), "Invalid number for impedance input.");
  EXPECT_EQ(out, "kept");
}

const char* const kMinimalTrace = R"({"condition": {"voltageranges": 3, "currentranges": [0.01]},
                                      "trace": {"frequency": [1, 2, 3]}})";

TEST(CalibrationText, ReaderTolerance) {
  LogCapture log;
  {
    // Keys in any case; a single range number; a number given as a string.
    const ImpedanceCompensationData d = read(std::string(R"({"header": {"version": "5", "mode": "sol"}, "traces": [)") +
                                             kMinimalTrace + "]}");
    EXPECT_EQ(d.version, 5U);
    EXPECT_EQ(d.mode, ImpedanceCalibrationMode::ShortOpenLoad);
    ASSERT_EQ(d.traces.size(), 1U);
    EXPECT_EQ(d.traces[0].voltageRanges, std::vector<float>{3.0F});
    EXPECT_EQ(d.traces[0].frequency, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(d.traces[0].loadData.size(), 3U);
  }
  const std::pair<const char*, ImpedanceCalibrationMode> modes[] = {
      {"XYZ", ImpedanceCalibrationMode::None}, {"internal", ImpedanceCalibrationMode::Internal},
      {"lll", ImpedanceCalibrationMode::ThreeLoads}, {"Ol", ImpedanceCalibrationMode::OpenLoad}};
  for (const auto& [text, mode] : modes) {
    EXPECT_EQ(read(std::string(R"({"HEADER": {"MODE": ")") + text + "\"}}").mode, mode) << text;
  }
  {
    // Five pairs in one list: both lists get the defaults.
    const ImpedanceCompensationData d = read(
        R"({"HEADER": {"FREQLIMIT4T": [[1,2],[1,2],[1,2],[1,2],[1,2]],
            "FREQLIMIT2T": [[1,2],[1,2],[1,2],[1,2],[1,2],[1,2],[1,2],[1,2]]}})");
    EXPECT_EQ(d.freqLimit4T, defaultFreqLimits4T());
    EXPECT_EQ(d.freqLimit2T, defaultFreqLimits2T());
  }
  {
    // Only some two-terminal pairs: all three come from the four-terminal ones.
    const ImpedanceCompensationData d = read(
        R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [1], "SHORTRL": [1, 2], "OPENRC": [3, 4],
            "LOADRC": [5, 6], "SHORT2TRL": [7, 8]}, "TRACE": {"FREQUENCY": [1]}}]})");
    ASSERT_EQ(d.traces.size(), 1U);
    EXPECT_EQ(d.traces[0].short2TRL, (ReferencePair{1, 2}));
    EXPECT_EQ(d.traces[0].open2TRC, (ReferencePair{3, 4}));
    EXPECT_EQ(d.traces[0].load2TRC, (ReferencePair{5, 6}));
  }
  {
    // Lists append across repeated keys; data lists of other lengths become NaN lists; ill-shaped
    // elements read as NaN.
    log.clear();
    const ImpedanceCompensationData d = read(
        R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [1], "SHORTRL": [1, 2, 3]},
            "TRACE": {"FREQUENCY": [1], "FREQUENCY": [2], "LOAD": [[1, 2], [3]], "OPEN": [[1, 2], [3, 4], [5, 6]],
                      "SHORT": [[1, 2]]}}]})");
    ASSERT_EQ(d.traces.size(), 1U);
    const CalibTrace& t = d.traces[0];
    EXPECT_EQ(t.frequency, (std::vector<double>{1, 2}));
    EXPECT_EQ(t.loadData[0], Complex(1, 2));
    EXPECT_TRUE(std::isnan(t.loadData[1].real()) && std::isnan(t.loadData[1].imag()));
    EXPECT_TRUE(std::isnan(t.openData[0].real()));
    EXPECT_TRUE(std::isnan(t.shortData[1].real()));
    EXPECT_TRUE(std::isnan(t.shortRL.first) && std::isnan(t.shortRL.second));
    EXPECT_TRUE(log.hasLine("error", "Illegal impedance value in JSON."));
    EXPECT_TRUE(log.hasLine("error", "Illegal data pair in JSON."));
  }
  {
    // Unusable traces are dropped.
    log.clear();
    const ImpedanceCompensationData d =
        read(R"({"TRACES": [{"CONDITION": {"VOLTAGERANGES": [1]}, "TRACE": {"FREQUENCY": [1]}},
                            {"CONDITION": {"VOLTAGERANGES": [1], "CURRENTRANGES": [1]}}]})");
    EXPECT_TRUE(d.traces.empty());
    EXPECT_TRUE(log.hasLine("status", "Calib trace is invalid as some data is missing."));
  }
  {
    // Texts come back XML-escaped.
    const ImpedanceCompensationData d = read(R"({"HEADER": {"COMMENT": "a<b & c>d"}})");
    EXPECT_EQ(d.comment, "a&lt;b &amp; c&gt;d");
  }
}

TEST(CalibrationText, ReaderFailures) {
  LogCapture log;
  ImpedanceCompensationData data = sampleData(2, 2);
  parseCalibTraceJSON(data, "", "dev");
  EXPECT_EQ(data.traces.size(), 2U);
  parseCalibTraceJSON(data, "{\"HEADER\": {\"START\": nan}}", "dev");
  EXPECT_EQ(data.traces.size(), 2U) << "a syntax error changes nothing";
  EXPECT_TRUE(log.contains("[error]"));

  // Deep nesting is refused before the recursive reader sees it: 16 levels are read, 17 are not.
  const auto nested = [](std::size_t levels) {
    return R"({"HEADER": {"COMMENT": "deep"}, "X": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  data = sampleData(2, 2);
  parseCalibTraceJSON(data, nested(16), "dev");
  EXPECT_EQ(data.comment, "deep");
  for (const std::size_t levels : {std::size_t{17}, std::size_t{100000}}) {
    data = sampleData(2, 2);
    parseCalibTraceJSON(data, nested(levels), "dev");
    EXPECT_EQ(data.comment, "fixture A") << levels;
  }
  EXPECT_TRUE(log.contains("[error] Compensation data nests more than 16 levels deep; it is not read."));

  // A conversion error propagates; traces read before it stay, the header before it stays.
  data = sampleData(2, 2);
  std::string text = std::string(R"({"TRACES": [)") + kMinimalTrace + R"(], "HEADER": {"COMMENT": "new", "POINTS": "x"}})";
  EXPECT_THROW(parseCalibTraceJSON(data, text, "dev"), boost::property_tree::ptree_bad_data);
  EXPECT_EQ(data.traces.size(), 1U);
  EXPECT_EQ(data.comment, "fixture A");

  EXPECT_EQ(messageOf([&] { read(R"({"HEADER": {"CURRENTINPUT": "AUXIN3"}})"); }), "Invalid input type for current input.");
  EXPECT_EQ(messageOf([&] { read(R"({"HEADER": {"VOLTAGEINPUT": "CURRENTINPUT1"}})"); }),
            "Invalid input type for voltage input.");
  EXPECT_EQ(read(R"({"HEADER": {"CURRENTINPUT": "auxin2", "VOLTAGEINPUT": "AuxIn1"}})").currentInput, kAuxInput2);

  // Internal calibration is bound to its device; the check needs MODE before DEVICE.
  log.clear();
  EXPECT_EQ(messageOf([&] { read(R"({"HEADER": {"MODE": "INTERNAL", "DEVICE": "dev99"}})", "dev9"); }),
            "Internal calibration cannot be transferred between devices.");
  EXPECT_TRUE(log.hasLine("status", "Found device: dev99"));
  EXPECT_EQ(read(R"({"HEADER": {"MODE": "INTERNAL", "DEVICE": "DEV9"}})", "dev9").device, "DEV9");
  EXPECT_EQ(read(R"({"HEADER": {"DEVICE": "dev99", "MODE": "INTERNAL"}})", "dev9").device, "dev99");
  EXPECT_EQ(read(R"({"HEADER": {"MODE": "SOL", "DEVICE": "dev99"}})", "dev9").device, "dev99");
}

}  // namespace
}  // namespace quvane::impedance::test
