// The broker's connection factory against both sides of the simulated data server: each wire
// protocol gives its connection, connected (none: a broker connection), and a failed connect leaves
// nothing behind.
#include "quvane/broker/async_connection_factory.hpp"

#include <gtest/gtest.h>

#include "quvane/test/capnp_sim_fixture.hpp"
#include "quvane/adapters/async_connection_adapter.hpp"
#include "quvane/adapters/fair_queue.hpp"
#include "quvane/broker/broker_client_connection.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

class AsyncFactoryTest : public CapnpSimFixture {
 protected:
  void SetUp() override {
    CapnpSimFixture::SetUp();
    binmsgServer = std::make_unique<sim::DataServerSim>();
    binmsgServer->start();
  }
  void TearDown() override {
    binmsgServer.reset();
    CapnpSimFixture::TearDown();
  }

  std::unique_ptr<sim::DataServerSim> binmsgServer;
  FairQueue queue{timer(), 1 << 20};
  MainAsyncClientConnectionFactory factory{network(), timer(), queue};
};

TEST_F(AsyncFactoryTest, CapnProtoConnectionsStreamIntoTheSink) {
  LogCapture log;
  auto connection = await(factory.make("127.0.0.1", server->port(), QV_API_LEVEL6, WireProtocol::capnp));
  ASSERT_NE(dynamic_cast<CapnProtoConnection*>(connection.get()), nullptr);
  EXPECT_TRUE(connection->isConnected());
  EXPECT_FALSE(connection->supportsDirectPoll());
  EXPECT_TRUE(log.contains("[trace] Will create a new async capnp connection")) << log.text();
  await(connection->subscribe(NodePath("/dev2345/demods/0/order")));
  EXPECT_EQ(stream("/dev2345/demods/0/order", 3, 3), 1u);
  await(queue.populate(*event, std::chrono::milliseconds(0)));
  EXPECT_STREQ(event->path, "/DEV2345/DEMODS/0/ORDER");
  EXPECT_EQ(event->count, 3u);
}

TEST_F(AsyncFactoryTest, AnyOtherProtocolIsTheBinaryMessageProtocol) {
  for (const auto protocol : {WireProtocol::binmsg, static_cast<WireProtocol>(2)}) {
    LogCapture log;
    auto connection = await(factory.make("127.0.0.1", binmsgServer->port(), QV_API_LEVEL6, protocol));
    ASSERT_NE(dynamic_cast<AsyncConnectionAdapter*>(connection.get()), nullptr);
    EXPECT_TRUE(connection->isConnected());
    EXPECT_TRUE(connection->supportsDirectPoll());
    EXPECT_EQ(await(connection->getDoubleData(NodePath("/dev2345/oscs/0/freq"))), 1e5);
    EXPECT_FALSE(log.contains("Will create")) << log.text();
  }
}

TEST_F(AsyncFactoryTest, KernelsAreReachedWithTheirOwnProtocol) {
  KernelDescriptor kernel;
  kernel.host = "127.0.0.1";
  kernel.port = server->port();
  kernel.wireProtocol = WireProtocol::capnp;
  EXPECT_NE(dynamic_cast<CapnProtoConnection*>(await(factory.makeForKernel(kernel, QV_API_LEVEL6)).get()), nullptr);
  kernel.port = binmsgServer->port();
  kernel.wireProtocol = WireProtocol::binmsg;
  EXPECT_NE(dynamic_cast<AsyncConnectionAdapter*>(await(factory.makeForKernel(kernel, QV_API_LEVEL6)).get()),
            nullptr);
}

TEST_F(AsyncFactoryTest, FailedConnectsAreFailuresOfTheResult) {
  const uint16_t closed = binmsgServer->port();
  binmsgServer->stop();
  for (const auto protocol :
       {std::optional(WireProtocol::binmsg), std::optional(WireProtocol::capnp), std::optional<WireProtocol>()}) {
    EXPECT_NE(failure(factory.make("127.0.0.1", closed, QV_API_LEVEL6, protocol)), "no failure");
  }
}

TEST_F(AsyncFactoryTest, WithoutAProtocolTheProductIsABrokerConnection) {
  // The simulated server is its own orchestrator: it names itself as its own kernel.
  LogCapture log;
  auto connection = await(factory.make("127.0.0.1", server->port(), QV_API_LEVEL1, std::nullopt));
  auto* broker = dynamic_cast<BrokerClientConnection*>(connection.get());
  ASSERT_NE(broker, nullptr);
  EXPECT_TRUE(broker->isConnected());
  EXPECT_EQ(broker->connectionApiLevel(), QV_API_LEVEL1);
  EXPECT_TRUE(log.contains("[trace] Will create a new async broker connection")) << log.text();
  EXPECT_EQ(await(broker->getDoubleData(NodePath("/dev2345/oscs/0/freq"))), 1e5);
}

}  // namespace
}  // namespace quvane::test
