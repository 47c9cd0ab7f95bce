// The automatic connection: over loopback against a data server that speaks only Cap'n Proto (the
// fallback), one that speaks the binary message protocol (none), and a closed port (both fail);
// with scripted connections for what no server can show.
#include "quvane/api_session/auto_connection.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "quvane/test/fake_connection.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/adapters/blocking_connection_adapter.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/occurrences.hpp"

namespace quvane::test {
namespace {

std::string attemptLine(uint16_t port) {
  return "Attempt to connect to 127.0.0.1:" + std::to_string(port) +
         " using the binmsg protocol failed. Attempting with the capnp protocol";
}

std::unique_ptr<AutoConnection> automatic() {
  MainClientConnectionFactory factory;
  auto made = factory.makeClientConnection(ServerKind::autoDetect);
  return std::unique_ptr<AutoConnection>(dynamic_cast<AutoConnection*>(made.release()));
}

TEST(AutoConnection, ReachesADataServerThatSpeaksOnlyCapnProtoThroughTheBroker) {
  sim::CapnpServerSim server;
  server.start();
  LogCapture log;
  auto connection = automatic();
  connection->connect("127.0.0.1", server.port(), QV_API_LEVEL6);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_EQ(occurrences(log.text(), attemptLine(server.port())), 1u) << log.text();
  EXPECT_TRUE(log.hasLine("debug", attemptLine(server.port()))) << log.text();
  EXPECT_FALSE(log.contains("failed with both")) << log.text();
  EXPECT_NE(dynamic_cast<BlockingConnectionAdapter*>(&connection->current()), nullptr);
  EXPECT_EQ(connection->getDoubleData(NodePath("/dev2345/oscs/0/freq")), 1e5);

  // A clone starts from the Cap'n Proto side, unconnected.
  auto clone = connection->clone();
  EXPECT_NE(dynamic_cast<BlockingConnectionAdapter*>(&dynamic_cast<AutoConnection&>(*clone).current()), nullptr);
  EXPECT_FALSE(clone->isConnected());
  clone->connect("127.0.0.1", server.port(), QV_API_LEVEL6);
  EXPECT_EQ(clone->getDoubleData(NodePath("/dev2345/oscs/0/freq")), 1e5);
}

TEST(AutoConnection, AnApiSessionReachesACapnProtoOnlyDataServer) {
  sim::CapnpServerSim server;
  server.start();
  ApiSession api;
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  EXPECT_TRUE(api.isConnected());
  EXPECT_EQ(api.getDouble("/dev2345/oscs/0/freq"), 1e5);
  api.setDouble("/dev2345/oscs/0/freq", 2e5);
  EXPECT_EQ(api.getDouble("/dev2345/oscs/0/freq"), 2e5);
}

TEST(AutoConnection, ADataServerOfTheBinaryMessageProtocolNeedsNoFallback) {
  sim::DataServerSim server;
  server.start();
  LogCapture log;
  auto connection = automatic();
  connection->connect("127.0.0.1", server.port(), QV_API_LEVEL6);
  EXPECT_NE(dynamic_cast<BinmsgConnection*>(&connection->current()), nullptr);
  EXPECT_EQ(connection->getDoubleData(NodePath("/dev2345/oscs/0/freq")), 1e5);
  EXPECT_FALSE(log.contains("Attempt to connect")) << log.text();
  EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(AutoConnection, WhenBothProtocolsFailTheCallerGetsTheBinaryMessageFailure) {
  uint16_t closed = 0;
  {
    sim::DataServerSim gone;
    gone.start();
    closed = gone.port();
  }
  std::string binmsgText;
  int32_t binmsgCode = 0;
  try {
    BinmsgConnection().connect("127.0.0.1", closed, QV_API_LEVEL6);
  } catch (const ClientException& e) {
    binmsgText = e.what();
    binmsgCode = e.code();
  }
  ASSERT_FALSE(binmsgText.empty());

  LogCapture log;
  auto connection = automatic();
  try {
    connection->connect("127.0.0.1", closed, QV_API_LEVEL6);
    ADD_FAILURE() << "connected";
  } catch (const ClientException& e) {
    // Thrown as a ClientException, not as the class of the first failure.
    EXPECT_EQ(dynamic_cast<const ApiConnectionException*>(&e), nullptr);
    EXPECT_EQ(e.what(), binmsgText);
    EXPECT_EQ(e.code(), binmsgCode);
  }
  EXPECT_TRUE(log.hasLine("debug", attemptLine(closed))) << log.text();
  EXPECT_TRUE(log.contains("[debug] Connection to 127.0.0.1:" + std::to_string(closed) +
                           " failed with both the capnp and binmsg protocol. Reason: Exception: "))
      << log.text();
  EXPECT_FALSE(connection->isConnected());
}

/// Hands out fake connections: kind 1 and kind 2 from their own scripts; counts the kind-2 requests.
class FakeFactory final : public ClientConnectionFactory {
 public:
  struct State {
    std::shared_ptr<FakeServer> direct = std::make_shared<FakeServer>();
    std::shared_ptr<FakeServer> broker = std::make_shared<FakeServer>();
    int brokerRequests = 0;
    bool refuseBroker = false;
  };
  explicit FakeFactory(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::unique_ptr<ClientConnectionFactory> clone() const override { return std::make_unique<FakeFactory>(state_); }
  std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) override {
    if (kind == ServerKind::broker) {
      ++state_->brokerRequests;
      if (state_->refuseBroker) QV_THROW(QVException("Cannot create connection. Refused."));
      return std::make_unique<FakeConnection>(state_->broker);
    }
    return std::make_unique<FakeConnection>(state_->direct);
  }
  std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol) override { return nullptr; }

 private:
  std::shared_ptr<State> state_;
};

TEST(AutoConnection, OnlyClientErrorsOfTheFirstAttemptFallBack) {
  auto state = std::make_shared<FakeFactory::State>();
  state->direct->connectFailure = [] { QV_THROW(QVException("not a client error", 0x8001)); };
  AutoConnection connection(std::make_unique<FakeFactory>(state));
  try {
    connection.connect("host", 1, QV_API_LEVEL6);
    ADD_FAILURE() << "connected";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "not a client error");
  }
  EXPECT_EQ(state->brokerRequests, 0);
}

// A connect that fails over both protocols names what the server did, in the time both attempts
// took: its Cap'n Proto hello and then silence, or no hello at all; other failures as they were.
TEST(AutoConnection, WhenBothFailTheMessageNamesWhatTheServerDid) {
  struct Case {
    const char* what;
    std::function<void()> first;
    std::function<void()> second;
    std::string expected;
    int32_t code;
  };
  const auto capnpHello = [] { QV_THROW(binmsg::CapnpHelloException("a Cap'n Proto hello")); };
  const auto noHello = [] { QV_THROW(binmsg::NoHelloException("no hello within 10000 ms")); };
  const auto otherHello = [] { QV_THROW(ApiConnectionException("hello string is not recognized")); };
  const auto silent = [] { QV_THROW(ApiTimeoutException("Execution of connect timed out")); };
  const auto refused = [] { QV_THROW(ApiConnectionException("the orchestrator refused")); };
  const Case cases[] = {
      {"hello, then silence", capnpHello, silent,
       "The data server at host:1 sent the hello of a Cap'n Proto server and then no answer for ", QV_ERROR_CONNECTION},
      {"no hello", noHello, silent, "The data server at host:1 sent no hello of either protocol in ",
       QV_ERROR_CONNECTION},
      {"a Cap'n Proto refusal", capnpHello, refused, "the orchestrator refused", QV_ERROR_CONNECTION},
      {"another hello", otherHello, silent, "hello string is not recognized", QV_ERROR_CONNECTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = std::make_shared<FakeFactory::State>();
    state->direct->connectFailure = c.first;
    state->broker->connectFailure = c.second;
    AutoConnection connection(std::make_unique<FakeFactory>(state));
    try {
      connection.connect("host", 1, QV_API_LEVEL6);
      ADD_FAILURE() << "connected";
    } catch (const ClientException& e) {
      EXPECT_TRUE(std::string(e.extended()).starts_with(c.expected)) << e.extended();
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

TEST(AutoConnection, ARefusedFallbackKeepsTheBinaryMessageConnection) {
  auto state = std::make_shared<FakeFactory::State>();
  state->direct->connectFailure = [] { QV_THROW(ApiConnectionException("no hello")); };
  state->refuseBroker = true;
  AutoConnection connection(std::make_unique<FakeFactory>(state));
  ClientConnection* first = &connection.current();
  EXPECT_THROW(connection.connect("host", 1, QV_API_LEVEL6), ClientException);
  EXPECT_EQ(&connection.current(), first);
  EXPECT_EQ(state->brokerRequests, 1);
}

TEST(AutoConnection, AFailingCapnProtoConnectionIsReplacedByAFreshOneOnTheNextConnect) {
  auto state = std::make_shared<FakeFactory::State>();
  state->direct->connectFailure = [] { QV_THROW(ApiConnectionException("no hello")); };
  AutoConnection connection(std::make_unique<FakeFactory>(state));
  connection.connect("host", 1, QV_API_LEVEL6);
  EXPECT_EQ(state->brokerRequests, 1);
  EXPECT_EQ(state->direct->connects, 1);
  state->broker->connectFailure = [] { QV_THROW(ApiConnectionException("orchestrator gone")); };
  LogCapture log;
  try {
    connection.connect("host", 1, QV_API_LEVEL6);
    ADD_FAILURE() << "connected";
  } catch (const ClientException& e) {
    EXPECT_EQ(e.what(), std::string(ApiConnectionException("orchestrator gone").what()));
  }
  EXPECT_EQ(state->brokerRequests, 2);
  EXPECT_EQ(state->direct->connects, 1);  // the binary message protocol is not tried again
  EXPECT_TRUE(log.hasLine("debug", "Attempt to connect to host:1 using the binmsg protocol failed. Attempting with "
                                   "the capnp protocol"))
      << log.text();
}

}  // namespace
}  // namespace quvane::test
