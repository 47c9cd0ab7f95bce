#include "quvane/poll/poll_commands.hpp"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quvane/test/log_capture.hpp"
#include "poll_test_support.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/poll/async_request_tracker.hpp"
#include "quvane/poll/device_timestamps.hpp"
#include "quvane/poll/event_processor_cache.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "scripted_poll_session.hpp"

namespace quvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PollCommandsTest : public ::testing::Test {
 protected:
  PollCommandsTest() {
    session.setTimeBase("/dev8/", 1.0 / 1024);
    session.setTimeBase("/dev9/", 1.0 / 1024);
    session.setTimeBase("/qv/", 1.0 / 1048576);
  }

  /// One poll step; returns its result.
  std::optional<PollToNodeTree::Result> step(uint32_t flags = 0, AsyncRequestTracker* tracker = nullptr) {
    PollToNodeTree command(0, tree, flags, tracker);
    session.execute(command);
    return command.result();
  }

  template <typename T>
  qvData<T>& nodeOf(const std::string& path) {
    return dynamic_cast<qvData<T>&>(*tree.at(path));
  }

  ScriptedPollSession session;
  CoreNodeTree tree;
};

TEST_F(PollCommandsTest, AStepThatReceivesNothingLeavesTheTree) {
  session.addEmptyPoll();
  EXPECT_FALSE(step().has_value());
  EXPECT_TRUE(tree.empty());
}

TEST_F(PollCommandsTest, TwoValuesOfOnePathGiveOneNode) {
  session.addEvent(*timedDoubles("/dev8/sigouts/0/amplitude", {100}));
  session.addEvent(*timedDoubles("/DEV8/sigouts/0/amplitude", {200}));
  auto first = step();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->second);
  EXPECT_EQ(first->first->first, "/dev8/sigouts/0/amplitude");
  auto second = step();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->second);
  EXPECT_EQ(second->first, first->first);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(nodeOf<CoreDouble>("/dev8/sigouts/0/amplitude").lastChunk().samples.size(), 2u);
}

TEST_F(PollCommandsTest, UntimedValuesTakeTheDevicesNewestTimestamp) {
  session.addEvent(*demodSamples("/dev8/demods/0/sample", {4000, 4010}));
  session.addEvent(*plainDoubles("/dev8/sigouts/0/on", {1.0}));
  session.addEvent(*plainDoubles("/dev8/sigouts/0/on", {0.0}));
  step();
  EXPECT_EQ(session.deviceTimestamps().entry("dev8").timestamp, 4010u);
  step();
  auto& on = nodeOf<CoreDouble>("/dev8/sigouts/0/on");
  EXPECT_EQ(on.lastChunk().samples.back().timestamp, 4010u);
  // No device data in between: the second value is stamped one tick later.
  step();
  EXPECT_EQ(on.lastChunk().samples.back().timestamp, 4011u);
  EXPECT_EQ(on.lastChunk().samples.front().timestamp, 4010u);
  EXPECT_EQ(on.lastTimestamp(), 4011u);
  EXPECT_EQ(session.deviceTimestamps().entry("dev8").timestamp, 4011u);
}

TEST_F(PollCommandsTest, AnUntimedValueOfANewDeviceIsStampedOne) {
  session.setTimeBase("/dev55/", 1.0);
  session.addEvent(*plainDoubles("/dev55/system/x", {3.0}));
  step();
  EXPECT_EQ(nodeOf<CoreDouble>("/dev55/system/x").lastChunk().samples.back().timestamp, 1u);
  ASSERT_EQ(session.deviceTimestamps().entries().size(), 1u);
  EXPECT_EQ(session.deviceTimestamps().entries()[0].device, "dev55");
  EXPECT_EQ(session.deviceTimestamps().entries()[0].timestamp, 1u);
}

TEST_F(PollCommandsTest, AnUntimedValueOfAPathWithoutDeviceIsStampedOne) {
  session.setTimeBase("/session/", 1.0);
  session.addEvent(*plainDoubles("/session/x", {3.0}));
  session.addEvent(*plainDoubles("/session/x", {4.0}));
  step();
  step();
  const auto& samples = nodeOf<CoreDouble>("/session/x").lastChunk().samples;
  EXPECT_EQ(samples.front().timestamp, 1u);
  EXPECT_EQ(samples.back().timestamp, 1u);
  EXPECT_TRUE(session.deviceTimestamps().entries().empty());
}

TEST_F(PollCommandsTest, ServerValuesAreStampedWithSteadyMicroseconds) {
  session.addEvent(*plainDoubles("/QV/stats/x", {3.0}));
  const uint64_t before = steadyMicroseconds();
  step();
  const uint64_t after = steadyMicroseconds();
  const uint64_t stamp = nodeOf<CoreDouble>("/qv/stats/x").lastChunk().samples.back().timestamp;
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_TRUE(session.deviceTimestamps().entries().empty());
}

TEST_F(PollCommandsTest, TimedNodesOtherThanDemodulatorSamplesLeaveTheDeviceTimestamps) {
  session.addEvent(*timedDoubles("/dev8/pids/0/stream/value", {900}));
  step();
  EXPECT_TRUE(session.deviceTimestamps().entries().empty());
  EXPECT_EQ(nodeOf<CoreDouble>("/dev8/pids/0/stream/value").lastChunk().samples.back().timestamp, 900u);
}

