// The API session against the simulated data server over loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/missing_sample_handler.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/api_session/auto_connection.hpp"
#include "quvane/test/eventually.hpp"

namespace quvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr double kLockinClockbase = 60e6;

// Request codes of the binary message protocol, as the server records them.
constexpr uint16_t kSetDouble = 20;
constexpr uint16_t kSetInteger = 22;
constexpr uint16_t kTransactionBegin = 48;
constexpr uint16_t kTransactionEnd = 50;
constexpr uint16_t kEchoDevice = 54;
constexpr uint16_t kConnectDevice = 56;
constexpr uint16_t kDisconnectDevice = 58;
constexpr uint16_t kSync = 44;
constexpr uint16_t kUpdateDevices = 46;
constexpr uint16_t kGetDouble = 10;
constexpr uint16_t kSetVector = 30;

uint16_t closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

/// Names the container of a node.
class KindOf final : public CoreNodeVisitor {
 public:
  void visit(QvNodeNone&) override { kind = "none"; }
  void visit(qvData<CoreDouble>&) override { kind = "double"; }
  void visit(qvData<CoreInteger>&) override { kind = "integer"; }
  void visit(qvData<CoreComplex>&) override { kind = "complex"; }
  void visit(qvData<CoreString>&) override { kind = "string"; }
  void visit(qvData<std::string>&) override { kind = "text"; }
  void visit(qvData<CoreDemodSample>&) override { kind = "demod"; }
  void visit(qvData<CoreAsyncReply>&) override { kind = "asyncreply"; }
  using CoreNodeVisitor::visit;
  std::string kind = "other";
};

std::string kindOf(QvNode& node) {
  KindOf visitor;
  node.accept(visitor);
  return visitor.kind;
}

class ApiSessionSimTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(sim::SimOptions options) {
    server = std::make_unique<sim::DataServerSim>(std::move(options));
    server->start();
  }

  void connect(QVAPIVersion_enum level = QV_API_LEVEL6) {
    api.connect("127.0.0.1", server->port(), level, "");
  }

  std::vector<sim::RecordedRequest> requestsWith(uint16_t code) const {
    std::vector<sim::RecordedRequest> out;
    for (const auto& request : server->requests()) {
      if (request.code == code) out.push_back(request);
    }
    return out;
  }

  BinmsgConnection& connection() {
    return dynamic_cast<BinmsgConnection&>(dynamic_cast<AutoConnection&>(api.clientSession().connection()).current());
  }

  /// Polls until a poll brings the path, whenever the server sends it (bounded, so that a server
  /// that never sends it fails the test).
  CoreNodeTree pollUntil(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
      CoreNodeTree tree = api.poll(0.1, 20, 0);
      if (tree.count(path) != 0) return tree;
    }
    return {};
  }

  void setReplyLimit(std::chrono::milliseconds limit) {
    BinmsgConnection::Timeouts limits = connection().timeouts();
    limits.reply = limit;
    connection().setTimeouts(limits);
  }

  std::unique_ptr<sim::DataServerSim> server;
  ApiSession api;
};

bool lossFlagged(const CoreNodeTree& tree, const std::string& path) {
  return tree.at(path)->lastChunkContinuity()->data_loss;
}

TEST_F(ApiSessionSimTest, ConnectsWithEachApiLevel) {
  for (const QVAPIVersion_enum level :
       {QV_API_LEVEL0, QV_API_LEVEL1, QV_API_LEVEL4, QV_API_LEVEL5, QV_API_LEVEL6}) {
    connect(level);
    EXPECT_EQ(api.getConnectionApiLevel(), level);
  }
  // Each connect replaced the implementation: one connection is left open.
  EXPECT_TRUE(server->waitForOpenConnections(1, 10s));
}

TEST_F(ApiSessionSimTest, RefusesAnUnknownApiLevelWithTheServersAddress) {
  try {
    connect(static_cast<QVAPIVersion_enum>(3));
    FAIL() << "connected";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
    EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:" + std::to_string(server->port())));
  }
}

TEST_F(ApiSessionSimTest, ConnectWithoutServerFailsWithAnExplanation) {
  const uint16_t port = closedPort();
  try {
    api.connect("127.0.0.1", port, QV_API_LEVEL1, "");
    FAIL() << "connected";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_SOCKET_CONNECT);
    // The server is named once, with the reason alone.
    EXPECT_EQ(std::string(e.what()),
              "Unable to connect to the data server at 127.0.0.1:" + std::to_string(port) + ": Connection refused.");
  }
  // The new, unconnected implementation stays: its calls fail without reaching a server.
  EXPECT_THROW(api.getDouble("/dev2345/demods/0/rate"), QVException);
}

