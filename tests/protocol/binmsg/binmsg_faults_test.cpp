// The simulated server's faults as a client meets them: every one ends in an exception or a
// visible gap within the time limits, and the connection either goes on or is closed cleanly.

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/binmsg_sim_fixture.hpp"

namespace quvane::test {
namespace {

class BinmsgFaultsTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    connect();
  }

  double frequency() { return connection.getDoubleData(NodePath("/dev2345/oscs/0/freq")); }
};

TEST_F(BinmsgFaultsTest, DelayedReplyTimesOutAndALateReplyIsNotTakenForAnother) {
  BinmsgConnection::Timeouts limits = connection.timeouts();
  limits.reply = 200ms;
  connection.setTimeouts(limits);
  server->setReplyDelay(600ms);
  EXPECT_THROW(connection.getDoubleData(NodePath("/dev2345/sigouts/0/range")), ApiTimeoutException);
  EXPECT_TRUE(connection.isConnected());
  server->setReplyDelay(0ms);
  limits.reply = 3000ms;
  connection.setTimeouts(limits);
  // The late reply (1.0) arrives first and must be dropped by its reference number.
  EXPECT_EQ(frequency(), 1e5);
}

TEST_F(BinmsgFaultsTest, DroppedConnectionIsReportedAndCanBeReconnected) {
  server->dropConnections();
  EXPECT_THROW(frequency(), ApiConnectionException);
  EXPECT_FALSE(connection.isConnected());
  EXPECT_THROW(frequency(), ApiConnectionException);
  connect();
  EXPECT_EQ(frequency(), 1e5);
}

