#include "quvane/nodes/sample_stream_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quvane {
namespace {

using S = SampleStream;

struct StreamPathCase {
  std::string path;
  SampleStream stream;
  /// The whole path is one of the stream.
  bool whole;
  /// The base path that a search finds at the end; nothing when it finds none.
  std::optional<std::string> base;
  /// The channel index found at the end.
  std::optional<uint64_t> index;
};

TEST(SampleStreamPaths, WholePathsAndChannelsAtTheEndIgnoringCase) {
  const StreamPathCase cases[] = {
      {"/dev12/demods/3/sample", S::kDemod, true, "/dev12/demods/3/", 3},
      {"/DEV12/DEMODS/3/SAMPLE", S::kDemod, true, "/DEV12/DEMODS/3/", 3},
      {"/dev1234/demods/12/sample", S::kDemod, true, "/dev1234/demods/12/", 12},
      {"/dev12/demods/3/sample.x", S::kDemod, false, std::nullopt, std::nullopt},
      {"/dev1/demods/0/sample/x", S::kDemod, false, std::nullopt, std::nullopt},
      {"/dev12/demods/3/timeconstant", S::kDemod, false, std::nullopt, std::nullopt},
      {"dev12/demods/3/sample", S::kDemod, false, std::nullopt, std::nullopt},
      {"/devx/demods/0/sample", S::kDemod, false, std::nullopt, std::nullopt},
      {"/dev12/demods/x/sample", S::kDemod, false, std::nullopt, std::nullopt},
      {"/dev12/demods//sample", S::kDemod, false, std::nullopt, std::nullopt},
      // A search, not a whole match: anything may come first, nothing after "sample".
      {"prefix/DEV2/DEMODS/17/SAMPLE", S::kDemod, false, "/DEV2/DEMODS/17/", 17},
      {"/dev1/demods/2/dev3/demods/4/sample", S::kDemod, false, "/dev3/demods/4/", 4},
      // The end is the end of the text, not of a line.
      {"/dev1/demods/0/sample\n", S::kDemod, false, std::nullopt, std::nullopt},
      {"/dev1/demods/0/sample\n/x", S::kDemod, false, std::nullopt, std::nullopt},
      // An index beyond 64 bits is no index rather than a wrapped one.
      {"/dev1/demods/123456789012345678901234567890/sample", S::kDemod, true,
       "/dev1/demods/123456789012345678901234567890/", std::nullopt},
      {"/dev1/demods/1/sample", S::kImpedance, false, std::nullopt, std::nullopt},
      {"/dev1/auxins/0/sample", S::kAuxIn, true, "/dev1/auxins/0/", 0},
      {"/dev1/auxins/0/sample/x", S::kAuxIn, false, std::nullopt, std::nullopt},
      {"/dev1/imps/1/sample", S::kImpedance, true, "/dev1/imps/1/", 1},
      {"/dev1/imps/1/sampl", S::kImpedance, false, std::nullopt, std::nullopt},
      {"/dev1/cnts/2/sample", S::kCounter, true, "/dev1/cnts/2/", 2},
      {"/dev1/triggers/streams/0/sample", S::kTriggerStream, true, "/dev1/triggers/streams/0/", 0},
      {"/dev1/triggers/0/sample", S::kTriggerStream, false, std::nullopt, std::nullopt},
      {"/dev1/pids/0/stream/error", S::kPidStream, true, "/dev1/pids/0/", 0},
      {"/dev1/pids/0/stream/shift", S::kPidStream, true, "/dev1/pids/0/", 0},
      {"/Dev1/PIDS/5/Stream/Value", S::kPidStream, true, "/Dev1/PIDS/5/", 5},
      {"/dev1/pids/0/stream/other", S::kPidStream, false, std::nullopt, std::nullopt},
      {"/dev1/boxcars/1/sample", S::kBoxcar, true, "/dev1/boxcars/1/", 1},
      {"/DEV1/BOXCARS/0/SAMPLE", S::kBoxcar, true, "/DEV1/BOXCARS/0/", 0},
      {"/dev1/boxcars/1/samples", S::kBoxcar, false, std::nullopt, std::nullopt},
  };
  for (const StreamPathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isSampleStreamPath(c.stream, c.path), c.whole);
    const auto whole = sampleChannelOf(c.stream, c.path);
    ASSERT_EQ(whole.has_value(), c.whole);
    const auto found = findSampleChannel(c.stream, c.path);
    ASSERT_EQ(found.has_value(), c.base.has_value());
    if (whole) {
      EXPECT_EQ(whole->basePath, *c.base);
    }
    if (found) {
      EXPECT_EQ(found->basePath, *c.base);
      // The number is the base path's last element.
      const std::string& base = found->basePath;
      EXPECT_EQ(base.substr(base.rfind('/', base.size() - 2)), "/" + found->number + "/");
    }
    EXPECT_EQ(sampleChannelIndex(c.stream, c.path), c.index);
    const bool equisampled = c.stream == S::kPidStream || c.stream == S::kBoxcar;
    EXPECT_EQ(isEquisampledStreamPath(c.path), c.whole && equisampled);
  }
}

}  // namespace
}  // namespace quvane
