// The API session through the broker, end to end: it connects to a simulated orchestrator, which
// names the simulated data server of each device, and reaches every device through that one
// address. The data servers run in this process or as child processes, all on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/nodes/qv_event.h"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/sim_process.hpp"

namespace quvane::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using Uid = std::array<uint8_t, 16>;

// Request codes of the binary message protocol, as the server records them.
constexpr uint16_t kGetDouble = 10;
constexpr uint16_t kSetDouble = 20;

// Kernels are ordered by uid: the lock-in's data server comes first wherever both answer.
constexpr Uid kLockinUid = {0x10, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
constexpr Uid kGeneratorUid = {0x20, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 2};
// A row with a uid already known names that data server again, whatever its address: a second
// server needs a uid of its own.
constexpr Uid kSecondGeneratorUid = {0x30, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 3};

// Streamed by the lock-in's server at the demodulator's rate, and a subscribed setting.
constexpr const char* kLockinStream = "/dev2345/demods/0/sample";
constexpr const char* kGeneratorStream = "/dev8047/oscs/0/freq";

constexpr uint16_t kBinmsg = 0;
constexpr uint16_t kCapnp = 1;

std::string address(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

uint16_t closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

sim::SimKernel row(const std::string& serial, uint16_t port, uint16_t protocol, const Uid& uid,
                   sim::OrchestratorFault fault = sim::OrchestratorFault::none) {
  sim::SimKernel kernel;
  kernel.serial = serial;
  kernel.port = port;
  kernel.wireProtocol = protocol;
  kernel.uid = uid;
  kernel.fault = fault;
  return kernel;
}

std::unique_ptr<sim::CapnpServerSim> capnpHolding(const std::string& device) {
  sim::CapnpSimOptions options;
  options.devices = std::set<std::string>{device};
  auto server = std::make_unique<sim::CapnpServerSim>(options);
  server->start();
  return server;
}

std::unique_ptr<sim::DataServerSim> binmsgHolding(const std::string& device) {
  sim::SimOptions options;
  options.devices = std::set<std::string>{device};
  auto server = std::make_unique<sim::DataServerSim>(options);
  server->start();
  return server;
}

/// One streamed value as the session's poll handed it out.
struct Polled {
  std::string path;
  uint64_t timestamp;
  bool operator==(const Polled&) const = default;
};

void PrintTo(const Polled& value, std::ostream* out) { *out << value.path << "@" << value.timestamp; }

class BrokerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    generator = capnpHolding("dev8047");
    lockin = binmsgHolding("dev2345");
    sim::CapnpSimOptions options;
    options.orchestratorHello = true;
    options.devices = std::set<std::string>{};
    orchestrator = std::make_unique<sim::CapnpServerSim>(options);
    orchestrator->start();
    orchestrator->setKernels({row("self", generator->port(), kCapnp, kGeneratorUid),
                              row("dev8047", generator->port(), kCapnp, kGeneratorUid),
                              row("dev2345", lockin->port(), kBinmsg, kLockinUid)});
  }

  void connect() { api.connect("127.0.0.1", orchestrator->port(), QV_API_LEVEL6, ""); }

  /// The orchestrator's queries of one method.
  std::vector<sim::RecordedCapnpCall> queries(const std::string& method) const {
    std::vector<sim::RecordedCapnpCall> out;
    for (const auto& call : orchestrator->calls()) {
      if (call.method == method) out.push_back(call);
    }
    return out;
  }

  std::size_t deviceQueries(const std::string& serial) const {
    const auto asked = queries("getKernelInfo");
    return std::count_if(asked.begin(), asked.end(),
                         [&](const auto& call) { return call.paths == std::vector<std::string>{serial}; });
  }

  /// The paths of every call a Cap'n Proto data server received, in lower case.
  static std::vector<std::string> pathsSeenBy(const sim::CapnpServerSim& server) {
    std::vector<std::string> paths;
    for (const auto& call : server.calls()) {
      for (const auto& path : call.paths) paths.push_back(lower(path));
    }
    return paths;
  }

  std::vector<std::string> argumentsSeenByLockin(uint16_t code) const {
    std::vector<std::string> out;
    for (const auto& request : lockin->requests()) {
      if (code == 0 || request.code == code) out.push_back(lower(request.argument));
    }
    return out;
  }

  /// A log line at the severity that holds the text.
  bool logged(const std::string& severity, const std::string& text) const {
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("[" + severity + "]") != std::string::npos && line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  /// A log line about the data server at the address other than the orchestrator naming it.
  bool loggedBesidesNaming(const std::string& address) const {
    std::istringstream lines(log.text());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(address) != std::string::npos && line.find("Orchestrator named") == std::string::npos) return true;
    }
    return false;
  }

  /// The paths of the polled nodes, polling until both devices' streams have come (bounded, so
  /// that a stream that never comes fails the test).
  std::set<std::string> pollUntilBothStreamed() {
    std::set<std::string> seen;
    for (int i = 0; i < 100 && !(seen.count(kLockinStream) != 0 && seen.count(kGeneratorStream) != 0); ++i) {
      for (const auto& [path, node] : api.poll(0.05, 20, 0)) seen.insert(lower(path));
    }
    return seen;
  }

  /// Every value that the session's poll hands out until a poll brings nothing.
  std::vector<Polled> drainPolls() {
    auto event = std::make_unique<QVEvent>();
    std::vector<Polled> out;
    for (int i = 0; i < 1000; ++i) {
      std::memset(event.get(), 0, offsetof(QVEvent, data));
      api.pollDataEx(*event, 100);
      if (event->valueType == QV_VALUE_TYPE_NONE) break;
      EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS) << event->path;
      if (event->valueType != QV_VALUE_TYPE_DOUBLE_DATA_TS) continue;
      for (uint32_t k = 0; k < event->count; ++k) {
        QVDoubleData value;
        std::memcpy(&value, event->data + k * sizeof value, sizeof value);
        out.push_back({lower(event->path), value.timestamp});
      }
    }
    return out;
  }

  // Declared first: it outlives everything that logs.
  LogCapture log;
  std::unique_ptr<sim::CapnpServerSim> generator;  // dev8047 and the /qv/ nodes, over Cap'n Proto
  std::unique_ptr<sim::DataServerSim> lockin;      // dev2345, over binary messages
  std::unique_ptr<sim::CapnpServerSim> orchestrator;
  // Declared last: it closes its connections before the servers go.
  ApiSession api;
};