TEST_F(PollCommandsTest, AnUntimedNodeAheadOfItsDeviceIsLoggedAsInversion) {
  session.addEvent(*plainDoubles("/dev8/sigouts/0/offset", {1.0}));
  session.addEvent(*timedDoubles("/dev8/sigouts/0/offset", {5000}));
  LogCapture log;
  step();
  step();
  EXPECT_THAT(log.text(), HasSubstr("Timestamp inversion on path /dev8/sigouts/0/offset"));
  EXPECT_EQ(nodeOf<CoreDouble>("/dev8/sigouts/0/offset").lastChunk().samples.back().timestamp, 1u);
}

TEST_F(PollCommandsTest, RepliesAreCheckedAgainstTheTrackerAndStillBecomeNodes) {
  AsyncRequestTracker& tracker = session.tracker();
  tracker.track(7, 1, "/dev8/sigouts/0/on");
  tracker.track(8, 1, "/dev8/sigouts/0/on");
  session.addEvent(
      *asyncReplies("/DEV8/Sigouts/0/On", {QVAsyncReply{10, 9, 1, 0, 7}, QVAsyncReply{11, 9, 1, 0, 31}}));
  LogCapture log;
  step(0, &tracker);
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("ASYNC: no request tracking with tag=31, cmd=1 on path '/DEV8/Sigouts/0/On'."));
  EXPECT_THAT(text, Not(HasSubstr("tag=7")));
  EXPECT_FALSE(tracker.find(7).tracked);
  EXPECT_TRUE(tracker.find(8).tracked);
  EXPECT_EQ(nodeOf<CoreAsyncReply>("/dev8/sigouts/0/on").lastChunk().samples.size(), 2u);
}

TEST_F(PollCommandsTest, RepliesAreNotCheckedWithoutTracker) {
  session.tracker().track(7, 1, "/dev8/sigouts/0/on");
  session.addEvent(*asyncReplies("/dev8/sigouts/0/on", {QVAsyncReply{10, 9, 1, 0, 7}}));
  step();
  EXPECT_TRUE(session.tracker().find(7).tracked);
}

TEST(AsyncRepliesHandlerTest, MismatchedCommandsAndFailuresAreLogged) {
  AsyncRequestTracker tracker;
  tracker.track(8, 1, "/dev8/sigouts/0/on");
  auto event = asyncReplies("/dev8/sigouts/0/on", {QVAsyncReply{10, 9, 2, 5, 8}});
  LogCapture log;
  AsyncRepliesHandler handler(tracker);
  handler.visit(*event);
  const std::string text = log.text();
  EXPECT_THAT(
      text,
      HasSubstr("ASYNC: cmd=2 in reply with tag=8 does not match cmd=1 in the request with the same tag"));
  EXPECT_THAT(text,
              HasSubstr("ASYNC: got error=5 reply for request with tag=8, cmd=2, path=/dev8/sigouts/0/on"));
  EXPECT_FALSE(tracker.find(8).tracked);
}

TEST(AsyncRepliesHandlerTest, OtherEventsAndCountsBeyondTheDataAreaAreNotRead) {
  AsyncRequestTracker tracker;
  tracker.track(1, 1, "/a");
  AsyncRepliesHandler handler(tracker);
  auto doubles = plainDoubles("/a", {1.0, 2.0, 3.0});
  handler.visit(*doubles);
  EXPECT_TRUE(tracker.find(1).tracked);
  auto bad = asyncReplies("/a", {});
  bad->count = QV_EVENT_DATA_SIZE / sizeof(QVAsyncReply) + 1;
  EXPECT_THROW(handler.visit(*bad), QVException);
}

TEST_F(PollCommandsTest, ADurationOfZeroStillRunsOneStep) {
  session.addEvent(*timedDoubles("/dev8/a", {1}));
  session.addEvent(*timedDoubles("/dev8/b", {1}));
  PollAndAppend poll(0.0, 0, tree, 0);
  session.execute(poll);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(session.remaining(), 1u);
}

TEST_F(PollCommandsTest, APollRunsForItsDurationAndRecordsItself) {
  const auto start = std::chrono::steady_clock::now();
  PollAndAppend poll(0.02, 0, tree, 0);
  session.execute(poll);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_GE(session.lastPollTime(), start + std::chrono::milliseconds(20));
  ASSERT_EQ(session.loggedPolls().size(), 1u);
  EXPECT_EQ(session.loggedPolls()[0], std::make_pair(0.02, uint64_t{0}));
}

TEST_F(PollCommandsTest, RequestsWithoutReplyForAMinuteAreForgottenAfterAPoll) {
  const auto now = std::chrono::steady_clock::now();
  session.tracker().track(1, 1, "/a", now - std::chrono::seconds(61));
  session.tracker().track(2, 1, "/b", now);
  PollAndAppend poll(0.0, 0, tree, 0);
  session.execute(poll);
  EXPECT_FALSE(session.tracker().find(1).tracked);
  EXPECT_TRUE(session.tracker().find(2).tracked);
}

TEST_F(PollCommandsTest, AStepThatAddsAPathAlignsTheTreeOnlyWhenAlignmentIsAskedFor) {
  for (const uint32_t flags : {0u, kPollFlagAlign}) {
    SCOPED_TRACE(flags);
    CoreNodeTree polled;
    session.processor().clearPollState();
    session.addEvent(*demodSamples("/dev8/demods/0/sample", {100, 110, 120, 130, 140, 150}));
    session.addEvent(*demodSamples("/dev9/demods/0/sample", {130, 140, 150, 160}));
    for (int i = 0; i < 2; ++i) {
      PollAndAppend poll(0.0, 0, polled, flags);
      session.execute(poll);
    }
    const auto& samples =
        dynamic_cast<qvData<CoreDemodSample>&>(*polled.at("/dev8/demods/0/sample")).lastChunk().samples;
    // Without the flag every received sample stays: trimming would lose them unreported.
    EXPECT_EQ(samples.front().timestamp, flags == 0 ? 100u : 130u);
    EXPECT_EQ(samples.size(), flags == 0 ? 6u : 3u);
  }
}

