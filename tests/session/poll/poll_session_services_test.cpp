#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/poll/async_request_tracker.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/poll/device_timestamps.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/poll/poll_size_hints.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "scripted_poll_session.hpp"

namespace quvane::test {
namespace {

using ::testing::HasSubstr;

TEST(DeviceTimestampsTest, ADeviceSeenFirstGetsTimestampOne) {
  DeviceTimestamps stamps;
  EXPECT_EQ(stamps.entry("dev3").timestamp, 1u);
  EXPECT_EQ(stamps.currentTimestamp(NodePath("/dev4/sigouts/0/on")), 1u);
  ASSERT_EQ(stamps.entries().size(), 2u);
  EXPECT_EQ(stamps.entries()[1].device, "dev4");
}

TEST(DeviceTimestampsTest, UpdatesGoToTheDeviceOfThePath) {
  DeviceTimestamps stamps;
  stamps.update(NodePath("/DEV3/demods/0/sample"), 777);
  EXPECT_EQ(stamps.currentTimestamp(NodePath("/dev3/sigouts/0/on")), 777u);
  stamps.update(NodePath("/dev3/demods/1/sample"), 778);
  EXPECT_EQ(stamps.entries().size(), 1u);
  EXPECT_EQ(stamps.entry("dev3").timestamp, 778u);
  stamps.update(NodePath("/session/x"), 5);
  EXPECT_EQ(stamps.entries().size(), 1u);
  stamps.clear();
  EXPECT_TRUE(stamps.entries().empty());
}

TEST(DeviceTimestampsTest, PathsWithoutDeviceAreStampedOneAndServerPathsWithTheSteadyClock) {
  DeviceTimestamps stamps;
  EXPECT_EQ(stamps.currentTimestamp(NodePath("/session/x")), 1u);
  const uint64_t before = steadyMicroseconds();
  const uint64_t stamp = stamps.currentTimestamp(NodePath("/Qv/about/revision"));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, steadyMicroseconds());
  EXPECT_TRUE(stamps.entries().empty());
}

TEST(DeviceTimestampsTest, ServerPathsBeginWithQvInAnyCase) {
  EXPECT_TRUE(isServerPath("/qv/x"));
  EXPECT_TRUE(isServerPath("/QV/x"));
  EXPECT_FALSE(isServerPath("/qvx/x"));
  EXPECT_FALSE(isServerPath("/qv"));
  EXPECT_FALSE(isServerPath("/dev1/qv/x"));
}

TEST(AsyncRequestTrackerTest, FindsTracksAndForgets) {
  AsyncRequestTracker tracker;
  const TrackedRequest unknown = tracker.find(5);
  EXPECT_FALSE(unknown.tracked);
  EXPECT_EQ(unknown.command, 0);
  EXPECT_TRUE(unknown.path.empty());
  const auto now = AsyncRequestTracker::Clock::now();
  tracker.track(5, 3, "/dev1/x", now - std::chrono::seconds(10));
  tracker.track(6, 4, "/dev1/y", now);
  const TrackedRequest found = tracker.find(5);
  EXPECT_TRUE(found.tracked);
  EXPECT_EQ(found.command, 3);
  EXPECT_EQ(found.path, "/dev1/x");
  tracker.eraseSentBefore(now - std::chrono::seconds(5));
  EXPECT_FALSE(tracker.find(5).tracked);
  EXPECT_TRUE(tracker.find(6).tracked);
  tracker.erase(6);
  EXPECT_EQ(tracker.size(), 0u);
}

TEST(AllNodesTimeAlignedTest, NodesWithoutTimeAxisAreAlwaysAligned) {
  CoreNodeTree tree;
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  node->resize(1);
  tree.emplace("/dev1/x", node);
  EXPECT_TRUE(allNodesTimeAligned(tree));
  CoreNodeTree empty;
  EXPECT_TRUE(allNodesTimeAligned(empty));
}

class LazyDeviceTypeTest : public ::testing::Test {
 protected:
  ScriptedPollSession session;
};

TEST_F(LazyDeviceTypeTest, AnEmptyDeviceIdAsksNothing) {
  LazyDeviceType type(session, "");
  EXPECT_EQ(type.get().type(), DeviceTypeEnum::None);
  EXPECT_TRUE(session.stringReads().empty());
}

TEST_F(LazyDeviceTypeTest, TheTypeIsReadOnceOnFirstUse) {
  session.setString("/dev2/features/devtype", "FENVIKLI");
  session.setString("/dev2/features/options", "  \n");
  LazyDeviceType type(session, "dev2");
  EXPECT_FALSE(type.isKnown());
  EXPECT_TRUE(type.get().isFenvikLi());
  EXPECT_TRUE(type.get().isFenvikLi());
  EXPECT_EQ(session.stringReads(),
            (std::vector<std::string>{"/dev2/features/devtype", "/dev2/features/options"}));
}

TEST_F(LazyDeviceTypeTest, AFailedReadLeavesTheTypePending) {
  LazyDeviceType type(session, "dev2");
  EXPECT_THROW(type.get(), QVException);
  EXPECT_FALSE(type.isKnown());
  session.setString("/dev2/features/devtype", "FENVIK");
  session.setString("/dev2/features/options", "");
  EXPECT_EQ(type.get().type(), DeviceTypeEnum::Fenvik);
}

TEST_F(LazyDeviceTypeTest, AKnownTypeNeverAsks) {
  LazyDeviceType type(DeviceType("FENVIK", std::string()));
  EXPECT_TRUE(type.isKnown());
  EXPECT_EQ(type.get().type(), DeviceTypeEnum::Fenvik);
  EXPECT_TRUE(session.stringReads().empty());
}

TEST_F(LazyDeviceTypeTest, UnknownTypesAndOptionsAreLogged) {
  session.setString("/dev2/features/devtype", "");
  session.setString("/dev2/features/options", "");
  session.setString("/dev3/features/devtype", "NEWMODEL");
  session.setString("/dev3/features/options", "");
  session.setString("/dev4/features/devtype", "FENVIK");
  session.setString("/dev4/features/options", "XYZ\nMF\n");
  LogCapture log;
  EXPECT_EQ(fetchDeviceType(session, "dev2").type(), DeviceTypeEnum::None);
  EXPECT_EQ(fetchDeviceType(session, "dev3").type(), DeviceTypeEnum::Unknown);
  const DeviceType withOptions = fetchDeviceType(session, "dev4");
  EXPECT_EQ(withOptions.options().size(), 1u);
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("Unexpected empty device type received from the data server."));
  EXPECT_THAT(text,
              HasSubstr("The type of device dev3 ('NEWMODEL') is unknown to Tessora. Consider upgrading to a "
                        "newer Tessora version."));
  EXPECT_THAT(text,
              HasSubstr("Unrecognized option(s) for device dev4: XYZ. Consider upgrading to a newer Tessora "
                        "version."));
}

}  // namespace
}  // namespace quvane::test