TEST_F(ApiSessionSimTest, ALostServerLeavesTheSessionUnconnectedUntilItConnectsAgain) {
  connect();
  ASSERT_TRUE(api.isConnected());
  const uint16_t port = server->port();
  server->stop();
  // Seen without a request: the server's close reaches the client's socket.
  for (int i = 0; i < 1000 && api.isConnected(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(api.isConnected());
  EXPECT_THROW(api.getDouble("/dev2345/demods/0/rate"), QVAPIException);

  sim::SimOptions samePort;
  samePort.port = port;
  start(samePort);
  connect();
  EXPECT_TRUE(api.isConnected());
  EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/0/rate"), 1000.0);
}

TEST_F(ApiSessionSimTest, ChecksTheServerRevision) {
  connect();
  EXPECT_EQ(requestsWith(12).size(), 1u);  // GET_INTEGER of /qv/about/revision
  EXPECT_EQ(requestsWith(12)[0].argument, "/qv/about/revision");

  sim::SimOptions old;
  old.revision = 210100000;
  start(old);
  try {
    connect();
    FAIL() << "connected";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
    EXPECT_THAT(e.what(), HasSubstr("Please update the data server"));
  }
}

TEST_F(ApiSessionSimTest, CallsBeforeConnectFailWithoutReachingAConnection) {
  ApiSession fresh;
  try {
    fresh.getDouble("/dev2345/demods/0/rate");
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
  }
  EXPECT_THROW(fresh.logOn(0xFFFFFFFF, "x.log", 1), QVAPIException);
  EXPECT_EQ(ApiSession::version(), "23.02");
  EXPECT_EQ(ApiSession::revision(), 230241338u);
  EXPECT_EQ(ApiSession::commitHash().size(), 40u);
}

TEST_F(ApiSessionSimTest, GetsAndSetsEveryType) {
  connect();
  api.setDouble("/dev2345/demods/0/timeconstant", 0.01);
  EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/0/timeconstant"), 0.01);
  // The rate is rounded to the clock: the acknowledged value is what the node took.
  EXPECT_DOUBLE_EQ(api.syncSetDouble("/dev2345/demods/0/rate", 1e7), kLockinClockbase / 32);
  api.asyncSetDouble("/dev2345/demods/0/phaseshift", 45.0);
  api.sync();
  EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/0/phaseshift"), 45.0);

  api.setInt("/dev2345/demods/0/order", 4);
  EXPECT_EQ(api.getInt("/dev2345/demods/0/order"), 4);
  EXPECT_EQ(api.syncSetInt("/dev2345/demods/0/order", 99), 8);  // clamped by the node
  api.asyncSetInt("/dev2345/demods/0/harmonic", 3);
  api.sync();
  EXPECT_EQ(api.getInt("/dev2345/demods/0/harmonic"), 3);

  api.setComplex("/dev2345/demods/0/complexoffset", 0.5, -0.25);
  EXPECT_EQ(api.getComplex("/dev2345/demods/0/complexoffset"), std::complex<double>(0.5, -0.25));

  api.setString("/dev8047/awgs/0/sequencer/program", "playWave(w);");
  EXPECT_EQ(api.getString("/dev8047/awgs/0/sequencer/program"), "playWave(w);");
  api.syncSetString("/dev8047/awgs/0/sequencer/program", "wait(1);");
  EXPECT_EQ(api.getString("/dev8047/awgs/0/sequencer/program"), "wait(1);");
  api.asyncSetString("/dev8047/awgs/0/sequencer/program", "");
  api.sync();
  EXPECT_EQ(api.getString("/dev8047/awgs/0/sequencer/program"), "");

  const std::vector<uint8_t> bytes{0, 1, 2, 255};
  api.setByte("/dev8047/awgs/0/commandtable/data", bytes);
  EXPECT_EQ(api.getByte("/dev8047/awgs/0/commandtable/data"), bytes);
  api.syncSetByte("/dev8047/awgs/0/commandtable/data", {7});
  EXPECT_EQ(api.getByte("/dev8047/awgs/0/commandtable/data"), std::vector<uint8_t>{7});
  api.asyncSetByte("/dev8047/awgs/0/commandtable/data", {8, 9});
  api.sync();
  EXPECT_EQ(api.getByte("/dev8047/awgs/0/commandtable/data"), (std::vector<uint8_t>{8, 9}));

  const std::vector<uint32_t> words{1, 2, 3};
  api.setVector("/dev8047/awgs/0/elf/data", words.data(), QV_VECTOR_ELEMENT_TYPE_UINT32, words.size());
  const QvNodeList elf = api.get("/dev8047/awgs/0/elf/data", 0);
  ASSERT_EQ(elf.size(), 1u);
  EXPECT_EQ(elf[0]->name(), "/dev8047/awgs/0/elf/data");

  const auto modes = requestsWith(kSetDouble);
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0].mode, 0);
  EXPECT_EQ(modes[1].mode, 1);
  EXPECT_EQ(modes[2].mode, 2);
}

TEST_F(ApiSessionSimTest, VectorsToWildcardPathsAreRefused) {
  connect();
  const double value = 1;
  try {
    api.setVector("/dev8047/awgs/*/elf/data", &value, QV_VECTOR_ELEMENT_TYPE_DOUBLE, 1);
    FAIL();
  } catch (const QVInternalException& e) {
    EXPECT_STREQ(e.what(), "Setting vector to wildcard paths is not supported.");
    EXPECT_EQ(e.code(), 0x800F);
  }
}

/// Asks every transfer to stop while `stop` is set.
class SwitchedCancel final : public CancelCallback {
 public:
  bool cancel() override { return stop; }
  bool stop = true;
};

class RecordingProgress final : public ProgressCallback {
 public:
  void progress(double fraction) override { fractions.push_back(fraction); }
  std::vector<double> fractions;
};