TEST_F(PollCommandsTest, APollMakesRoomForWhatItsPathsBroughtInThePollBefore) {
  const auto timestamps = [](uint64_t first, size_t count) {
    std::vector<uint64_t> t(count);
    for (size_t i = 0; i < count; ++i) t[i] = first + 10 * i;
    return t;
  };
  const auto pollOnce = [&](CoreNodeTree& target) {
    // Long enough to take every scripted event even on a loaded machine.
    PollAndAppend poll(0.3, 0, target, 0);
    session.execute(poll);
  };
  const auto capacityOf = [](CoreNodeTree& t, const std::string& path) {
    return dynamic_cast<qvData<CoreDemodSample>&>(*t.at(path)).lastChunk().samples.capacity();
  };
  CoreNodeTree first;
  for (int i = 0; i < 3; ++i) {
    session.addEvent(*demodSamples("/dev8/demods/0/sample", timestamps(100000 * i + 1000, 2000)));
    session.addEvent(*demodSamples("/dev9/demods/0/sample", timestamps(100000 * i + 1000, 2000)));
  }
  pollOnce(first);
  ASSERT_EQ(session.remaining(), 0u);
  ASSERT_GE(capacityOf(first, "/dev8/demods/0/sample"), 6000u);
  // An unsubscribed path starts afresh; the other gets room for what it brought last time at its
  // first value.
  session.processor().removePaths({"/DEV9/demods/0/sample"});
  CoreNodeTree second;
  session.addEvent(*demodSamples("/dev8/demods/0/sample", {400000}));
  session.addEvent(*demodSamples("/dev9/demods/0/sample", {400000}));
  pollOnce(second);
  EXPECT_GE(capacityOf(second, "/dev8/demods/0/sample"), 6000u);
  EXPECT_LT(capacityOf(second, "/dev9/demods/0/sample"), 6000u);
  // Room is all it is: the samples are what arrived.
  EXPECT_EQ(dynamic_cast<qvData<CoreDemodSample>&>(*second.at("/dev8/demods/0/sample")).lastChunk().samples.size(),
            1u);
}

TEST_F(PollCommandsTest, ValuesOfManyPathsInAnyOrderLandInTheNodesOfTheirPaths) {
  // Each value: a path as the server sends it and how many samples it brings; the samples of one
  // path (in any case) follow each other 10 ticks apart, so that loss detection finds nothing.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, size_t>> values;
  };
  std::vector<std::pair<std::string, size_t>> roundRobin, comesBack;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 12; ++i) {
      roundRobin.emplace_back("/dev" + std::to_string(8 + i % 2) + "/demods/" + std::to_string(i) + "/sample",
                              1 + (i + round) % 3);
    }
  }
  comesBack.emplace_back("/dev8/demods/0/sample", 2);
  for (int i = 1; i < 30; ++i) comesBack.emplace_back("/dev9/demods/" + std::to_string(i) + "/sample", 1);
  comesBack.emplace_back("/dev8/demods/0/sample", 3);
  const std::vector<Case> cases = {
      {"one path, many values", {{"/dev8/demods/0/sample", 2}, {"/dev8/demods/0/sample", 1}, {"/dev8/demods/0/sample", 4}}},
      {"many paths in turn, repeated", roundRobin},
      {"a path again after many others", comesBack},
      {"one path in several cases",
       {{"/DEV8/Demods/0/Sample", 2}, {"/dev9/demods/0/sample", 1}, {"/dev8/demods/0/sample", 2},
        {"/Dev8/DEMODS/0/sample", 1}}},
      {"devices in several cases",
       {{"/dev9/demods/1/sample", 1}, {"/DEV8/demods/1/sample", 2}, {"/Dev9/demods/2/sample", 1},
        {"/dev8/demods/2/sample", 1}}},
  };
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const uint32_t flags : {0u, kPollFlagDetectLoss}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (flags == 0 ? "" : ", detecting loss"));
      session.processor().clearPollState();
      session.deviceTimestamps().clear();
      std::map<std::string, std::vector<uint64_t>> expected;
      std::map<std::string, uint64_t> newestOfDevice;
      uint64_t next = 1000;
      for (const auto& [path, count] : c.values) {
        auto& sent = expected[lower(path)];
        std::vector<uint64_t> timestamps;
        for (size_t k = 0; k < count; ++k) {
          timestamps.push_back(sent.empty() ? next : sent.back() + 10);
          sent.push_back(timestamps.back());
        }
        next += 100000;
        newestOfDevice[lower(path.substr(1, path.find('/', 1) - 1))] = timestamps.back();
        session.addEvent(*demodSamples(path, timestamps));
      }
      CoreNodeTree polled;
      // Long enough to take every scripted value even on a loaded machine.
      PollAndAppend poll(0.3, 0, polled, flags);
      session.execute(poll);
      ASSERT_EQ(session.remaining(), 0u);
      ASSERT_EQ(polled.size(), expected.size());
      for (const auto& [path, timestamps] : expected) {
        SCOPED_TRACE(path);
        ASSERT_EQ(polled.count(path), 1u);
        auto& node = dynamic_cast<qvData<CoreDemodSample>&>(*polled.at(path));
        EXPECT_EQ(node.name(), path);
        ASSERT_EQ(node.chunks(), 1u);
        const auto& chunk = node.lastChunk();
        std::vector<uint64_t> received;
        for (const auto& sample : chunk.samples) {
          received.push_back(sample.timestamp);
          EXPECT_EQ(sample.x, static_cast<double>(sample.timestamp));
        }
        EXPECT_EQ(received, timestamps);
        EXPECT_FALSE(chunk.continuousTime.data_loss);
        EXPECT_FALSE(chunk.continuousTime.block_loss);
      }
      std::map<std::string, uint64_t> stamped;
      for (const auto& entry : session.deviceTimestamps().entries()) stamped[entry.device] = entry.timestamp;
      EXPECT_EQ(stamped, newestOfDevice);
    }
  }
}