TEST_F(BrokerSessionTest, TheAutomaticConnectionFallsBackToTheBrokerOnce) {
  connect();
  EXPECT_TRUE(api.isConnected());
  const std::string failed = "Attempt to connect to " + address(orchestrator->port()) +
                             " using the binmsg protocol failed. Attempting with the capnp protocol";
  std::istringstream lines(log.text());
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find("[debug] " + failed) != std::string::npos;
  EXPECT_EQ(count, 1) << log.text();
  EXPECT_EQ(queries("getSelfKernelInfo").size(), 1u);
  EXPECT_TRUE(queries("getKernelInfo").empty());
}

TEST_F(BrokerSessionTest, AClosedPortFailsWithTheBinaryMessageFailure) {
  const uint16_t port = closedPort();
  std::string binmsgFailure = "<no exception>";
  try {
    BinmsgConnection direct;
    direct.connect("127.0.0.1", port, QV_API_LEVEL6);
  } catch (const ClientException& e) {
    binmsgFailure = e.extended();
  }
  ASSERT_THAT(binmsgFailure, HasSubstr(address(port)));
  // The session reports a failed connect with its reason and the code of the refusal, whichever
  // connection failed; the reason must be the binary attempt's, not the broker's.
  try {
    api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
    ADD_FAILURE() << "connected to a closed port";
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()), binmsgFailure);
    EXPECT_EQ(e.code(), QV_ERROR_SOCKET_CONNECT);
  }
  EXPECT_FALSE(api.isConnected());
}

