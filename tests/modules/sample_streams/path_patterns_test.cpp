#include "quvane/module_sample_streams/path_patterns.hpp"

#include <gtest/gtest.h>

namespace quvane::sample_streams {
namespace {

struct PatternCase {
  const char* path;
  bool (*test)(const std::string&);
  bool expected;
};

TEST(DaqPathPatterns, MatchWholePathsWithoutRegardToCase) {
  const PatternCase cases[] = {
      {"/dev12/demods/3/sample", isDemodSamplePath, true},
      {"/DEV12/DEMODS/3/SAMPLE", isDemodSamplePath, true},
      {"/dev12/demods/3/sample.x", isDemodSamplePath, false},
      {"dev12/demods/3/sample", isDemodSamplePath, false},
      {"/dev12/demods/x/sample", isDemodSamplePath, false},
      {"/dev1/auxins/0/sample", isAuxInSamplePath, true},
      {"/dev1/auxins/0/sample/x", isAuxInSamplePath, false},
      {"/dev1/imps/1/sample", isImpedanceSamplePath, true},
      {"/dev1/demods/1/sample", isImpedanceSamplePath, false},
      {"/dev1/cnts/2/sample", isCounterSamplePath, true},
      {"/dev1/triggers/streams/0/sample", isTriggerStreamSamplePath, true},
      {"/dev1/triggers/0/sample", isTriggerStreamSamplePath, false},
      {"/dev1/pids/0/stream/error", isPidStreamPath, true},
      {"/dev1/pids/0/stream/shift", isPidStreamPath, true},
      {"/Dev1/PIDS/0/Stream/Value", isPidStreamPath, true},
      {"/dev1/pids/0/stream/other", isPidStreamPath, false},
      {"/dev1/boxcars/1/sample", isBoxcarSamplePath, true},
      {"/dev1/boxcars/1/samples", isBoxcarSamplePath, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.test(c.path), c.expected) << c.path;
  }
}

TEST(DaqPathPatterns, DemodulatorSearchFindsBasePathAndIndexAtTheEnd) {
  const auto found = findDemodSample("/dev12/demods/3/sample");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->basePath, "/dev12/demods/3/");
  EXPECT_EQ(found->index, 3u);

  // A search, not a whole match: anything may come first, nothing after "sample".
  const auto inner = findDemodSample("prefix/DEV2/DEMODS/17/SAMPLE");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->basePath, "/DEV2/DEMODS/17/");
  EXPECT_EQ(demodIndexFromPath("/dev2/demods/17/sample"), 17u);

  EXPECT_FALSE(demodIndexFromPath("/dev12/demods/3/sample.x"));
  EXPECT_FALSE(demodIndexFromPath("/dev12/demods/3/timeconstant"));
  // An index beyond 64 bits is no index rather than a wrapped one.
  EXPECT_FALSE(demodIndexFromPath("/dev1/demods/123456789012345678901234567890/sample"));
}

}  // namespace
}  // namespace quvane::sample_streams