TEST_F(BinmsgFaultsTest, ConnectionDroppedInsteadOfAReply) {
  server->dropConnectionOnNextRequest();
  try {
    frequency();
    FAIL();
  } catch (const ApiConnectionException& e) {
    EXPECT_NE(std::string(e.what()).find("closed the connection"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(connection.isConnected());
}

TEST_F(BinmsgFaultsTest, DroppedConnectionEndsAPoll) {
  connection.subscribe(NodePath("/dev2345/demods/0/sample"));
  connection.poll(*event, 500ms);
  server->dropConnections();
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  bool failed = false;
  while (!failed && std::chrono::steady_clock::now() < deadline) {
    try {
      connection.poll(*event, 100ms);
    } catch (const ApiConnectionException&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(connection.isConnected());
}

// A server that says nothing at all (its streams paused, its replies held) while the connection
// owes it attention, with a short silence limit: 0.6 s instead of 20 s.
class SilentServerTest : public BinmsgFaultsTest {
 protected:
  void SetUp() override {
    BinmsgFaultsTest::SetUp();
    BinmsgConnection::Timeouts limits = connection.timeouts();
    limits.silence = 600ms;
    limits.probe = 100ms;
    connection.setTimeouts(limits);
  }

  void silence() {
    server->pauseStreams();
    server->holdReplies();
  }

  std::size_t probes() const {
    std::size_t count = 0;
    for (const auto& request : server->requests()) {
      count += request.code == binmsg::code(binmsg::MessageCode::listNodes) && request.argument == "/qv/alive";
    }
    return count;
  }

  static void expectLoss(const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "the call passed";
    } catch (const ApiConnectionException& e) {
      EXPECT_THAT(std::string(e.what()), ::testing::HasSubstr("sent nothing for"));
      EXPECT_THAT(std::string(e.what()), ::testing::HasSubstr("given up as lost"));
    }
  }
};

TEST_F(SilentServerTest, AQuietServerThatAnswersItsProbesStaysConnected) {
  connection.subscribe(NodePath("/dev2345/oscs/0/freq"));
  server->pauseStreams();
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) connection.poll(*event, 200ms);
  EXPECT_TRUE(connection.isConnected());
  EXPECT_GE(probes(), 2u);
  EXPECT_EQ(frequency(), 1e5);
}

TEST_F(SilentServerTest, AQuietServerLeftUnreadPastTheLimitStaysConnected) {
  // The user does other work between polls for longer than the limit; the server answered its
  // probe meanwhile, or was never asked.
  connection.subscribe(NodePath("/dev2345/oscs/0/freq"));
  server->pauseStreams();
  for (int round = 0; round < 2; ++round) {
    connection.poll(*event, 200ms);
    std::this_thread::sleep_for(1000ms);
    connection.poll(*event, 10ms);
    EXPECT_TRUE(connection.isConnected()) << "round " << round;
  }
  EXPECT_EQ(frequency(), 1e5);
}

TEST_F(SilentServerTest, ASubscribedPollEndsOnceTheServerIsSilentForTheLimit) {
  connection.subscribe(NodePath("/dev2345/demods/0/sample"));
  pollUntil([&] { return event->count != 0; }, [](const QVEvent&) {});
  silence();
  const auto start = std::chrono::steady_clock::now();
  // Also a poll that would wait far longer ends at the limit.
  expectLoss([&] {
    for (;;) connection.poll(*event, 60000ms);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(connection.isConnected());
  EXPECT_GE(probes(), 1u);
  expectLoss([&] { frequency(); });
  expectLoss([&] { connection.poll(*event, 10ms); });
  server->releaseReplies();
  connect();
  EXPECT_EQ(frequency(), 1e5);
}

TEST_F(SilentServerTest, ARequestToASilentServerLosesTheLinkAndKeepsThePollData) {
  connection.subscribe(NodePath("/dev2345/demods/0/sample"));
  ASSERT_TRUE(server->waitForPollDataBytes(server->pollDataBytesWritten() + 4096, 10s));
  silence();
  expectLoss([&] { frequency(); });
  EXPECT_FALSE(connection.isConnected());
  // What arrived before the silence is still handed out, then the loss.
  connection.poll(*event, 10ms);
  EXPECT_NE(event->count, 0u);
  expectLoss([&] {
    for (;;) connection.poll(*event, 10ms);
  });
}

TEST_F(SilentServerTest, WithoutSubscriptionsAQuietServerIsNeitherProbedNorLost) {
  server->pauseStreams();
  connection.poll(*event, 1000ms);
  EXPECT_TRUE(connection.isConnected());
  EXPECT_EQ(probes(), 0u);
  // A reply limit shorter than the silence limit is a time-out, as before.
  BinmsgConnection::Timeouts limits = connection.timeouts();
  limits.reply = 200ms;
  connection.setTimeouts(limits);
  server->holdReplies();
  EXPECT_THROW(frequency(), ApiTimeoutException);
  EXPECT_TRUE(connection.isConnected());
}

TEST_F(BinmsgFaultsTest, LostSamplesLeaveAGapAndNoSampleIsInvented) {
  connection.subscribe(NodePath("/dev2345/demods/0/sample"));
  std::vector<QVDemodSample> samples;
  const auto take = [&](const QVEvent& e) {
    const auto batch = records<QVDemodSample>(e);
    samples.insert(samples.end(), batch.begin(), batch.end());
  };
  pollUntil([&] { return samples.size() >= 20; }, take);
  server->loseSamples(5);
  const std::size_t before = samples.size();
  pollUntil([&] { return samples.size() >= before + 50; }, take);
  ASSERT_GE(samples.size(), before + 50);
  std::size_t gaps = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const uint64_t delta = samples[i].timestamp - samples[i - 1].timestamp;
    if (delta != 60000) {
      EXPECT_EQ(delta, 6 * 60000u) << "sample " << i;
      ++gaps;
    }
    // Each delivered sample is the one of its own timestamp.
    EXPECT_NEAR(samples[i].phase, expectedPhase(1e5, samples[i].timestamp, kLockinClockbase), 1e-9);
  }
  EXPECT_EQ(gaps, 1u);
}

TEST_F(BinmsgFaultsTest, TruncatedReplyIsAnErrorAndTheConnectionGoesOn) {
  server->sendMalformed(sim::MalformedKind::truncatedReply);
  try {
    frequency();
    FAIL();
  } catch (const binmsg::MalformedMessageException& e) {
    EXPECT_EQ(e.detail(), "reply to GET_DOUBLE of /dev2345/oscs/0/freq: field 'value' needs 8 bytes, only 7 left");
  }
  EXPECT_EQ(frequency(), 1e5);
}

TEST_F(BinmsgFaultsTest, ReplyWithAnotherCodeIsAnError) {
  server->sendMalformed(sim::MalformedKind::wrongReplyCode);
  try {
    frequency();
    FAIL();
  } catch (const binmsg::MalformedMessageException& e) {
    EXPECT_NE(e.detail().find("the reply has the code GET_INTEGER reply instead of GET_DOUBLE reply"),
              std::string::npos)
        << e.detail();
  }
  EXPECT_EQ(frequency(), 1e5);
}

TEST_F(BinmsgFaultsTest, OversizedFrameClosesTheConnection) {
  server->sendMalformed(sim::MalformedKind::oversizedFrame);
  EXPECT_THROW(frequency(), binmsg::OversizedFrameException);
  EXPECT_FALSE(connection.isConnected());
  connect();
  EXPECT_EQ(frequency(), 1e5);
}

TEST_F(BinmsgFaultsTest, MalformedPollDataIsAnErrorOfThatPollOnly) {
  struct Case {
    sim::MalformedKind kind;
    std::string expected;
    /// Where the lost frame is counted: a path too long for any node is counted under "".
    std::string lostPath;
  };
  const std::string freq = "/dev2345/oscs/0/freq";
  const Case cases[] = {
      {sim::MalformedKind::badRecordCount, "does not match", freq},
      {sim::MalformedKind::unknownValueType, "event of value type 9999: not a node value type", freq},
      {sim::MalformedKind::pathTooLong, "is too long (300 bytes, max allowed is 255 bytes)", ""},
  };
  for (const auto& c : cases) {
    server->sendMalformed(c.kind);
    connection.getValueAsPollData(NodePath("/dev2345/oscs/0/freq"));
    try {
      connection.poll(*event, 500ms);
      ADD_FAILURE() << c.expected;
    } catch (const ClientException& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    EXPECT_EQ(event->count, 0u);
    EXPECT_EQ(connection.takeLostPollData(), (std::map<std::string, uint64_t>{{c.lostPath, 1}}));
    connection.getValueAsPollData(NodePath("/dev2345/oscs/0/freq"));
    connection.poll(*event, 500ms);
    ASSERT_EQ(event->valueType, 32u) << c.expected;
    EXPECT_EQ(records<QVDoubleData>(*event).at(0).value, 1e5);
  }
}

TEST_F(BinmsgFaultsTest, AReplyWaitEndsAtItsLimitWhilePollDataKeepsArriving) {
  BinmsgConnection::Timeouts limits = connection.timeouts();
  limits.reply = 1000ms;
  connection.setTimeouts(limits);
  connection.setPollQueueLimit(1 << 20);
  server->holdReplies();
  server->startFlood();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(frequency(), ApiTimeoutException);
  // Generous for a loaded machine; without the check on every frame the wait would never end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, limits.reply + 5s);
  // What did not fit into the queue is counted for its path, once.
  const auto lost = connection.takeLostPollData();
  ASSERT_EQ(lost.size(), 1u);
  ASSERT_EQ(lost.count("/qv/sim/flood"), 1u);
  EXPECT_GT(lost.at("/qv/sim/flood"), 0u);
  EXPECT_TRUE(connection.takeLostPollData().empty());
  server->stopFlood();
  server->releaseReplies();
  limits.reply = 10000ms;
  connection.setTimeouts(limits);
  EXPECT_EQ(frequency(), 1e5);
}

TEST_F(BinmsgFaultsTest, PollDataKeptDuringARequestOutlivesTheConnection) {
  connection.subscribe(NodePath("/dev2345/demods/0/sample"));
  server->holdReplies();
  auto reply = std::async(std::launch::async, [&] { return frequency(); });
  ASSERT_TRUE(server->waitForRequest(binmsg::code(binmsg::MessageCode::getDouble), 10s));
  ASSERT_TRUE(server->waitForPollDataBytes(server->pollDataBytesWritten() + 1, 10s));
  server->dropConnections();
  EXPECT_THROW(reply.get(), ApiConnectionException);
  EXPECT_FALSE(connection.isConnected());
  // What arrived before the end is handed out first; then the lost connection is reported.
  std::size_t received = 0;
  for (;;) {
    try {
      connection.poll(*event, 0ms);
    } catch (const ApiConnectionException&) {
      break;
    }
    ASSERT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
    ++received;
  }
  EXPECT_GT(received, 0u);
}

TEST_F(BinmsgFaultsTest, ControlNodesInjectFaults) {
  connection.setIntegerData(NodePath("/qv/sim/faults/malformed"), 1, SetValueMode::plain);
  EXPECT_THROW(frequency(), binmsg::MalformedMessageException);
  EXPECT_EQ(frequency(), 1e5);
  BinmsgConnection other;
  other.connect("127.0.0.1", server->port(), QV_API_LEVEL6);
  connection.setIntegerData(NodePath("/qv/sim/faults/drop"), 1, SetValueMode::plain);
  EXPECT_THROW(other.getDoubleData(NodePath("/dev2345/oscs/0/freq")), ApiConnectionException);
  EXPECT_THROW(frequency(), ApiConnectionException);
}

TEST_F(BinmsgFaultsTest, ConnectThatIsNotAcceptedInTimeIsAConnectionError) {
  connection.disconnect();
  server->setReplyDelay(1000ms);
  BinmsgConnection::Timeouts limits = connection.timeouts();
  limits.connect = 300ms;
  connection.setTimeouts(limits);
  try {
    connect();
    FAIL();
  } catch (const ApiConnectionException& e) {
    EXPECT_NE(std::string(e.what()).find("did not accept the connection within 300 ms"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(connection.isConnected());
}

}  // namespace
}  // namespace quvane::test