TEST_F(BrokerSessionTest, GetsAndSetsReachOnlyTheDataServerThatHoldsTheDevice) {
  connect();
  lockin->clearRequests();
  generator->clearCalls();
  EXPECT_EQ(api.getDouble("/dev2345/oscs/0/freq"), 1e5);
  EXPECT_EQ(api.getDouble("/dev8047/oscs/1/freq"), 1e8 + 1e6);
  api.setDouble("/dev2345/oscs/1/freq", 3e5);
  api.setDouble("/dev8047/oscs/2/freq", 4e5);
  EXPECT_EQ(api.getDouble("/dev2345/oscs/1/freq"), 3e5);
  EXPECT_EQ(api.getDouble("/dev8047/oscs/2/freq"), 4e5);
  EXPECT_EQ(api.getDouble("/qv/clockbase"), 60e6);

  EXPECT_THAT(argumentsSeenByLockin(kGetDouble), ElementsAre("/dev2345/oscs/0/freq", "/dev2345/oscs/1/freq"));
  EXPECT_THAT(argumentsSeenByLockin(kSetDouble), ElementsAre("/dev2345/oscs/1/freq"));
  for (const std::string& argument : argumentsSeenByLockin(0)) {
    EXPECT_THAT(argument, Not(HasSubstr("dev8047")));
    EXPECT_THAT(argument, Not(HasSubstr("/qv/")));
  }
  const auto generatorPaths = pathsSeenBy(*generator);
  EXPECT_THAT(generatorPaths, Contains(HasSubstr("dev8047/oscs/1/freq")));
  EXPECT_THAT(generatorPaths, Contains(HasSubstr("dev8047/oscs/2/freq")));
  EXPECT_THAT(generatorPaths, Contains(HasSubstr("qv/clockbase")));
  for (const std::string& path : generatorPaths) EXPECT_THAT(path, Not(HasSubstr("dev2345")));
}

TEST_F(BrokerSessionTest, TheOrchestratorIsAskedOnceAboutEachDevice) {
  connect();
  api.getDouble("/qv/clockbase");
  EXPECT_TRUE(queries("getKernelInfo").empty()) << "the own kernel serves /qv/ without a query";

  api.getDouble("/dev2345/oscs/0/freq");
  api.getDouble("/dev2345/oscs/0/freq");
  api.getInt("/dev2345/demods/0/order");
  api.setDouble("/dev2345/oscs/1/freq", 2e5);
  auto asked = queries("getKernelInfo");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].paths, std::vector<std::string>{"DEV2345"});
  EXPECT_EQ(asked[0].flags, 4u) << "an unknown interface goes out as the code 4";
  EXPECT_FALSE(asked[0].interfaceFlag);

  api.getDouble("/dev8047/oscs/0/freq");
  api.getDouble("/dev8047/oscs/3/freq");
  asked = queries("getKernelInfo");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].paths, std::vector<std::string>{"DEV8047"});
  EXPECT_EQ(queries("getSelfKernelInfo").size(), 1u);

  // Every data server the orchestrator named is logged with its address.
  EXPECT_TRUE(logged("info", address(lockin->port()))) << log.text();
  EXPECT_TRUE(logged("info", address(generator->port()))) << log.text();
}

TEST_F(BrokerSessionTest, ListingsOfSeveralDevicesMergeInDataServerOrder) {
  connect();
  const auto lockinAlone = api.listNodes("/dev2345/oscs/*", 0);
  const auto generatorAlone = api.listNodes("/dev8047/oscs/*", 0);
  ASSERT_FALSE(lockinAlone.empty());
  ASSERT_FALSE(generatorAlone.empty());
  std::vector<std::string> expected = lockinAlone;
  expected.insert(expected.end(), generatorAlone.begin(), generatorAlone.end());
  // The generator is named first, but the lock-in's data server has the smaller uid.
  EXPECT_EQ(api.listNodes("/dev8047/oscs/*,/dev2345/oscs/*", 0), expected);

  // Once both devices are routed, a pattern over devices reaches both data servers.
  std::vector<std::string> bothFrequencies = api.listNodes("/dev2345/oscs/0/freq", 0);
  const auto generatorFrequency = api.listNodes("/dev8047/oscs/0/freq", 0);
  bothFrequencies.insert(bothFrequencies.end(), generatorFrequency.begin(), generatorFrequency.end());
  ASSERT_EQ(bothFrequencies.size(), 2u);
  EXPECT_EQ(api.listNodes("/dev*/oscs/0/freq", 0), bothFrequencies);

  const std::string json = api.listNodesJson("/dev8047/oscs/0/freq,/dev2345/oscs/0/freq,/dev8047/oscs/1/freq", 0);
  boost::json::value parsed;
  ASSERT_NO_THROW(parsed = boost::json::parse(json)) << json;
  ASSERT_TRUE(parsed.is_object()) << json;
  std::vector<std::string> keys;
  for (const auto& member : parsed.as_object()) keys.emplace_back(lower(std::string(member.key())));
  EXPECT_THAT(keys, ElementsAre("/dev2345/oscs/0/freq", "/dev8047/oscs/0/freq", "/dev8047/oscs/1/freq")) << json;
}