/// Two demodulator nodes that cannot be aligned yet: the second starts after the first ends.
class AlignmentTest : public PollCommandsTest {
 protected:
  void SetUp() override {
    session.addEvent(*demodSamples("/dev8/demods/0/sample", {100, 110, 120}));
    session.addEvent(*demodSamples("/dev9/demods/0/sample", {200, 210}));
    session.addEvent(*demodSamples("/dev8/demods/0/sample", {190, 200, 210}));
  }
  uint64_t firstOfDev8() {
    return nodeOf<CoreDemodSample>("/dev8/demods/0/sample").lastChunk().samples.front().timestamp;
  }
};

TEST_F(AlignmentTest, WithTheFlagAlignmentGoesOnUntilTheTreeIsAligned) {
  // One poll: the insert of dev9 leaves the tree unaligned, so the next step aligns again.
  PollAndAppend poll(0.2, 0, tree, kPollFlagAlign);
  session.execute(poll);
  EXPECT_EQ(firstOfDev8(), 200u);
}

TEST_F(AlignmentTest, WithoutTheFlagNothingIsTrimmed) {
  PollAndAppend poll(0.2, 0, tree, 0);
  session.execute(poll);
  EXPECT_EQ(firstOfDev8(), 100u);
}

TEST_F(AlignmentTest, WithoutTheFlagAStepThatAddsNoPathInANewPollDoesNotAlign) {
  for (int i = 0; i < 2; ++i) {
    PollAndAppend poll(0.0, 0, tree, 0);
    session.execute(poll);
  }
  PollAndAppend poll(0.0, 0, tree, 0);
  session.execute(poll);
  EXPECT_EQ(firstOfDev8(), 100u);
}

TEST_F(AlignmentTest, WithTheFlagTheFirstStepThatReceivesAValueAligns) {
  for (int i = 0; i < 2; ++i) {
    PollAndAppend poll(0.0, 0, tree, 0);
    session.execute(poll);
  }
  PollAndAppend poll(0.0, 0, tree, kPollFlagAlign);
  session.execute(poll);
  EXPECT_EQ(firstOfDev8(), 200u);
}

TEST_F(PollCommandsTest, SampleLossEndsThePollAndKeepsWhatWasReceived) {
  session.addEvent(*timedDoubles("/dev8/sigouts/0/on", {5}));
  session.addEvent(*demodSamples("/dev8/demods/0/sample", {100, 110, 120}));
  session.addEvent(*demodSamples("/dev8/demods/0/sample", {150, 160}));
  session.addEvent(*timedDoubles("/dev8/sigouts/0/on", {6}));
  const uint32_t flags = kPollFlagDetectLoss | kPollFlagThrowOnLoss;
  EXPECT_THROW(
      {
        PollAndAppend poll(5.0, 0, tree, flags);
        session.execute(poll);
      },
      ApiSampleLossException);
  EXPECT_EQ(session.remaining(), 1u);
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_EQ(nodeOf<CoreDemodSample>("/dev8/demods/0/sample").lastChunk().samples.size(), 5u);
}

TEST_F(PollCommandsTest, APollLosesOnlyTheValuesItCannotReadAndFlagsTheirPaths) {
  LogCapture log;
  const std::string demods = "/dev8/demods/0/sample";
  const std::string scope = "/dev9/scopes/0/wave";
  const std::string vectors = "/dev9/scopes/1/wave";
  // A scope vector whose extra header is of a version no decoder reads (major 1, 8 bytes).
  auto unsupported = vectorBlock(vectors, 3000, 0, 16, 0, std::vector<uint8_t>(16, 1),
                                 QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR);
  const uint32_t information = (1u << 21) | 2u;
  std::memcpy(unsupported->data + offsetof(QVVectorBlockHeader, extraHeaderInfo), &information, sizeof information);
  session.addEvent(*demodSamples(demods, {100, 110}));
  session.addEvent(*scopeShot(scope, 1000, kScopeFormatInt16));
  session.addEvent(*scopeShot(scope, 2000, 3));
  session.addEvent(*unsupported);
  session.addUndecodablePoll(demods);
  session.addEvent(*demodSamples(demods, {130, 140}));
  session.addEvent(*scopeShot(scope, 4000, kScopeFormatInt16));
  PollAndAppend poll(0.2, 0, tree, 0);
  session.execute(poll);
  EXPECT_EQ(session.remaining(), 0u);

  const auto& samples = nodeOf<CoreDemodSample>(demods).lastChunk();
  ASSERT_EQ(samples.samples.size(), 4u);
  EXPECT_EQ(samples.samples.back().timestamp, 140u);
  EXPECT_TRUE(samples.continuousTime.data_loss);
  const auto& shots = nodeOf<CoreScopeWave>(scope).lastChunk();
  ASSERT_EQ(shots.samples.size(), 2u);
  EXPECT_EQ(shots.samples[1].timestamp, 4000u);
  EXPECT_TRUE(shots.continuousTime.data_loss);
  EXPECT_EQ(tree.count(vectors), 0u);
  EXPECT_THAT(log.text(), HasSubstr("A value of '" + scope + "' could not be read and is lost; the poll goes on"));
  EXPECT_THAT(log.text(), HasSubstr("Not supported scope sample format 3"));
  EXPECT_THAT(log.text(), HasSubstr("A value of '" + vectors + "' could not be read and is lost"));
  EXPECT_THAT(log.text(), HasSubstr("A value of '" + demods + "' could not be read and is lost"));
}