TEST_F(ApiSessionSimTest, CallbacksHandedOnByWeakReferenceStopAndFollowVectorTransfers) {
  connect();
  const std::string path = "/dev8047/awgs/0/elf/data";
  // 3 MiB of payload: more than one part of a transfer that reports its progress.
  const std::vector<uint32_t> words(3u << 18, 7u);
  const auto send = [&] { api.setVector(path, words.data(), QV_VECTOR_ELEMENT_TYPE_UINT32, words.size()); };

  auto cancel = std::make_shared<SwitchedCancel>();
  api.clientSession().setCancelCallback(cancel);
  EXPECT_THROW(send(), QVInterruptException);
  EXPECT_TRUE(requestsWith(kSetVector).empty());
  cancel->stop = false;
  send();
  EXPECT_EQ(requestsWith(kSetVector).size(), 1u);
  // The session holds no share of the callback: once its owner lets go, nothing stops transfers.
  cancel->stop = true;
  cancel.reset();
  send();
  EXPECT_EQ(requestsWith(kSetVector).size(), 2u);

  auto progress = std::make_shared<RecordingProgress>();
  api.clientSession().setProgressCallback(progress);
  send();
  ASSERT_GE(progress->fractions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(progress->fractions.begin(), progress->fractions.end()));
  EXPECT_GT(progress->fractions.front(), 0.0);
  EXPECT_EQ(progress->fractions.back(), 1.0);
  // The base class reports nothing and stops nothing.
  auto plain = std::make_shared<ProgressCallback>();
  api.clientSession().setProgressCallback(plain);
  send();
  EXPECT_EQ(requestsWith(kSetVector).size(), 4u);
  EXPECT_EQ(requestsWith(kSetVector).back().argument, path);
}

TEST_F(ApiSessionSimTest, ReadsSampleRecords) {
  connect();
  api.setDouble("/dev2345/auxouts/0/offset", 0.5);
  const QVDemodSample demod = api.getSample("/dev2345/demods/0/sample");
  EXPECT_GT(demod.timestamp, 0u);
  EXPECT_DOUBLE_EQ(demod.auxIn0, 0.5);
  const QVAuxInSample aux = api.getAuxInSample("/dev2345/auxins/0/sample");
  EXPECT_DOUBLE_EQ(aux.ch0, 0.5);
  api.setInt("/dev2345/dios/0/output", 0x5A);
  EXPECT_EQ(api.getDIO("/dev2345/dios/0/input").bits, 0x5Au);
}

TEST_F(ApiSessionSimTest, GetsASubtreeAsNamedNodes) {
  connect();
  const QvNodeList nodes = api.get("/DEV2345/demods/0", 8);
  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node->name());
  EXPECT_THAT(names, Contains("/dev2345/demods/0/rate"));
  EXPECT_THAT(names, Contains("/dev2345/demods/0/order"));
  for (const auto& node : nodes) {
    if (node->name() == "/dev2345/demods/0/rate") {
      EXPECT_EQ(kindOf(*node), "double");
      EXPECT_DOUBLE_EQ(node->lastValue(), 1000.0);
    }
  }
}

TEST_F(ApiSessionSimTest, GetOnABrixoServerReadsBySubscriptionWithoutTheExcludedNodes) {
  sim::SimOptions brixo;
  brixo.brixo = true;
  start(brixo);
  connect();
  const QvNodeList nodes = api.get("/dev2345/scopes/0", 0);
  std::vector<std::string> names;
  for (const auto& node : nodes) names.push_back(node->name());
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("/dev2345/scopes/0/channel", "/dev2345/scopes/0/enable",
                                 "/dev2345/scopes/0/length", "/dev2345/scopes/0/time"));
  for (const auto& request : requestsWith(32)) {  // SUBSCRIBE
    EXPECT_NE(request.argument, "/dev2345/scopes/0/wave");
  }
  EXPECT_EQ(requestsWith(32).size(), requestsWith(34).size());  // every subscription ended again
}

TEST_F(ApiSessionSimTest, ListsNodesAndFormatsHelp) {
  connect();
  const auto paths = api.listNodes("/dev2345/demods/0", 1);
  EXPECT_THAT(paths, Contains("/dev2345/demods/0/rate"));
  const std::string json = api.listNodesJson("/dev2345/demods/0/rate", 0);
  EXPECT_THAT(json, HasSubstr("Demodulator sample rate"));
  const std::string help = api.help("/dev2345/demods/0/rate");
  EXPECT_THAT(help, HasSubstr("/DEV2345/DEMODS/0/RATE\nDemodulator sample rate\n"));
  EXPECT_THAT(help, HasSubstr("Properties: Read, Write, Setting\n"));
  EXPECT_THAT(help, HasSubstr("Unit: 1/s\n"));
  try {
    api.help("/dev2345/nosuchnode");
    FAIL() << "help of a path without nodes";
  } catch (const ApiNotFoundException& e) {
    EXPECT_EQ(e.extended(), "Path '/dev2345/nosuchnode'.");
  }
}

