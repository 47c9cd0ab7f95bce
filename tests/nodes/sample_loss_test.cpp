#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quvane/test/container_test_support.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/missing_sample_handler.hpp"
#include "quvane/nodes/node_data.hpp"
#include "quvane/nodes/sample_loss_detector.hpp"

namespace quvane {
namespace {

using Timestamps = std::vector<uint64_t>;

ContinuousTime detecting(bool fill = false) {
  ContinuousTime record;
  record.detect_loss = true;
  record.fill_holes = fill;
  return record;
}

TEST(SampleLossDetector, FirstBatchLearnsTheStep) {
  SampleLossDetector detector;
  ContinuousTime record = detecting();
  EXPECT_TRUE(detector.detect(Timestamps{100, 200, 300}, record).empty());
  EXPECT_EQ(record.min_delta, 100u);
  EXPECT_FALSE(record.pending_mismatch || record.data_loss || record.block_loss || record.rate_change);
  EXPECT_EQ(detector.previous(), 300u);
}

TEST(SampleLossDetector, GapAtTheBoundaryResolvedByAnEvenBatch) {
  SampleLossDetector detector;
  ContinuousTime record = detecting();
  detector.detect(Timestamps{100, 200, 300}, record);
  detector.detect(Timestamps{500, 600}, record);
  EXPECT_TRUE(record.data_loss);
  EXPECT_TRUE(record.block_loss);
  EXPECT_FALSE(record.pending_mismatch);
  EXPECT_FALSE(record.rate_change);
}

TEST(SampleLossDetector, GapHeldBackUntilTheNextStep) {
  SampleLossDetector detector;
  ContinuousTime record = detecting();
  detector.detect(Timestamps{100, 200, 300}, record);
  detector.detect(Timestamps{500}, record);
  EXPECT_TRUE(record.pending_mismatch);
  EXPECT_FALSE(record.data_loss);
  detector.detect(Timestamps{600, 700}, record);
  EXPECT_FALSE(record.pending_mismatch);
  EXPECT_TRUE(record.data_loss);
  EXPECT_TRUE(record.block_loss);
}

TEST(SampleLossDetector, TwoOddStepsAreARateChange) {
  SampleLossDetector detector;
  ContinuousTime record = detecting();
  detector.detect(Timestamps{100, 200, 300}, record);
  detector.detect(Timestamps{450, 600, 750}, record);
  EXPECT_TRUE(record.rate_change);
  EXPECT_EQ(record.min_delta, 150u);
  EXPECT_FALSE(record.pending_mismatch);
  EXPECT_FALSE(record.data_loss);
}

struct ToleranceCase {
  Timestamps second;
  bool pending;
};

class StepTolerance : public ::testing::TestWithParam<ToleranceCase> {};

// After 100, 200, 300 (step 100): the boundary tolerates 15 ticks, the inside 16.
TEST_P(StepTolerance, Nominal) {
  SampleLossDetector detector;
  ContinuousTime record = detecting();
  detector.detect(Timestamps{100, 200, 300}, record);
  detector.detect(GetParam().second, record);
  EXPECT_EQ(record.pending_mismatch, GetParam().pending);
}

INSTANTIATE_TEST_SUITE_P(SampleLossDetector, StepTolerance,
                         ::testing::Values(ToleranceCase{{415}, false}, ToleranceCase{{385}, false},
                                           ToleranceCase{{416}, true}, ToleranceCase{{384}, true},
                                           ToleranceCase{{400, 516}, false}, ToleranceCase{{400, 484}, false},
                                           ToleranceCase{{400, 517}, true}, ToleranceCase{{400, 483}, true}));

TEST(SampleLossDetector, FillsAWholeGap) {
  SampleLossDetector detector;
  ContinuousTime record = detecting(true);
  detector.detect(Timestamps{100, 200, 300}, record);
  EXPECT_EQ(detector.detect(Timestamps{600, 700}, record), (Timestamps{400, 500}));
}

TEST(SampleLossDetector, BadGapRaisesWithWhatWasFilled) {
  SampleLossDetector detector;
  ContinuousTime record = detecting(true);
  detector.detect(Timestamps{100, 200, 300}, record);
  try {
    // 300 -> 600 is a loss of two samples, 700 -> 750 is half a step.
    detector.detect(Timestamps{600, 700, 750}, record);
    FAIL();
  } catch (const detail::InvalidTimeDeltaException& e) {
    EXPECT_EQ(e.getTimestamps(), (Timestamps{400, 500}));
    EXPECT_EQ(e.getIndex(), 2u);
    EXPECT_STREQ(e.what(), "QVException");
    EXPECT_EQ(e.code(), 0x8000);
  }
  EXPECT_TRUE(record.data_loss);
  EXPECT_TRUE(record.invalid_delta);
  EXPECT_EQ(detector.previous(), 300u);  // unchanged by the failed batch
}

TEST(FillMissingTimestamps, Rules) {
  ContinuousTime record;
  record.min_delta = 100;
  Timestamps out;
  fillMissingTimestamps(600, 300, record, out, 0);
  EXPECT_EQ(out, (Timestamps{400, 500}));
  out.clear();
  fillMissingTimestamps(400, 300, record, out, 0);
  EXPECT_TRUE(out.empty());
  fillMissingTimestamps(300 + 2'000'000 * 100, 300, record, out, 0);
  ASSERT_EQ(out.size(), 9999u);
  EXPECT_EQ(out.front(), 400u);
  EXPECT_EQ(out.back(), 300u + 9999u * 100u);
  EXPECT_THROW(fillMissingTimestamps(650, 300, record, out, 3), detail::InvalidTimeDeltaException);
  EXPECT_TRUE(record.invalid_delta);
}

TEST(FillMissingTimestamps, ManyWideGapsInOneBatchAreFilledOnlyUpToTheBatchBudget) {
  ContinuousTime record;
  record.min_delta = 1;
  Timestamps out;
  uint64_t previous = 0;
  for (int gap = 0; gap < 200; ++gap) {  // 200 gaps of 9999 holes would be ~2M samples
    const uint64_t next = previous + 1'000'000;
    fillMissingTimestamps(next, previous, record, out, 0);
    previous = next;
  }
  EXPECT_EQ(out.size(), kMaxFilledPerBatch);
}

TEST(SampleLossDetector, RateChangeRefusesFilling) {
  SampleLossDetector detector;
  ContinuousTime record = detecting(true);
  record.min_delta = 100;
  record.rate_change = true;
  record.data_loss = true;
  detector.detect(Timestamps{100, 200}, record);
  EXPECT_TRUE(detector.detect(Timestamps{500, 600}, record).empty());
  EXPECT_TRUE(record.invalid_delta);
}

TEST(SampleLossDetector, BackwardsTimestampOnlyWarns) {
  test::LogCapture log;
  SampleLossDetector detector;
  ContinuousTime record = detecting();
  detector.detect(Timestamps{0x100, 0x200}, record);
  detector.detect(Timestamps{0x150, 0x250}, record);
  EXPECT_NE(log.text().find("Illegal timestamp 0x0000000000000150 < 0x0000000000000200 (last) detected."),
            std::string::npos);
  EXPECT_EQ(record.min_delta, 0x100u);
  EXPECT_FALSE(record.pending_mismatch);
  EXPECT_EQ(detector.previous(), 0x250u);
}

TEST(SampleLossDetector, WithoutSwitchesOnlyRemembers) {
  SampleLossDetector detector;
  ContinuousTime record;
  EXPECT_TRUE(detector.detect(Timestamps{100, 300, 350}, record).empty());
  EXPECT_EQ(record, ContinuousTime{});
  EXPECT_EQ(detector.previous(), 350u);
  EXPECT_TRUE(detector.detect(Timestamps{}, record).empty());
  EXPECT_EQ(detector.previous(), 350u);
}

TEST(SampleLossDetector, VectorRecords) {
  SampleLossDetector detector;
  ContinuousTime record = detecting();
  detector.detectVector(1000, 10, 5, record);
  detector.detectVector(1050, 10, 5, record);
  EXPECT_FALSE(record.data_loss);
  EXPECT_EQ(record.min_delta, 10u);
  detector.detectVector(1060, 10, 5, record);  // expected 1100
  EXPECT_TRUE(record.data_loss);
  EXPECT_TRUE(record.block_loss);
  detector.detectVector(2000, 20, 0, record);  // no samples: nothing
  EXPECT_EQ(detector.previous(), 1110u);
  detector.detectVector(1110, 20, 5, record);
  EXPECT_TRUE(record.rate_change);
  EXPECT_EQ(record.min_delta, 20u);
}

std::unique_ptr<NodeData> demodSamples(const std::string& path, const Timestamps& timestamps) {
  std::vector<CoreDemodSample> samples(timestamps.size());
  for (size_t i = 0; i < timestamps.size(); ++i) {
    samples[i].timestamp = timestamps[i];
  }
  return std::make_unique<detail::NodeDataHolder<CoreDemodSample>>(path, std::move(samples));
}

TEST(MissingSampleHandler, SetsSwitchesFromFlagsAndTracksPerPath) {
  detail::MissingSampleHandler handler;
  auto first = demodSamples("/dev1/demods/0/sample", {100, 200, 300});
  const ContinuousTime* record = handler.process(*first, kPollFlagDetectLoss);
  EXPECT_TRUE(record->detect_loss);
  EXPECT_FALSE(record->throw_on_loss);
  EXPECT_EQ(record->min_delta, 100u);
  EXPECT_EQ(record->last_timestamp, 300u);
  auto other = demodSamples("/dev1/demods/1/sample", {5, 10});
  EXPECT_EQ(handler.process(*other, 0)->min_delta, 0u);
  EXPECT_EQ(handler.size(), 2u);
  auto gap = demodSamples("/dev1/demods/0/sample", {600, 700});
  record = handler.process(*gap, kPollFlagDetectLoss);
  EXPECT_TRUE(record->data_loss);
  handler.erasePaths({"/dev1/demods/0/sample"});
  EXPECT_EQ(handler.size(), 1u);
  handler.clear();
  EXPECT_EQ(handler.size(), 0u);
}

// A loss belongs to the value it was found in: one gap must not flag, or raise on, every later value.
TEST(MissingSampleHandler, RaisesForTheValueWithTheLossAndNotForLaterOnes) {
  detail::MissingSampleHandler handler;
  const std::string path = "/dev1/demods/0/sample";
  constexpr uint32_t flags = kPollFlagDetectLoss | kPollFlagThrowOnLoss;
  EXPECT_FALSE(handler.process(*demodSamples(path, {100, 200, 300}), flags)->data_loss);
  try {
    handler.process(*demodSamples(path, {600, 700}), flags);
    FAIL() << "the gap from 300 to 600 was not raised";
  } catch (const ApiSampleLossException& e) {
    EXPECT_NE(std::string(e.what()).find("Sample loss in '/dev1/demods/0/sample' detected."), std::string::npos);
  }
  for (const Timestamps& next : {Timestamps{800, 900}, Timestamps{1000}}) {
    const ContinuousTime* record = handler.process(*demodSamples(path, next), flags);
    EXPECT_FALSE(record->data_loss);
    EXPECT_FALSE(record->block_loss);
    EXPECT_EQ(record->min_delta, 100u);
  }
  // An odd step at the end of one value is decided by the next, which then carries the loss.
  EXPECT_FALSE(handler.update(*demodSamples(path, {1100, 1150}), kPollFlagDetectLoss).data_loss);
  EXPECT_TRUE(handler.update(*demodSamples(path, {1250}), kPollFlagDetectLoss).data_loss);
  EXPECT_FALSE(handler.update(*demodSamples(path, {1350}), kPollFlagDetectLoss).data_loss);
}

TEST(MissingSampleHandler, RefusesFillingDecodedSamples) {
  test::LogCapture log;
  detail::MissingSampleHandler handler;
  const ContinuousTime* record =
      handler.process(*demodSamples("/dev1/demods/0/sample", {100, 200}), kPollFlagFillHoles);
  EXPECT_FALSE(record->fill_holes);
  handler.process(*demodSamples("/dev1/demods/0/sample", {300}), kPollFlagFillHoles);
  const std::string warning =
      "'fill' poll flag for potentially missing sample data ignored: the feature is not supported for this device";
  const std::string text = log.text();
  size_t found = 0;
  for (size_t at = text.find(warning); at != std::string::npos; at = text.find(warning, at + 1)) {
    ++found;
  }
  EXPECT_EQ(found, 2u);  // once per value
}

TEST(MissingSampleHandler, ALossNotedForAPathReachesItsNextValue) {
  detail::MissingSampleHandler handler;
  // Decoded values: the path's next record carries the loss.
  const std::string decoded = "/dev1/demods/0/sample";
  handler.noteLoss(decoded);
  const ContinuousTime& record = handler.update(*demodSamples(decoded, {100, 200}), 0);
  EXPECT_TRUE(record.data_loss);
  EXPECT_TRUE(record.block_loss);
  EXPECT_FALSE(handler.takeNotedLoss(decoded));
  EXPECT_FALSE(handler.update(*demodSamples(decoded, {300}), 0).data_loss) << "reported once";
  // Raw events: the containers hold the flags, so the loss waits for the step that keeps the value.
  const std::string raw = "/dev1/demods/1/sample";
  const auto event = test::timedDoubles(raw, {100, 200});
  detail::QvEventHolder value(*event);
  handler.noteLoss(raw);
  EXPECT_FALSE(handler.update(value, kPollFlagThrowOnLoss).data_loss);
  EXPECT_TRUE(handler.takeNotedLoss(raw));
  EXPECT_FALSE(handler.takeNotedLoss(raw));
  EXPECT_FALSE(handler.takeNotedLoss("/dev1/never/seen"));
}

}  // namespace
}  // namespace quvane