TEST_F(PollCommandsTest, APollEndsWithAFailureThatCostNoValue) {
  session.addEvent(*demodSamples("/dev8/demods/0/sample", {100, 110}));
  session.addLostConnectionPoll();
  session.addEvent(*demodSamples("/dev8/demods/0/sample", {130}));
  EXPECT_THROW(
      {
        PollAndAppend poll(5.0, 0, tree, 0);
        session.execute(poll);
      },
      ApiConnectionException);
  EXPECT_EQ(session.remaining(), 1u);
  EXPECT_EQ(nodeOf<CoreDemodSample>("/dev8/demods/0/sample").lastChunk().samples.size(), 2u);
}

TEST_F(PollCommandsTest, PollNodeDataKeepsTheValueReceived) {
  session.addEvent(*plainDoubles("/dev8/x", {1.0}));
  PollNodeData poll(0);
  session.execute(poll);
  auto value = poll.takeResult();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->getPath(), "/dev8/x");
  EXPECT_EQ(poll.takeResult(), nullptr);
  PollNodeData nothing(0);
  session.execute(nothing);
  EXPECT_EQ(nothing.takeResult(), nullptr);
}

TEST_F(PollCommandsTest, TheProcessorMakesItsStateOnFirstUseAndForgetsPaths) {
  auto& processor = session.processor();
  EXPECT_EQ(processor.decoderCache(), nullptr);
  EXPECT_EQ(processor.missingSampleHandler(), nullptr);
  session.addEvent(*timedDoubles("/dev8/a", {1}));
  session.addEvent(*timedDoubles("/dev8/b", {1}));
  step();
  step();
  ASSERT_NE(processor.decoderCache(), nullptr);
  ASSERT_NE(processor.missingSampleHandler(), nullptr);
  EXPECT_EQ(processor.decoderCache()->size(), 2u);
  EXPECT_EQ(processor.missingSampleHandler()->size(), 2u);
  processor.removePaths({"/DEV8/A"});
  EXPECT_EQ(processor.decoderCache()->size(), 1u);
  EXPECT_EQ(processor.missingSampleHandler()->size(), 1u);
  processor.clearPollState();
  EXPECT_EQ(processor.decoderCache()->size(), 0u);
  EXPECT_EQ(processor.missingSampleHandler()->size(), 0u);
}

TEST_F(PollCommandsTest, TheCacheCommandSetsTheDecodingMode) {
  QvEventProcessorCacheReset reset(true);
  session.execute(reset);
  ASSERT_NE(session.processor().decoderCache(), nullptr);
  EXPECT_TRUE(session.processor().decoderCache()->mode());
  QvEventProcessorCacheReset back(false);
  session.execute(back);
  EXPECT_FALSE(session.processor().decoderCache()->mode());
}

/// Polls of their own, each into a new tree, as a front end polls: the stream of a path goes on
/// from one poll's container into the next one's.
class PollBoundaryTest : public PollCommandsTest {
 protected:
  static constexpr const char* kPath = "/dev8/demods/0/sample";

  /// One poll of `steps` steps into a new tree.
  CoreNodeTree poll(size_t steps, uint32_t flags) {
    CoreNodeTree fresh;
    for (size_t i = 0; i < steps; ++i) {
      PollToNodeTree command(0, fresh, flags, nullptr);
      session.execute(command);
    }
    return fresh;
  }

  static const qvData<CoreDemodSample>::Chunk& chunkOf(const CoreNodeTree& polled, const std::string& path) {
    return dynamic_cast<qvData<CoreDemodSample>&>(*polled.at(path)).lastChunk();
  }

  static std::vector<uint64_t> timestampsOf(const qvData<CoreDemodSample>::Chunk& chunk) {
    std::vector<uint64_t> out;
    for (const auto& sample : chunk.samples) out.push_back(sample.timestamp);
    return out;
  }
};