TEST_F(ApiSessionSimTest, PollsSubscribedSamplesIntoATree) {
  connect();
  api.subscribe("/dev2345/demods/0/sample");
  const CoreNodeTree tree = pollUntil("/dev2345/demods/0/sample");
  const auto found = tree.find("/dev2345/demods/0/sample");
  ASSERT_NE(found, tree.end());
  EXPECT_EQ(kindOf(*found->second), "demod");
  EXPECT_FALSE(found->second->allChunksEmpty());
  for (const auto& [path, node] : tree) EXPECT_FALSE(node->allChunksEmpty()) << path;
  api.unsubscribe("/dev2345/demods/0/sample");
  // Samples sent before the unsubscribe was handled are still delivered; none come after it.
  api.sync();
  for (int i = 0; i < 100 && api.poll(0.02, 5, 0).count("/dev2345/demods/0/sample") != 0; ++i) {
  }
  const CoreNodeTree after = api.poll(0.05, 10, 0);
  EXPECT_EQ(after.count("/dev2345/demods/0/sample"), 0u);
}

TEST_F(ApiSessionSimTest, TheFlagWordOfAPollReachesTheChunksItFills) {
  struct FlagCase {
    uint32_t flags;
    bool fill;
    bool throwOnLoss;
    bool detect;
  };
  connect();
  api.subscribe("/dev2345/demods/0/sample");
  for (const FlagCase& c : {FlagCase{0x0D, true, true, true}, FlagCase{0x01, true, false, false},
                            FlagCase{0x08, false, false, true}, FlagCase{0x02, false, false, false}}) {
    SCOPED_TRACE(c.flags);
    const CoreNodeTree tree = api.poll(0.2, 20, c.flags);
    const auto found = tree.find("/dev2345/demods/0/sample");
    ASSERT_NE(found, tree.end());
    const auto* demods = dynamic_cast<const qvData<CoreDemodSample>*>(found->second.get());
    ASSERT_NE(demods, nullptr);
    const ContinuousTime& record = demods->lastChunk().continuousTime;
    EXPECT_EQ(record.fill_holes, c.fill);
    EXPECT_EQ(record.throw_on_loss, c.throwOnLoss);
    EXPECT_EQ(record.detect_loss, c.detect);
  }
}

TEST_F(ApiSessionSimTest, PollRefusesDurationsThatNoWaitCanKeep) {
  connect();
  const std::string longer = " s is longer than a poll can wait (at most 9223372036 s).";
  const std::vector<std::pair<double, std::string>> cases{
      {-0.5, "Recording time must be positive."},
      {std::nan(""), "Recording time must be positive."},
      {-HUGE_VAL, "Recording time must be positive."},
      // A span the clock cannot reach would saturate into a poll without end.
      {HUGE_VAL, "Recording time of inf" + longer},
      {1e300, "Recording time of 1e+300" + longer},
      {9223372037.0, "Recording time of 9.22337e+09" + longer}};
  for (const auto& [duration, text] : cases) {
    try {
      api.poll(duration, 10, 0);
      FAIL() << duration;
    } catch (const QVAPIException& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
  EXPECT_NO_THROW(api.poll(0.0, 1, 0));
}

TEST_F(ApiSessionSimTest, ModuleDurationsAndSweepBoundsThatAreNoNumbersAreRefused) {
  connect();
  const uint64_t daq = api.createDataAcquisitionModule();
  const uint64_t sweep = api.createModule("sweep");
  api.setModuleParameter<std::string>(sweep, "device", "dev2345");
  api.setModuleParameter<double>(daq, "duration", 0.25);
  api.setModuleParameter<double>(sweep, "start", 2000.0);
  api.setModuleParameter<double>(sweep, "stop", 30000.0);
  // (module, parameter, value); the refusal comes from the set itself, and the value stays.
  const std::vector<std::tuple<uint64_t, std::string, double>> cases{
      {daq, "duration", std::nan("")}, {daq, "duration", HUGE_VAL}, {daq, "duration", 1e300},
      {sweep, "start", std::nan("")},  {sweep, "stop", std::nan("")}};
  for (const auto& [module, parameter, value] : cases) {
    SCOPED_TRACE(parameter + " " + std::to_string(value));
    const double before = api.moduleGetDouble(module, parameter);
    try {
      api.setModuleParameter<double>(module, parameter, value);
      FAIL();
    } catch (const QVAPIException& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("is not accepted for"));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(parameter));
    }
    EXPECT_EQ(api.moduleGetDouble(module, parameter), before);
  }
  // Numbers out of range are still clamped, as before: a negative duration becomes no duration.
  EXPECT_NO_THROW(api.setModuleParameter<double>(daq, "duration", -1.0));
  EXPECT_NO_THROW(api.setModuleParameter<double>(sweep, "start", 5000.0));
  EXPECT_EQ(api.moduleGetDouble(sweep, "start"), 5000.0);
}

/// Demodulator samples of one poll after another, with the gaps the server made and the losses
/// the client reported.
class PollLossTest : public ApiSessionSimTest {
 protected:
  static constexpr const char* kDemod = "/dev2345/demods/0/sample";
  static constexpr uint64_t kStep = 60000;  // 1 kSa/s at 60 MHz

  /// One poll; true when it brought samples of the stream. A sample-loss exception is noted.
  bool pollOnce(uint32_t flags, double duration = 0.05) {
    CoreNodeTree tree;
    try {
      tree = api.poll(duration, 20, flags);
    } catch (const ApiSampleLossException&) {
      ++raised;
      return false;
    }
    if (tree.count(kDemod) == 0) return false;
    const auto& chunk = dynamic_cast<qvData<CoreDemodSample>&>(*tree.at(kDemod)).lastChunk();
    if (chunk.samples.empty()) return false;
    lastPoll.assign(chunk.samples.begin(), chunk.samples.end());
    lastPollFlagged = chunk.continuousTime.data_loss;
    last = chunk.samples.back().timestamp;
    return true;
  }