namespace quvane::test {
namespace {

/// A demodulator node that reports a set number of samples in its newest chunk and records the
/// room a poll makes in it.
class RoomRecordingNode final : public qvData<CoreDemodSample> {
 public:
  explicit RoomRecordingNode(size_t samples = 0) : qvData<CoreDemodSample>(true), samples_(samples) {}
  size_t lastChunkSamples() const override { return samples_; }
  void reserveLastChunk(size_t samples, size_t minimum) override {
    reserved = samples;
    least = minimum;
  }
  size_t reserved = 0;
  size_t least = 0;

 private:
  size_t samples_;
};

struct SizeHintCase {
  const char* name;
  std::vector<std::pair<size_t, double>> polls;  // samples, seconds of each learned poll
  double nextSeconds;
  size_t expected;  // the samples a kept buffer must hold; 0: no room made
  size_t room;      // the room made, with headroom
};

class PollSizeHintsTest : public ::testing::TestWithParam<SizeHintCase> {};

TEST_P(PollSizeHintsTest, TheNextPollMakesRoomForTheLastPollsRate) {
  const SizeHintCase& c = GetParam();
  PollSizeHints hints;
  for (const auto& [samples, seconds] : c.polls) {
    hints.learn("/dev1/demods/0/sample", RoomRecordingNode(samples), seconds);
  }
  RoomRecordingNode next;
  hints.reserveFor("/dev1/demods/0/sample", next, c.nextSeconds);
  EXPECT_NEAR(static_cast<double>(next.least), static_cast<double>(c.expected), 1.0);
  EXPECT_NEAR(static_cast<double>(next.reserved), static_cast<double>(c.room), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    PollSizeHints, PollSizeHintsTest,
    ::testing::Values(
        // Headroom over the expected samples: a poll that brings a few more must not outgrow its buffer.
        SizeHintCase{"OnePoll", {{100000, 1.0}}, 1.0, 100000, 125000},
        SizeHintCase{"ScaledToTheNextLength", {{100000, 1.0}}, 0.01, 1000, 1250},
        SizeHintCase{"AFewSamplesAreNotWorthIt", {{100000, 1.0}}, 0.0002, 0, 0},  // 20 samples
        SizeHintCase{"ScaledUp", {{100000, 0.5}}, 3.0, 600000, 750000},
        SizeHintCase{"AFasterPoll", {{100000, 1.0}, {300000, 1.0}}, 1.0, 300000, 375000},
        // A slower poll lowers what a kept buffer must hold, but the room keeps to the highest
        // recent rate, which halves over ten seconds of polling: polls of one length then ask for
        // buffers of about one size, and the one kept from the last fits the next.
        SizeHintCase{"ASlowerPoll", {{100000, 1.0}, {10000, 1.0}}, 1.0, 10000, 116629},
        SizeHintCase{"ASlowLongPollAfterAFastShortOne", {{50000, 0.01}, {300000, 3.0}}, 3.0, 300000, 15229732},
        SizeHintCase{"AFallenRateHalvesItsRoom", {{100000, 1.0}, {100000, 10.0}}, 1.0, 10000, 62500},
        SizeHintCase{"AFallenRateStopsHoldingRoom", {{100000, 1.0}, {30000, 30.0}}, 1.0, 1000, 15625},
        SizeHintCase{"APollOfNoLengthTeachesNothing", {{100000, 1.0}, {5, 0.0}}, 1.0, 100000, 125000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PollSizeHintsTest, ForgottenPathsMakeNoRoom) {
  PollSizeHints hints;
  hints.learn("/dev1/demods/0/sample", RoomRecordingNode(100000), 1.0);
  hints.learn("/dev1/demods/1/sample", RoomRecordingNode(100000), 1.0);
  hints.forget({"/dev1/demods/0/sample"});
  RoomRecordingNode forgotten, kept;
  hints.reserveFor("/dev1/demods/0/sample", forgotten, 1.0);
  hints.reserveFor("/dev1/demods/1/sample", kept, 1.0);
  EXPECT_EQ(forgotten.reserved, 0u);
  EXPECT_EQ(kept.least, 100000u);
  EXPECT_EQ(kept.reserved, 125000u);
}

}  // namespace
}  // namespace quvane::test