TEST_F(PollBoundaryTest, AGapBetweenTwoPollsIsFoundLikeAnyOther) {
  struct Case {
    const char* what;
    std::vector<uint64_t> first;
    std::vector<uint64_t> second;
    uint32_t flags;
    bool throws;
    bool flagged;
    std::vector<uint64_t> delivered;
  };
  constexpr uint32_t detect = kPollFlagDetectLoss;
  const Case cases[] = {
      {"gap at the boundary", {1000, 1100, 1200}, {1500, 1600, 1700}, detect, false, true, {1500, 1600, 1700}},
      {"filled", {1000, 1100, 1200}, {1500, 1600, 1700}, detect | kPollFlagFillHoles, false, true,
       {1300, 1400, 1500, 1600, 1700}},
      {"raised once the samples are kept", {1000, 1100, 1200}, {1500, 1600, 1700},
       detect | kPollFlagThrowOnLoss, true, true, {1500, 1600, 1700}},
      {"not looked for", {1000, 1100, 1200}, {1500, 1600, 1700}, 0, false, false, {1500, 1600, 1700}},
      {"no gap", {1000, 1100, 1200}, {1300, 1400}, detect, false, false, {1300, 1400}},
      {"odd last step of one poll resolved by the next", {1000, 1100, 1200, 1500}, {1600, 1700}, detect, false,
       true, {1600, 1700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.processor().clearPollState();
    session.addEvent(*demodSamples(kPath, c.first));
    session.addEvent(*demodSamples(kPath, c.second));
    const CoreNodeTree first = poll(1, c.flags);
    EXPECT_FALSE(chunkOf(first, kPath).continuousTime.data_loss);
    CoreNodeTree second;
    PollToNodeTree command(0, second, c.flags, nullptr);
    if (c.throws) {
      EXPECT_THROW(session.execute(command), ApiSampleLossException);
    } else {
      session.execute(command);
    }
    EXPECT_EQ(chunkOf(second, kPath).continuousTime.data_loss, c.flagged);
    EXPECT_EQ(timestampsOf(chunkOf(second, kPath)), c.delivered);
  }
}

TEST_F(PollBoundaryTest, AStreamWhosePathWasForgottenStartsAfresh) {
  session.addEvent(*demodSamples(kPath, {1000, 1100, 1200}));
  session.addEvent(*demodSamples(kPath, {1500, 1600}));
  poll(1, kPollFlagDetectLoss);
  session.processor().removePaths({kPath});
  EXPECT_FALSE(chunkOf(poll(1, kPollFlagDetectLoss), kPath).continuousTime.data_loss);
}

TEST_F(PollBoundaryTest, DataTheConnectionLostFlagsItsPathNowAndAtItsNextValue) {
  test::LogCapture log;
  session.addEvent(*demodSamples(kPath, {100, 110}));
  session.addEvent(*timedDoubles("/dev8/sigouts/0/on", {5}));
  session.addEvent(*demodSamples(kPath, {140, 150}));
  session.addEvent(*demodSamples(kPath, {160}));
  CoreNodeTree first;
  PollToNodeTree step1(0, first, 0, nullptr);
  session.execute(step1);
  session.addLostPollData("/DEV8/demods/0/sample", 3);
  session.addLostPollData("/dev8/sigouts/0/on", 1);
  session.addLostPollData("", 2);
  PollToNodeTree step2(0, first, 0, nullptr);
  session.execute(step2);
  // Without the detection flag: the loss is known, not guessed from timestamps.
  EXPECT_TRUE(chunkOf(first, kPath).continuousTime.data_loss);
  EXPECT_TRUE(first.at("/dev8/sigouts/0/on")->lastChunkContinuity()->data_loss);
  EXPECT_TRUE(log.contains("3 poll data frames of '/DEV8/demods/0/sample' were lost"));
  EXPECT_TRUE(log.contains("2 poll data frames whose path could not be read were lost"));
  // The path's next value, in the next poll, carries the loss too; the one after does not.
  EXPECT_TRUE(chunkOf(poll(1, 0), kPath).continuousTime.data_loss);
  EXPECT_FALSE(chunkOf(poll(1, 0), kPath).continuousTime.data_loss);
}

TEST_F(PollBoundaryTest, LostDataIsRaisedWithTheThrowFlagOnceItsValueIsKept) {
  session.addLostPollData(kPath, 1);
  session.addEvent(*demodSamples(kPath, {100, 110}));
  CoreNodeTree polled;
  PollToNodeTree step(0, polled, kPollFlagThrowOnLoss, nullptr);
  EXPECT_THROW(session.execute(step), ApiSampleLossException);
  EXPECT_EQ(timestampsOf(chunkOf(polled, kPath)), (std::vector<uint64_t>{100, 110}));
  EXPECT_TRUE(chunkOf(polled, kPath).continuousTime.data_loss);
}

TEST_F(PollBoundaryTest, AFailedStepKeepsTheTreeAndFlagsTheValueItLost) {
  session.addEvent(*demodSamples(kPath, {100, 110}));
  session.addUndecodablePoll(kPath);
  session.addEvent(*timedDoubles("/nowhere/x", {1}));
  session.addEvent(*demodSamples(kPath, {130, 140}));
  CoreNodeTree polled;
  const auto step = [&] {
    PollToNodeTree command(0, polled, 0, nullptr);
    session.execute(command);
  };
  step();
  EXPECT_THROW(step(), QVException);
  EXPECT_EQ(timestampsOf(chunkOf(polled, kPath)), (std::vector<uint64_t>{100, 110}));
  EXPECT_TRUE(chunkOf(polled, kPath).continuousTime.data_loss);
  // A value that cannot be placed (no time base for its path) leaves the tree as it was.
  EXPECT_THROW(step(), QVAPIException);
  EXPECT_EQ(polled.size(), 1u);
  EXPECT_TRUE(chunkOf(poll(1, 0), kPath).continuousTime.data_loss);
}

TEST_F(PollBoundaryTest, EverySampleOfLargeAndSmallValuesArrivesOnceInOrderAcrossTwoPolls) {
  // Values of a few paths, small and large (a large one is appended as one block past the
  // caches), taken one per step: the first `firstPollSteps` into one tree, which the poll hands
  // over with its chunks part-way through the streams, the rest into a second tree.
  struct Value {
    const char* path;
    size_t count;
    bool gapBefore;  // one sample missing before the value
  };
  struct Case {
    const char* what;
    std::vector<Value> values;
    size_t firstPollSteps;
    uint32_t flags;
  };
  constexpr const char* a = "/dev8/demods/0/sample";
  constexpr const char* b = "/dev8/demods/1/sample";
  constexpr const char* c = "/dev9/demods/0/sample";
  constexpr uint32_t detect = kPollFlagDetectLoss;
  // Far above the loss detector's tolerance, so that one missing sample is a gap.
  constexpr uint64_t kStep = 100;
  const std::vector<Value> interleaved = {{a, 3000, false}, {b, 1, false},    {a, 700, false},
                                          {c, 512, false},  {b, 511, false},  {a, 1, false},
                                          {c, 2000, false}, {b, 4000, false}, {a, 513, false}};
  // A gap lies before a value of several samples: a single odd step is judged by the next one.
  const std::vector<Value> withGaps = {{a, 3000, false}, {c, 600, false}, {b, 700, false}, {a, 700, true},
                                       {b, 1, false},    {a, 600, false}, {c, 1, false},   {c, 800, true}};
  const std::vector<Value> gapAtTheBoundary = {{a, 1000, false}, {b, 600, false}, {a, 800, true}};
  const Case cases[] = {
      {"interleaved paths, loss looked for", interleaved, 4, detect},
      {"interleaved paths, loss not looked for", interleaved, 4, 0},
      {"gaps in both polls", withGaps, 4, detect},
      {"gaps filled", withGaps, 4, detect | kPollFlagFillHoles},
      {"gaps not looked for", withGaps, 4, 0},
      {"a gap at the boundary of the polls", gapAtTheBoundary, 2, detect},
      {"a gap at the boundary, filled", gapAtTheBoundary, 2, detect | kPollFlagFillHoles},
  };
  // Every field differs from sample to sample, so that a sample out of place or half copied shows.
  const auto record = [](uint64_t t) {
    QVDemodSample s{};
    s.timestamp = t;
    s.x = static_cast<double>(t);
    s.y = -static_cast<double>(t);
    s.frequency = 0.5 * static_cast<double>(t) + 1;
    s.phase = 0.25 * static_cast<double>(t);
    s.dioBits = static_cast<uint32_t>(t * 3);
    s.trigger = static_cast<uint32_t>(t / 7);
    s.auxIn0 = static_cast<double>(t) + 0.5;
    s.auxIn1 = static_cast<double>(t) - 0.5;
    return s;
  };
  const auto valueOf = [&](const std::string& path, const std::vector<uint64_t>& timestamps) {
    auto event = demodSamples(path, {});
    event->count = static_cast<uint32_t>(timestamps.size());
    for (size_t i = 0; i < timestamps.size(); ++i) {
      const QVDemodSample s = record(timestamps[i]);
      std::memcpy(event->data + i * sizeof(s), &s, sizeof(s));
    }
    return event;
  };
  // What one poll hands over for one path: the timestamps (holes included) and the loss flag.
  struct Expected {
    std::vector<uint64_t> timestamps;
    std::vector<bool> hole;
    bool loss = false;
  };
  // Also with the records left where the connection received them, as a real connection does.
  for (const bool keep : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      SCOPED_TRACE(keep ? "records kept in the connection" : "records in the poll buffer");
      session.keepSamples(keep);
      session.processor().clearPollState();
      const bool looked = (k.flags & detect) != 0;
      const bool filled = (k.flags & kPollFlagFillHoles) != 0;
      std::map<std::string, uint64_t> next;
      std::map<std::string, Expected> expected[2];
      for (size_t i = 0; i < k.values.size(); ++i) {
        const Value& v = k.values[i];
        auto& sent = next.try_emplace(v.path, 1000 + 1000000 * next.size()).first->second;
        Expected& out = expected[i < k.firstPollSteps ? 0 : 1][v.path];
        if (v.gapBefore) {
          if (filled) {
            out.timestamps.push_back(sent);
            out.hole.push_back(true);
          }
          out.loss = out.loss || looked;
          sent += kStep;
        }
        std::vector<uint64_t> timestamps;
        for (size_t n = 0; n < v.count; ++n, sent += kStep) timestamps.push_back(sent);
        out.timestamps.insert(out.timestamps.end(), timestamps.begin(), timestamps.end());
        out.hole.resize(out.timestamps.size(), false);
        session.addEvent(*valueOf(v.path, timestamps), timestamps.size() * sizeof(QVDemodSample));
      }
      const CoreNodeTree polls[2] = {poll(k.firstPollSteps, k.flags),
                                     poll(k.values.size() - k.firstPollSteps, k.flags)};
      ASSERT_EQ(session.remaining(), 0u);
      for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p == 0 ? "first poll" : "second poll");
        ASSERT_EQ(polls[p].size(), expected[p].size());
        for (const auto& [path, want] : expected[p]) {
          SCOPED_TRACE(path);
          ASSERT_EQ(polls[p].count(path), 1u);
          ASSERT_EQ(polls[p].at(path)->chunks(), 1u);
          const auto& chunk = chunkOf(polls[p], path);
          ASSERT_EQ(timestampsOf(chunk), want.timestamps);
          size_t wrong = 0;
          for (size_t i = 0; i < chunk.samples.size(); ++i) {
            // Compared byte for byte: holes hold NaN, and a sample has no padding.
            CoreDemodSample sent = want.hole[i] ? CoreDemodSample() : CoreDemodSample(record(want.timestamps[i]));
            sent.timestamp = want.timestamps[i];
            wrong += std::memcmp(&chunk.samples[i], &sent, sizeof(sent)) == 0 ? 0 : 1;
          }
          EXPECT_EQ(wrong, 0u);
          EXPECT_EQ(chunk.continuousTime.data_loss, want.loss);
          EXPECT_EQ(chunk.continuousTime.last_timestamp, want.timestamps.back());
        }
      }
    }
  }
}