TEST_F(BrokerSessionTest, APollDeliversTheValuesThatBothDataServersStream) {
  connect();
  api.subscribe(kLockinStream);
  api.subscribe(kGeneratorStream);
  ASSERT_EQ(generator->streamValues(kGeneratorStream, 3), 3u);  // the Cap'n Proto server streams on command
  EXPECT_THAT(pollUntilBothStreamed(), UnorderedElementsAre(kLockinStream, kGeneratorStream));
}

TEST_F(BrokerSessionTest, TwoBinaryMessageDataServersAreBothPolled) {
  // The generator's device moves to a second binary-message server; the lock-in's streams without
  // a pause, so a poll that always asked the first server would never reach the second.
  auto generatorBinmsg = binmsgHolding("dev8047");
  orchestrator->setKernels({row("self", generator->port(), kCapnp, kGeneratorUid),
                            row("dev8047", generatorBinmsg->port(), kBinmsg, kSecondGeneratorUid),
                            row("dev2345", lockin->port(), kBinmsg, kLockinUid)});
  connect();
  api.subscribe(kLockinStream);
  api.subscribe(kGeneratorStream);
  api.setDouble(kGeneratorStream, 5e7);  // a subscribed setting streams its new value
  EXPECT_THAT(pollUntilBothStreamed(), UnorderedElementsAre(kLockinStream, kGeneratorStream));
}

TEST_F(BrokerSessionTest, SyncDropsTheQueuedValuesOlderThanEachDevicesTimestamp) {
  // Both devices behind Cap'n Proto data servers, whose streamed values wait in the broker's queue.
  auto lockinCapnp = capnpHolding("dev2345");
  orchestrator->setKernels({row("self", generator->port(), kCapnp, kGeneratorUid),
                            row("dev8047", generator->port(), kCapnp, kGeneratorUid),
                            row("dev2345", lockinCapnp->port(), kCapnp, kLockinUid)});
  connect();
  ASSERT_TRUE(lockinCapnp->freezeDeviceTime("dev2345", 5000));
  ASSERT_TRUE(generator->freezeDeviceTime("dev8047", 9000));
  api.subscribe("/dev2345/oscs/0/freq");
  api.subscribe("/dev8047/oscs/0/freq");
  // 6000 is newer than the lock-in's sync time and older than the generator's.
  for (const uint64_t timestamp : {4000, 6000}) {
    ASSERT_EQ(lockinCapnp->streamValues("/dev2345/oscs/0/freq", 1, 1, timestamp), 1u);
  }
  for (const uint64_t timestamp : {6000, 10000}) {
    ASSERT_EQ(generator->streamValues("/dev8047/oscs/0/freq", 1, 1, timestamp), 1u);
  }
  api.sync();
  EXPECT_THAT(drainPolls(),
              UnorderedElementsAre(Polled{"/dev2345/oscs/0/freq", 6000}, Polled{"/dev8047/oscs/0/freq", 10000}));
}

TEST_F(BrokerSessionTest, RequestsThatNoDataServerCanServeFailWithTheirOwnError) {
  using sim::OrchestratorFault;
  orchestrator->setKernels({row("self", generator->port(), kCapnp, kGeneratorUid),
                            row("dev8047", generator->port(), kCapnp, kGeneratorUid),
                            row("dev1001", generator->port(), kCapnp, kGeneratorUid, OrchestratorFault::nullResult),
                            row("dev1002", generator->port(), kCapnp, kGeneratorUid, OrchestratorFault::shortUid),
                            row("dev1003", generator->port(), kCapnp, kGeneratorUid,
                                OrchestratorFault::unknownWireProtocol),
                            row("dev1004", generator->port(), kCapnp, kGeneratorUid, OrchestratorFault::error)});
  connect();
  struct Case {
    std::string path;
    std::string message;
    int32_t code;
  };
  const Case cases[] = {
      {"/dev9999/oscs/0/freq", "Device DEV9999 is not served by any kernel.", 0x800E},
      {"/nodevice/oscs/0/freq", "No data server found for path /nodevice/oscs/0/freq", 0x8000},
      {"/dev1001/oscs/0/freq", "Received non-conformant response from orchestrator.", 0x800F},
      {"/dev1002/oscs/0/freq", "Cannot deserialize UUID from capnp. The capnp data is 15 bytes instead of 16", 0x801F},
      {"/dev1003/oscs/0/freq", "Unknown client wire protocol", 0x8000},
      {"/dev1004/oscs/0/freq", "Simulated orchestrator refuses DEV1004.", 0x800E},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      api.getDouble(c.path);
      ADD_FAILURE() << "no failure";
    } catch (const ApiTimeoutException& e) {
      ADD_FAILURE() << "timed out instead: " << e.what();
    } catch (const QVException& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_EQ(e.code(), c.code);
    }
  }
  EXPECT_EQ(api.getDouble("/dev8047/oscs/0/freq"), 1e8) << "the session goes on";
}