  /// Polls until everything sent so far has been taken; the stream must be paused.
  void drain(uint32_t flags) {
    api.sync();  // its reply follows every frame sent before it
    while (pollOnce(flags, 0.02)) {
      EXPECT_FALSE(lastPollFlagged);
    }
  }

  /// Polls until `count` samples have come (bounded, so that a silent server fails the test);
  /// returns the first of them and whether any of their polls was flagged.
  std::optional<std::pair<uint64_t, bool>> pollSamples(uint32_t flags, std::size_t count) {
    std::optional<uint64_t> first;
    bool flagged = false;
    std::size_t received = 0;
    for (int i = 0; i < 200 && received < count; ++i) {
      if (!pollOnce(flags)) continue;
      if (!first) first = lastPoll.front().timestamp;
      flagged = flagged || lastPollFlagged;
      received += lastPoll.size();
    }
    if (!first || received < count) return std::nullopt;
    return std::make_pair(*first, flagged);
  }

  std::vector<CoreDemodSample> lastPoll;
  bool lastPollFlagged = false;
  uint64_t last = 0;
  int raised = 0;
};

TEST_F(PollLossTest, ALossAtAPollBoundaryIsFlagged) {
  connect();
  api.subscribe(kDemod);
  for (const uint32_t flags : {kPollFlagDetectLoss, kPollFlagDetectLoss | kPollFlagThrowOnLoss}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE("flags " + std::to_string(flags) + ", round " + std::to_string(round));
      // The next poll begins exactly where the last one ended, and the server then leaves out 100.
      server->pauseStreams();
      drain(flags);
      const uint64_t before = last;
      server->loseSamples(100);
      server->resumeStreams();
      raised = 0;
      // Two samples after the gap tell a loss from a change of rate; they may come in two polls.
      const auto after = pollSamples(flags, 20);
      ASSERT_TRUE(after.has_value());
      if (before == 0) continue;  // nothing came before the first pause
      EXPECT_EQ(after->first, before + 101 * kStep);
      EXPECT_TRUE(after->second);
      // With the throw flag the loss is raised, and the next poll hands out what was kept.
      EXPECT_EQ(raised, (flags & kPollFlagThrowOnLoss) != 0 ? 1 : 0);
    }
  }
}

TEST_F(PollLossTest, PollDataDroppedDuringARequestFlagsItsPathOnTheNextPoll) {
  connect();
  connection().setPollQueueLimit(256 << 10);
  server->holdReplies();
  server->startFlood();
  auto reply = std::async(std::launch::async, [&] { return api.getDouble("/dev2345/oscs/0/freq"); });
  ASSERT_TRUE(server->waitForRequest(kGetDouble, 10s));
  ASSERT_TRUE(server->waitForPollDataBytes(server->pollDataBytesWritten() + (4 << 20), 10s));
  server->stopFlood();
  server->releaseReplies();
  EXPECT_EQ(reply.get(), 1e5);
  // No detection asked for: the loss is known, not found in timestamps.
  const CoreNodeTree tree = api.poll(0.1, 20, 0);
  ASSERT_EQ(tree.count("/qv/sim/flood"), 1u);
  EXPECT_TRUE(lossFlagged(tree, "/qv/sim/flood"));
}