TEST_F(PollBoundaryTest, RecordsLeftInTheConnectionEndAsIfTheyHadComeThroughThePollBuffer) {
  // Each script is polled once with the records in the poll buffer and once with them left where
  // the connection received them: trees, flags and failures must be the same. Records go straight
  // into a node only where it exists, holds demodulator samples and is not to raise the loss it
  // finds; `straight` says for which steps (the poll buffer then still holds its mark instead of
  // the records).
  constexpr const char* a = "/dev8/demods/0/sample";
  constexpr const char* b = "/dev8/demods/1/sample";
  constexpr const char* on = "/dev8/sigouts/0/on";
  struct Value {
    const char* path;
    std::vector<uint64_t> timestamps;  // none: a double of `on`
  };
  struct Case {
    const char* what;
    std::vector<Value> values;
    uint32_t flags;
    std::vector<bool> straight;
    std::function<void(CoreNodeTree&)> prepare;
  };
  const auto noTree = [](CoreNodeTree&) {};
  const Case cases[] = {
      {"a new node, then its next values", {{a, {100, 110}}, {a, {120, 130}}, {a, {140}}}, 0, {false, true, true},
       noTree},
      {"loss looked for", {{a, {100, 110}}, {a, {120, 130}}, {a, {150, 160}}}, kPollFlagDetectLoss,
       {false, true, true}, noTree},
      {"holes filled", {{a, {100, 110}}, {a, {130, 140}}}, kPollFlagDetectLoss | kPollFlagFillHoles, {false, true},
       noTree},
      {"loss raised", {{a, {100, 110}}, {a, {120, 130}}, {a, {150, 160}}},
       kPollFlagDetectLoss | kPollFlagThrowOnLoss, {false, false, false}, noTree},
      {"another value between", {{a, {100, 110}}, {on, {}}, {a, {120}}}, 0, {false, false, true}, noTree},
      {"two paths taking turns", {{a, {100}}, {b, {100}}, {a, {110}}, {b, {110}}}, 0, {false, false, true, true},
       noTree},
      {"the path in other letters", {{a, {100}}, {"/DEV8/Demods/0/Sample", {110}}}, 0, {false, true}, noTree},
      {"the caller's tree holds the path without a node", {{a, {100}}, {a, {110}}}, 0, {false, true},
       [&](CoreNodeTree& tree) { tree[a] = nullptr; }},
      {"the caller's tree holds another container at the path", {{a, {100}}}, 0, {false},
       [&](CoreNodeTree& tree) { tree[a] = std::make_shared<qvData<CoreDouble>>(true); }},
  };
  struct Run {
    CoreNodeTree tree;
    std::vector<std::string> failures;
    std::vector<bool> straight;
  };
  const auto run = [&](const Case& c, bool keep) {
    ScriptedPollSession scripted;
    scripted.setTimeBase("/dev8/", 1.0 / 1024);
    scripted.keepSamples(keep);
    for (const Value& v : c.values) {
      if (v.timestamps.empty()) {
        scripted.addEvent(*timedDoubles(v.path, {5}));
      } else {
        scripted.addEvent(*demodSamples(v.path, v.timestamps));
      }
    }
    Run out;
    c.prepare(out.tree);
    for (size_t i = 0; i < c.values.size(); ++i) {
      PollToNodeTree command(0, out.tree, c.flags, nullptr);
      try {
        scripted.execute(command);
        out.failures.emplace_back();
      } catch (const std::exception& e) {
        out.failures.emplace_back(e.what());
      }
      const QVEvent& buffer = scripted.buffer();
      out.straight.push_back(buffer.valueType == QV_VALUE_TYPE_DEMOD_SAMPLE && buffer.data[0] == 0xA5);
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Run through = run(c, false);
    const Run kept = run(c, true);
    EXPECT_EQ(kept.straight, c.straight);
    EXPECT_EQ(kept.failures, through.failures);
    ASSERT_EQ(kept.tree.size(), through.tree.size());
    for (const auto& [path, node] : through.tree) {
      SCOPED_TRACE(path);
      ASSERT_EQ(kept.tree.count(path), 1u);
      const auto& other = kept.tree.at(path);
      ASSERT_EQ(other == nullptr, node == nullptr);
      if (node == nullptr) continue;
      EXPECT_EQ(other->name(), node->name());
      auto* samples = dynamic_cast<qvData<CoreDemodSample>*>(node.get());
      auto* otherSamples = dynamic_cast<qvData<CoreDemodSample>*>(other.get());
      ASSERT_EQ(otherSamples == nullptr, samples == nullptr);
      if (samples == nullptr) continue;
      const auto& want = samples->lastChunk();
      const auto& got = otherSamples->lastChunk();
      ASSERT_EQ(got.samples.size(), want.samples.size());
      EXPECT_EQ(std::memcmp(got.samples.data(), want.samples.data(), want.samples.size() * sizeof(CoreDemodSample)),
                0);
      EXPECT_EQ(got.continuousTime.data_loss, want.continuousTime.data_loss);
      EXPECT_EQ(got.continuousTime.block_loss, want.continuousTime.block_loss);
      EXPECT_EQ(got.continuousTime.last_timestamp, want.continuousTime.last_timestamp);
      EXPECT_EQ(otherSamples->lastTimestamp(), samples->lastTimestamp());
    }
  }
}

TEST(PollFlagsTest, TheFlagWordIsTakenAsItIs) {
  EXPECT_EQ(toPollFlags(0x0F), 0x0Fu);
  EXPECT_EQ(toPollFlags(0), 0u);
}

}  // namespace
}  // namespace quvane::test