TEST_F(BrokerSessionTest, AnAddressWithoutHostOrPortIsRefused) {
  sim::SimKernel noHost = row("dev2345", lockin->port(), kBinmsg, kLockinUid);
  noHost.host = "";
  sim::SimKernel noPort = row("dev8047", 0, kCapnp, kGeneratorUid);
  orchestrator->setKernels({row("self", generator->port(), kCapnp, kGeneratorUid), noHost, noPort});
  connect();
  for (const std::string path : {"/dev2345/oscs/0/freq", "/dev8047/oscs/0/freq"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(api.getDouble(path), QVException);
    EXPECT_NO_THROW(api.getDouble("/qv/clockbase"));
  }
  for (const std::string& argument : argumentsSeenByLockin(0)) EXPECT_THAT(argument, Not(HasSubstr("dev2345")));
}

TEST_F(BrokerSessionTest, BeforeConnectAndAfterDisconnectTheSessionSaysSo) {
  EXPECT_THAT(messageOf([&] { api.getDouble("/dev2345/oscs/0/freq"); }),
              HasSubstr("The session has not been connected to a data server."));
  connect();
  EXPECT_EQ(api.getDouble("/dev2345/oscs/0/freq"), 1e5);
  api.disconnect();
  EXPECT_FALSE(api.isConnected());
  try {
    api.getDouble("/dev2345/oscs/0/freq");
    ADD_FAILURE() << "no failure";
  } catch (const QVException& e) {
    EXPECT_THAT(e.what(), HasSubstr("Broker not connected to a data server/orchestrator."));
    EXPECT_EQ(e.code(), 0x800C);
  }
  // A later connect builds the broker again.
  connect();
  EXPECT_EQ(api.getDouble("/dev2345/oscs/0/freq"), 1e5);
}

TEST_F(BrokerSessionTest, ALostOrchestratorMakesTheSessionNotConnectedUntilItConnectsAgain) {
  connect();
  ASSERT_TRUE(api.isConnected());
  orchestrator->dropConnections();
  bool dropped = false;
  for (int i = 0; i < 500 && !dropped; ++i) {
    dropped = !api.isConnected();
    if (!dropped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(dropped) << "still connected after the orchestrator link was lost";
  connect();
  EXPECT_TRUE(api.isConnected());
  EXPECT_EQ(api.getDouble("/dev8047/oscs/0/freq"), 1e8);
}

TEST_F(BrokerSessionTest, AKilledDataServerProcessIsDroppedAndTheSessionGoesOnWithTheOther) {
  SimProcess process(DATASERVER_SIM_PROGRAM, {"--port", "0", "--capnp-only", "--devices", "dev2345"});
  const uint16_t port = process.port();
  ASSERT_NE(port, 0);
  orchestrator->setKernels({row("self", generator->port(), kCapnp, kGeneratorUid),
                            row("dev8047", generator->port(), kCapnp, kGeneratorUid),
                            row("dev2345", port, kCapnp, kLockinUid)});
  connect();
  EXPECT_EQ(api.getDouble("/dev2345/oscs/0/freq"), 1e5);
  EXPECT_EQ(deviceQueries("DEV2345"), 1u);
  log.clear();
  process.killNow();

  // The end of its connection is noticed by itself, or at the first call that fails.
  bool noticed = false;
  for (int i = 0; i < 500 && !noticed; ++i) {
    noticed = loggedBesidesNaming(address(port));
    if (!noticed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::size_t askedBefore = deviceQueries("DEV2345");
  EXPECT_THROW(api.getDouble("/dev2345/oscs/0/freq"), QVException);
  EXPECT_TRUE(noticed || loggedBesidesNaming(address(port))) << log.text();
  EXPECT_EQ(api.getDouble("/dev8047/oscs/0/freq"), 1e8);
  EXPECT_EQ(api.getDouble("/qv/clockbase"), 60e6);

  // With its data server gone the device is not routed: each request asks the orchestrator again.
  const std::size_t asked = deviceQueries("DEV2345");
  EXPECT_GE(asked, askedBefore);
  EXPECT_THROW(api.getDouble("/dev2345/oscs/0/freq"), QVException);
  EXPECT_EQ(deviceQueries("DEV2345"), asked + 1);
  EXPECT_EQ(api.getDouble("/dev8047/oscs/1/freq"), 1e8 + 1e6);
}

// Sessions on threads of their own loop every routed request kind while the data servers of
// both protocols drop their links under them, again and again: each call ends with its result or
// with the lost connection, and the sessions connect again. The sanitizers watch that nothing is
// touched after its link went; the long race of this is the C interface's link test.
TEST_F(BrokerSessionTest, RequestsOnSeveralThreadsEndWhileTheDataServersDropEveryLink) {
  constexpr int kSessions = 3;
  constexpr int kDrops = 20;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> lost{0};
  std::mutex mutex;
  std::vector<std::string> unexpected;
  const auto work = [&](unsigned seed) {
    ApiSession session;
    auto event = std::make_unique<QVEvent>();
    std::mt19937 random(seed);
    const std::vector<std::function<void()>> requests = {
        [&] { session.getDouble("/dev2345/oscs/0/freq"); },
        [&] { session.setDouble("/dev8047/oscs/0/freq", 1e8); },
        [&] { session.subscribe(kLockinStream); },
        [&] { session.subscribe("/dev8047/oscs/*/freq"); },
        [&] { session.unsubscribe("*"); },
        [&] { session.getAsEvent("/dev2345/demods/0/*"); },
        [&] { session.asyncGetAsEvent("/dev8047/oscs/0/freq", 3); },
        [&] { session.listNodes("/dev2345/demods/0", 0); },
        [&] { session.listNodesJson("/dev8047/oscs", 0); },
        [&] { session.pollDataEx(*event, 5); },
        [&] { session.sync(); },
    };
    while (!done) {
      try {
        if (!session.isConnected()) session.connect("127.0.0.1", orchestrator->port(), QV_API_LEVEL6, "");
        requests[random() % requests.size()]();
        ++answered;
      } catch (const QVException& e) {
        if (e.code() == QV_ERROR_CONNECTION) {
          ++lost;
        } else if (e.code() != QV_ERROR_SAMPLE_LOSS) {
          std::lock_guard lock(mutex);
          unexpected.push_back(e.what());
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kSessions; ++i) threads.emplace_back(work, i + 1);
  for (int drop = 0; drop < kDrops; ++drop) {
    // Each link goes while requests run on it.
    const uint64_t before = answered.load();
    EXPECT_TRUE(eventually([&] { return answered.load() >= before + 4; })) << "the requests stopped";
    if (drop % 2 == 0) {
      lockin->dropConnections();
    } else {
      generator->dropConnections();
    }
  }
  const uint64_t after = answered.load();
  EXPECT_TRUE(eventually([&] { return answered.load() >= after + 4; })) << "no request answered after the drops";
  done = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(unexpected, ::testing::IsEmpty());
  EXPECT_GT(lost.load(), 0u);
}

}  // namespace
}  // namespace quvane::test

namespace quvane::test {
namespace {

// A server that speaks only Cap'n Proto is orchestrator and data server at once: when it dies,
// its values are gone and the session says it is not connected.
TEST(BrokerSessionLoss, TheOnlyServerDyingEndsTheSession) {
  LogCapture log;
  SimProcess process(DATASERVER_SIM_PROGRAM, {"--port", "0", "--capnp-only"});
  const uint16_t port = process.port();
  ASSERT_NE(port, 0);
  ApiSession api;
  api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
  EXPECT_EQ(api.getDouble("/dev2345/oscs/0/freq"), 1e5);
  process.killNow();
  bool lost = false;
  for (int i = 0; i < 500 && !lost; ++i) {
    lost = !api.isConnected();
    if (!lost) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(lost) << "still connected after its only server died";
  EXPECT_THROW(api.getDouble("/dev2345/oscs/0/freq"), QVException);
}

}  // namespace
}  // namespace quvane::test