TEST_F(PollLossTest, ABadEventMidPollCostsOnlyItselfAndFlagsItsPath) {
  const std::string path = "/dev2345/oscs/0/freq";
  struct Case {
    const char* what;
    std::optional<sim::MalformedKind> malformed;  // else the connection is dropped
    bool flagged;                                 // false where the path cannot be read
  };
  // A dropped connection ends every stream: what came before it is flagged as lost data.
  const Case cases[] = {
      {"record count", sim::MalformedKind::badRecordCount, true},
      {"unknown type", sim::MalformedKind::unknownValueType, true},
      {"path too long", sim::MalformedKind::pathTooLong, false},
      {"connection dropped", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    connect();
    api.getTimeBase(path);  // known before the connection can go
    api.getAsEvent(path);   // a good value, kept by the connection until polled
    if (c.malformed) {
      server->sendMalformed(*c.malformed);
      api.getAsEvent(path);  // sent malformed
      api.setDouble(path, 2e5);
      api.getAsEvent(path);
      // The poll goes on past the bad event and hands out the values before and after it, its
      // path flagged where the path could be read.
      const CoreNodeTree polled = api.poll(1.0, 100, 0);
      ASSERT_EQ(polled.count(path), 1u);
      EXPECT_EQ(polled.at(path)->lastValue(), 2e5);
      EXPECT_EQ(dynamic_cast<qvData<CoreDouble>&>(*polled.at(path)).lastChunk().samples.size(), 2u);
      EXPECT_EQ(lossFlagged(polled, path), c.flagged);
      api.setDouble(path, 1e5);
      continue;
    }
    server->dropConnections();
    // The poll that meets the loss hands out what came before it; the next one fails.
    const CoreNodeTree kept = api.poll(1.0, 100, 0);
    ASSERT_EQ(kept.count(path), 1u);
    EXPECT_EQ(kept.at(path)->lastValue(), 1e5);
    EXPECT_EQ(lossFlagged(kept, path), c.flagged);
    EXPECT_THROW(api.poll(0.2, 20, 0), ApiConnectionException);
  }
}

TEST_F(PollLossTest, APollOfALostSessionRunsOnToTheLossAndMarksIt) {
  connect();
  api.subscribe(kDemod);
  ASSERT_TRUE(pollSamples(0, 1).has_value());
  // Frames that no poll takes before the loss: more than the shortest poll takes in one step.
  ASSERT_TRUE(server->waitForPollDataBytes(server->pollDataBytesWritten() + 200 * sizeof(QVDemodSample), 10s));
  server->dropConnections();
  EXPECT_THROW(api.getDouble("/dev2345/oscs/0/freq"), ClientException);
  ASSERT_TRUE(eventually([&] { return !api.isConnected(); }));
  // However short, the poll hands out every sample from before the loss, marked as lost data;
  // stopping short of the loss would leave the next poll nothing to mark.
  const CoreNodeTree kept = api.poll(1e-6, 20, 0);
  ASSERT_EQ(kept.count(kDemod), 1u);
  const auto& samples = dynamic_cast<qvData<CoreDemodSample>&>(*kept.at(kDemod)).lastChunk().samples;
  ASSERT_GE(samples.size(), 100u);
  EXPECT_EQ(samples.front().timestamp, last + kStep);
  for (size_t k = 1; k < samples.size(); ++k) {
    ASSERT_EQ(samples[k].timestamp - samples[k - 1].timestamp, kStep) << "sample " << k;
  }
  EXPECT_TRUE(lossFlagged(kept, kDemod));
  EXPECT_THROW(api.poll(0.2, 20, 0), ApiConnectionException);
}

TEST_F(PollLossTest, AServerThatStreamsFasterThanWeReadCannotStretchAWaitOrAPoll) {
  connect();
  const auto limit = 1000ms;
  setReplyLimit(limit);
  connection().setPollQueueLimit(4 << 20);
  server->holdReplies();
  server->startFlood();
  // Bounds generous for a loaded machine; without a check on every read these waits never end.
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(api.subscribe(kDemod), ApiTimeoutException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, limit + 5s);
  // The poll's first value needs the time base, whose reply is held.
  start = std::chrono::steady_clock::now();
  EXPECT_THROW(api.poll(0.5, 100, 0), ApiTimeoutException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms + limit + 5s);
  // With replies flowing the poll ends at its duration, however much keeps coming. The time base's
  // reply may queue behind the flood on a loaded machine, so it gets the usual limit; an unchecked
  // poll would still run far past the bound.
  server->releaseReplies();
  const auto usualLimit = 20s;
  setReplyLimit(usualLimit);
  start = std::chrono::steady_clock::now();
  const CoreNodeTree tree = api.poll(0.5, 100, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms + usualLimit + 5s);
  EXPECT_EQ(tree.count("/qv/sim/flood"), 1u);
  server->stopFlood();
}

TEST_F(ApiSessionSimTest, PollsOneEvent) {
  connect();
  EXPECT_EQ(kindOf(*api.pollEvent(10)), "none");
  api.getAsEvent("/dev2345/demods/0/order");
  const std::unique_ptr<QvNode> node = api.pollEvent(1000);
  EXPECT_EQ(node->name(), "/dev2345/demods/0/order");
  EXPECT_EQ(node->lastValue(), 3.0);

  auto event = std::make_unique<QVEvent>();
  api.getAsEvent("/dev2345/demods/0/rate");
  api.pollDataEx(*event, 1000);
  EXPECT_EQ(event->count, 1u);
  EXPECT_STRCASEEQ(event->path, "/dev2345/demods/0/rate");
}

TEST_F(ApiSessionSimTest, AsynchronousRequestsAnswerThroughPolls) {
  connect();
  // The value first, then the reply to the tagged request.
  api.asyncGetAsEvent("/dev2345/demods/0/rate", 8);
  const std::unique_ptr<QvNode> value = api.pollEvent(1000);
  EXPECT_EQ(kindOf(*value), "double");
  const std::unique_ptr<QvNode> reply = api.pollEvent(1000);
  EXPECT_EQ(kindOf(*reply), "asyncreply");
  EXPECT_EQ(reply->name(), "/dev2345/demods/0/rate");
  // A reply that arrives during a poll becomes a node of its own.
  api.asyncUnsubscribe("/dev2345/demods/1/order", 9);
  const CoreNodeTree tree = pollUntil("/dev2345/demods/1/order");
  ASSERT_EQ(tree.count("/dev2345/demods/1/order"), 1u);
  EXPECT_EQ(kindOf(*tree.at("/dev2345/demods/1/order")), "asyncreply");
}

TEST_F(ApiSessionSimTest, TransactionsSendTheirSetsTogetherAtTheEnd) {
  connect();
  server->clearRequests();
  api.beginTransaction();
  api.transactionalSetDouble("/dev2345/demods/1/timeconstant", 0.02);
  api.transactionalSetInt("/dev2345/demods/1/order", 2);
  api.transactionalSetComplex("/dev2345/demods/0/complexoffset", 1, 2);
  api.transactionalSetBytes("/dev8047/awgs/1/commandtable/data", {'x'});
  const std::vector<uint32_t> words{9};
  api.transactionalSetVector("/dev8047/awgs/1/elf/data", words.data(), QV_VECTOR_ELEMENT_TYPE_UINT32, 1);
  EXPECT_TRUE(server->requests().empty());
  api.endTransaction();
  std::vector<uint16_t> codes;
  for (const auto& request : server->requests()) codes.push_back(request.code);
  EXPECT_THAT(codes, ElementsAre(kTransactionBegin, kSetDouble, kSetInteger, 24, 26, 30, kTransactionEnd));
  for (size_t i = 1; i + 1 < server->requests().size(); ++i) EXPECT_EQ(server->requests()[i].mode, 3);
  EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/1/timeconstant"), 0.02);
  EXPECT_EQ(api.getInt("/dev2345/demods/1/order"), 2);
  EXPECT_EQ(api.getComplex("/dev2345/demods/0/complexoffset"), std::complex<double>(1, 2));
  EXPECT_EQ(api.getByte("/dev8047/awgs/1/commandtable/data"), std::vector<uint8_t>{'x'});
}

TEST_F(ApiSessionSimTest, ATransactionLeftOpenByAFailedCallDoesNotSwallowLaterSets) {
  connect();
  // As the front end's cell-array set: a bad row ends the call before the transaction's end.
  api.beginTransaction();
  api.transactionalSetDouble("/dev2345/demods/2/timeconstant", 0.5);
  EXPECT_THROW(api.transactionalSetDouble("/dev2345/demods/2/time constant", 1.0), QVException);
  // A later transactional set reaches the node at once; the abandoned row never does.
  api.transactionalSetDouble("/dev2345/demods/3/timeconstant", 0.25);
  EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/3/timeconstant"), 0.25);
  EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/2/timeconstant"), 0.0081);
  // And a new transaction works as usual.
  api.beginTransaction();
  api.transactionalSetDouble("/dev2345/demods/2/timeconstant", 0.125);
  api.endTransaction();
  EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/2/timeconstant"), 0.125);
}

TEST_F(ApiSessionSimTest, ATransactionWithAFailingSetAppliesTheOthersAndReportsTheFailure) {
  connect();
  const double before = api.getDouble("/dev2345/demods/0/timeconstant");
  struct Case {
    std::string failingPath;
    int32_t code;
    std::string extended;
  };
  const std::vector<Case> cases = {
      {"/dev2345/nosuch/node", QV_WARNING_NOTFOUND, "Path '/dev2345/nosuch/node'."},
      {"/dev2345/system/properties/timebase", QV_ERROR_READONLY,
       "Node /dev2345/system/properties/timebase is read-only."},
  };
  for (const Case& c : cases) {
    api.beginTransaction();
    api.transactionalSetDouble("/dev2345/demods/0/timeconstant", 0.02);
    api.transactionalSetDouble(c.failingPath, 1.0);
    api.transactionalSetInt("/dev2345/demods/0/order", 7);
    try {
      api.endTransaction();
      FAIL() << c.failingPath;
    } catch (const ClientException& e) {
      EXPECT_EQ(e.code(), c.code);
      // The path is named once, as the failure of its own set.
      EXPECT_EQ(e.extended(), c.extended);
    }
    // Each set stands on its own, as over Cap'n Proto: those before and after the failure apply.
    EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/0/timeconstant"), 0.02) << c.failingPath;
    EXPECT_EQ(api.getInt("/dev2345/demods/0/order"), 7) << c.failingPath;
    api.setDouble("/dev2345/demods/0/timeconstant", before);
    api.setInt("/dev2345/demods/0/order", 1);
  }
  // The session goes on: a later transactional set reaches the node at once.
  api.transactionalSetDouble("/dev2345/demods/1/timeconstant", 0.03);
  EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/1/timeconstant"), 0.03);
}

TEST_F(ApiSessionSimTest, ServerAndDeviceCommands) {
  connect();
  server->clearRequests();
  api.echoDevice("dev2345");
  api.sync();
  api.flush();
  api.updateDevices();
  api.connectDevice("dev2345", "1GbE", "");
  api.disconnectDevice("DEV2345");
  std::vector<uint16_t> codes;
  for (const auto& request : server->requests()) codes.push_back(request.code);
  EXPECT_THAT(codes,
              ElementsAre(kEchoDevice, kSync, kSync, kUpdateDevices, kConnectDevice, kDisconnectDevice));
  EXPECT_EQ(requestsWith(kConnectDevice)[0].argument, "DEV2345");
  EXPECT_THROW(api.echoDevice("dev9999"), QVAPIException);
  EXPECT_THROW(api.connectDevice("not a serial", "USB", ""), QVException);
}

TEST_F(ApiSessionSimTest, DeviceCommandsDoNothingWhileDisconnected) {
  connect();
  api.disconnect();
  server->clearRequests();
  EXPECT_NO_THROW(api.connectDevice("dev2345", "USB", ""));
  EXPECT_NO_THROW(api.disconnectDevice("dev2345"));
  EXPECT_TRUE(server->requests().empty());
  api.ensureConnected();
  EXPECT_DOUBLE_EQ(api.getDouble("/dev2345/demods/0/rate"), 1000.0);
}

TEST_F(ApiSessionSimTest, TimeBaseAndMaximumDemodulatorRateComeFromTheDeviceNodes) {
  connect();
  server->clearRequests();
  EXPECT_DOUBLE_EQ(api.getTimeBase("/dev2345/demods/0/sample"), 1 / kLockinClockbase);
  EXPECT_DOUBLE_EQ(api.getTimeBase("/DEV2345/demods/1/sample"), 1 / kLockinClockbase);
  EXPECT_DOUBLE_EQ(api.getTimeBase("/dev8047/oscs/0/freq"), 1 / 2e9);
  EXPECT_DOUBLE_EQ(api.getTimeBase("/qv/about/revision"), 1 / kLockinClockbase);
  EXPECT_EQ(requestsWith(kGetDouble).size(), 3u);
  EXPECT_DOUBLE_EQ(api.clientSession().getMaxDemodRate(NodePath("/dev2345/demods/0/sample")),
                   kLockinClockbase / 32);
  try {
    api.getTimeBase("/zzz/x");
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Could not extract base path from '/zzz/x'.");
  }
}

TEST_F(ApiSessionSimTest, UploadsARealTimeProgram) {
  connect();
  const auto file =
      std::filesystem::temp_directory_path() / ("session_rt_" + std::to_string(server->port()) + ".mem");
  std::ofstream(file) << "// program\n01 02 @4 ABC\n";
  api.programRt("dev2345", file.string());
  EXPECT_EQ(api.getByte("/dev2345/cpus/0/program"), (std::vector<uint8_t>{1, 2, 0, 0, 0x0A, 0xBC}));
  std::filesystem::remove(file);
  EXPECT_THROW(api.programRt("dev2345", file.string()), QVException);
}

TEST_F(ApiSessionSimTest, WritesTheCommandLogToTheFileLogOnNames) {
  connect(QV_API_LEVEL1);
  const auto file =
      std::filesystem::temp_directory_path() / ("session_log_" + std::to_string(server->port()) + ".m");
  api.logOn(0xFFFFFFFF, file.string(), 1);
  api.getDouble("/dev2345/demods/0/rate");
  api.setInt("/dev2345/demods/0/order", 4);
  api.beginTransaction();
  api.transactionalSetDouble("/dev2345/demods/0/timeconstant", 0.5);
  api.endTransaction();
  api.poll(0.0, 5, 0);
  api.logOff();
  api.getDouble("/dev2345/demods/0/rate");
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_THAT(log, HasSubstr("% Log sequence recorded on "));
  EXPECT_THAT(log, HasSubstr("qvDAQ('connect', '127.0.0.1', " + std::to_string(server->port()) + ", 1);"));
  EXPECT_THAT(log, HasSubstr("qvDAQ('getDouble', '/dev2345/demods/0/rate');\n"));
  EXPECT_THAT(log, HasSubstr("qvDAQ('setInt', '/dev2345/demods/0/order', 4);\n"));
  EXPECT_THAT(log, HasSubstr("qvDAQ('poll', "));
  EXPECT_EQ(log.find("getDouble"), log.rfind("getDouble"));  // nothing after logOff
  std::filesystem::remove(file);
}

TEST_F(ApiSessionSimTest, ModuleOperationsKeepTheirTextsUntilModulesExist) {
  connect();
  try {
    api.createModule("nosuchModule");
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), QV_WARNING_NOTFOUND);
    EXPECT_EQ(std::string(e.what()).rfind("Unknown module name 'nosuchModule'. The module names are: sweep, ", 0), 0u)
        << e.what();
  }
  const uint64_t daq = api.createDataAcquisitionModule();
  EXPECT_EQ(api.moduleGetInt(daq, "dataAcquisitionModule/grid/cols"), 512) << "made by the factory once built";
  const uint64_t recorder = api.createRecorderModuleWithBuffer(1, 2.0);
  EXPECT_EQ(api.moduleGetDouble(recorder, "trigger/buffersize"), 2.0) << "made by the factory once built";
  try {
    api.moduleProgress(42);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "No module found for the handle specified.");
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
  }
  try {
    api.setModuleParameter<double>(42, "sweep/start", 1.0);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Illegal module handle encountered in attempt to set parameter 'sweep/start'.");
  }
  const double value = 1;
  try {
    api.setModuleParameter(42, "x", &value, 9, 1);
    FAIL();
  } catch (const QVTypeMismatchException& e) {
    EXPECT_STREQ(e.what(), "Unknown vector element type 9");
  }
}

TEST_F(ApiSessionSimTest, ModuleOperationsRethrowTheOldestExceptionOfAModuleThread) {
  connect();
  api.exceptionCarrier().handle(std::make_exception_ptr(QVException("first worker failure")));
  api.exceptionCarrier().handle(std::make_exception_ptr(QVException("second worker failure")));
  try {
    api.moduleFinished(42);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "first worker failure");
  }
  // A parameter set looks the handle up first.
  EXPECT_THROW(api.setModuleParameter<std::string>(42, "x", "y"), QVException);
  try {
    api.moduleClear(42);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "second worker failure");
  }
  // A disconnect stops taking them; a reconnect takes them again and forgets the old ones.
  api.disconnect();
  api.exceptionCarrier().handle(std::make_exception_ptr(QVException("dropped")));
  api.ensureConnected();
  try {
    api.moduleTrigger(42);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "No module found for the handle specified.");
  }
}

}  // namespace
}  // namespace quvane::test
