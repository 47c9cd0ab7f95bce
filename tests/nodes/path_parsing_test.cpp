#include "quvane/nodes/path_parsing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <cctype>
#include <deque>
#include <string>
#include <string_view>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

struct SignalPathCase {
  const char* name;
  std::string text;
  std::string path;
  std::string signal;
  std::string signalText;
  std::deque<std::string> operations;
};

void PrintTo(const SignalPathCase& c, std::ostream* os) { *os << c.name; }

class PathSignalPairTest : public ::testing::TestWithParam<SignalPathCase> {};

TEST_P(PathSignalPairTest, SplitsPathSignalAndOperations) {
  const SignalPathCase& c = GetParam();
  const PathSignalPair pair(c.text);
  EXPECT_EQ(pair.path, c.path);
  EXPECT_EQ(pair.signal, c.signal);
  EXPECT_EQ(pair.signalText, c.signalText);
  EXPECT_EQ(pair.operations, c.operations);
  EXPECT_EQ(pair.moduleTexts[0], "");
  EXPECT_EQ(pair.moduleTexts[1], "");
  EXPECT_EQ(pair.moduleNumbers, (std::array<int64_t, 3>{1, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PathSignalPairTest,
    ::testing::Values(
        SignalPathCase{"signal_and_operations",
                       "/dev12/demods/0/sample.r.avg.fft",
                       "/dev12/demods/0/sample",
                       "r",
                       "r.avg.fft",
                       {"avg", "fft"}},
        SignalPathCase{
            "operation_only", "/dev12/demods/0/sample.avg", "/dev12/demods/0/sample", "", "avg", {"avg"}},
        SignalPathCase{"local_path_takes_any_signal", "/local/x.avg", "/local/x", "avg", "avg", {}},
        SignalPathCase{"local_in_upper_case", "/LOCAL/x.fft.avg", "/LOCAL/x", "fft", "fft.avg", {"avg"}},
        SignalPathCase{"short_path_is_not_local", "/loc.avg", "/loc", "", "avg", {"avg"}},
        SignalPathCase{"double_dot", "/dev12/demods/0/sample..x", "/dev12/demods/0/sample", "x", "x", {}},
        SignalPathCase{"no_dot", "/dev12/demods/0/sample", "/dev12/demods/0/sample", "", "", {}},
        SignalPathCase{"every_operation_word",
                       "/a.std.pwr.replace.sd.comp",
                       "/a",
                       "",
                       "std.pwr.replace.sd.comp",
                       {"std", "pwr", "replace", "sd", "comp"}},
        SignalPathCase{"operation_after_signal_kept", "/a.x.y", "/a", "x", "x.y", {"y"}},
        SignalPathCase{"empty_text", "", "", "", "", {}}),
    [](const ::testing::TestParamInfo<SignalPathCase>& info) { return std::string(info.param.name); });

TEST(PathSignalPair, PathGivenSeparately) {
  const PathSignalPair pair("/dev12/demods/0/sample", "x.avg");
  EXPECT_EQ(pair.path, "/dev12/demods/0/sample");
  EXPECT_EQ(pair.signal, "x");
  EXPECT_EQ(pair.signalText, "x.avg");
  EXPECT_EQ(pair.operations, std::deque<std::string>{"avg"});
}

TEST(PathSignalPair, TextForm) {
  EXPECT_EQ(PathSignalPair("/dev1/demods/0/sample.x.avg").toString(), "/dev1/demods/0/sample.x");
  EXPECT_EQ(PathSignalPair("/dev1/demods/0/sample.avg").toString(), "/dev1/demods/0/sample");
}

TEST(ExtractIndexFromPathLevel, ReadsTheNumberAtTheLevel) {
  EXPECT_EQ(extractIndexFromPathLevel("/dev12/demods/0/sample", 2), 0U);
  EXPECT_EQ(extractIndexFromPathLevel("//dev12//demods/17/", 2), 17U);
  EXPECT_EQ(extractIndexFromPathLevel("/a/18446744073709551615", 1), 18446744073709551615ULL);
}

TEST(ExtractIndexFromPathLevel, Failures) {
  EXPECT_THAT(
      [] { extractIndexFromPathLevel("/dev12/demods/0/sample", 4); },
      ::testing::ThrowsMessage<QVAPIException>("Index not found at level 4 in path /dev12/demods/0/sample"));
  EXPECT_THAT([] { extractIndexFromPathLevel("/dev12/demods/0/sample", 0); },
              ::testing::ThrowsMessage<QVAPIException>(
                  "Invalid index string at level 0 in path /dev12/demods/0/sample"));
  EXPECT_THROW(extractIndexFromPathLevel("/a/-1", 1), QVAPIException);
  EXPECT_THROW(extractIndexFromPathLevel("/a/18446744073709551616", 1), boost::bad_lexical_cast);
}

struct DeviceCase {
  const char* path;
  const char* device;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class ExtractDeviceTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(ExtractDeviceTest, FindsTheDevicePart) {
  EXPECT_EQ(extractDeviceFromPath(GetParam().path), GetParam().device);
  // The same part as received, before lower-casing.
  const std::string_view segment = deviceSegmentOfPath(GetParam().path);
  std::string lowered(segment);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lowered, GetParam().device);
  if (!segment.empty()) {
    EXPECT_NE(std::string_view(GetParam().path).find(segment), std::string_view::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ExtractDeviceTest,
                         ::testing::Values(DeviceCase{"/DEV12/demods/0/sample", "dev12"},
                                           DeviceCase{"/device/x", ""}, DeviceCase{"/dev/x", ""},
                                           DeviceCase{"dev8", "dev8"}, DeviceCase{"/qv/dev3x/y", "dev3x"},
                                           DeviceCase{"/qv/devx/dEv9a", "dev9a"}, DeviceCase{"", ""},
                                           DeviceCase{"//dev4//demods/0", "dev4"}, DeviceCase{"/dev", ""},
                                           DeviceCase{"/x/DeV7", "dev7"}, DeviceCase{"///", ""}));

}  // namespace
}  // namespace quvane
