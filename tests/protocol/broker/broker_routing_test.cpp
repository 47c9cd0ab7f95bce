// The Broker over loopback: listings merged in kernel order, wildcard paths, fan-outs to every data
// server, sync, poll from the fair queue and from data servers polled directly (in turn), and the
// agreement of the BRIXO question.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "broker_fixture.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

const NodePath kFreqA("/dev2345/oscs/0/freq");
const NodePath kFreqB("/dev8047/oscs/0/freq");

class BrokerRoutingTest : public BrokerFixture {
 protected:
  /// Connects and routes both devices.
  void connectBoth() {
    connect();
    (void)await(connection->getDoubleData(kFreqA));
    (void)await(connection->getDoubleData(kFreqB));
  }

  std::size_t requestsOf(const sim::DataServerSim& kernel, binmsg::MessageCode message) {
    std::size_t count = 0;
    for (const auto& request : kernel.requests()) count += request.code == binmsg::code(message) ? 1 : 0;
    return count;
  }

  /// Routes dev2345 and dev8047 to two binary-message data servers of their own.
  std::pair<sim::DataServerSim*, sim::DataServerSim*> routeToBinmsgKernels(sim::SimOptions second = {}) {
    auto& x = startBinmsgKernel();
    auto& y = startBinmsgKernel(second);
    orchestrator->answerDevice("DEV2345", OrchestratorAnswer::kernel(x.port(), 0x21, 0));
    orchestrator->answerDevice("DEV8047", OrchestratorAnswer::kernel(y.port(), 0x22, 0));
    connect();
    (void)await(connection->getDoubleData(kFreqA));
    (void)await(connection->getDoubleData(kFreqB));
    return {&x, &y};
  }
};

TEST_F(BrokerRoutingTest, ListingsJoinInKernelOrderWhateverThePathOrder) {
  connectBoth();
  const NodePaths paths("/dev8047/oscs/0/freq,/dev2345/oscs/0/freq");
  const auto listed = await(connection->listNodes(paths, 0));
  // Every data server gets the whole list; each lists what it has of it.
  ASSERT_FALSE(listed.empty());
  const std::size_t half = listed.size() / 2;
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + half),
            std::vector<std::string>(listed.begin() + half, listed.end()));
  EXPECT_EQ(callsOf(*kernelA, "listNodes"), 1u);
  EXPECT_EQ(callsOf(*kernelB, "listNodes"), 1u);

  const JsonString json = await(connection->listNodesJson(paths, 0));
  const auto merged = boost::json::parse(json.string());
  ASSERT_TRUE(merged.is_object()) << json.string();
  const auto single = boost::json::parse(await(kj_asio::Hopefully<JsonString>(
                                              connection->listNodesJson(NodePaths("/dev2345/oscs/0/freq"), 0)))
                                              .string());
  EXPECT_GE(merged.as_object().size(), single.as_object().size());
  EXPECT_EQ(await(connection->getNodes(paths, 0)).size() % 2, 0u);
}

TEST_F(BrokerRoutingTest, AWildcardPathGoesToTheGreatestUidAloneButUnsubscribesEverywhere) {
  connectBoth();
  await(connection->subscribe(NodePath("/dev*/oscs/0/freq")));
  EXPECT_EQ(callsOf(*kernelA, "subscribe"), 0u);
  EXPECT_GE(callsOf(*kernelB, "subscribe"), 1u);
  // Unsubscribing asks each data server what it drops (a listing); only B had subscribed.
  const std::size_t listingsA = callsOf(*kernelA, "listNodes");
  const std::size_t listingsB = callsOf(*kernelB, "listNodes");
  const auto dropped = await(connection->unsubscribe(NodePath("/dev*/oscs/0/freq")));
  EXPECT_EQ(callsOf(*kernelA, "listNodes"), listingsA + 1);
  EXPECT_EQ(callsOf(*kernelB, "listNodes"), listingsB + 1);
  EXPECT_EQ(dropped, (std::vector<std::string>{"/dev2345/oscs/0/freq", "/dev8047/oscs/0/freq"}));
}

TEST_F(BrokerRoutingTest, SyncAsksTheDataServersOfRoutedDevicesOnly) {
  connect();
  EXPECT_TRUE(await(connection->sync()).empty());  // "/dev*" matches no routed device yet
  EXPECT_EQ(orchestrator->queriesOf("getKernelInfo"), 0u);
  (void)await(connection->getDoubleData(kFreqA));
  const auto fromA = await(connection->sync());
  EXPECT_FALSE(fromA.empty());
  (void)await(connection->getDoubleData(kFreqB));
  const auto fromBoth = await(connection->sync());
  ASSERT_EQ(fromBoth.size(), 2 * fromA.size());
  for (std::size_t i = 0; i < fromA.size(); ++i) {
    EXPECT_EQ(fromBoth[i].device.toString(), fromA[i].device.toString());
  }
  await(connection->echoDevice(DeviceSerial("dev8047")));
}

TEST_F(BrokerRoutingTest, FanOutsReachEveryDataServerAndAnswersAgree) {
  auto [x, y] = routeToBinmsgKernels();
  await(connection->updateDevices());
  await(connection->beginTransaction());
  await(connection->endTransaction());
  for (auto* kernel : {x, y}) {
    EXPECT_EQ(requestsOf(*kernel, binmsg::MessageCode::updateDevices), 1u);
    EXPECT_EQ(requestsOf(*kernel, binmsg::MessageCode::transactionBegin), 1u);
  }
  EXPECT_FALSE(await(connection->isBrixoServer()));
  EXPECT_TRUE(await(connection->hasTransactionSupport()));
  await(connection->setCancelCallback({}));
  // The own kernel (Cap'n Proto) and the two binary-message servers: three connections.
  EXPECT_EQ(connection->broker()->connectionManager().allConnections().size(), 3u);
}

TEST_F(BrokerRoutingTest, AMixOfBrixoAndNewerDataServersIsRefusedForThatQuestionOnly) {
  sim::SimOptions brixo;
  brixo.brixo = true;
  routeToBinmsgKernels(brixo);
  int32_t code = 0;
  EXPECT_EQ(failure(connection->isBrixoServer(), &code),
            "The Broker is connected to a mix of BRIXO and newer data servers. This is not supported");
  EXPECT_EQ(code, 0x8000);
  EXPECT_TRUE(await(connection->hasTransactionSupport()));
  await(connection->updateDevices());
}

TEST_F(BrokerRoutingTest, StreamedValuesOfEveryCapnpDataServerArriveThroughTheFairQueue) {
  connectBoth();
  await(connection->subscribe(NodePath("/dev2345/demods/0/order")));
  await(connection->subscribe(NodePath("/dev8047/oscs/1/freq")));
  EXPECT_EQ(whileServing([&] { return kernelA->streamValues("/dev2345/demods/0/order", 2, 2); }), 1u);
  EXPECT_EQ(whileServing([&] { return kernelB->streamValues("/dev8047/oscs/1/freq", 3, 3); }), 1u);
  std::set<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    await(connection->poll(*event, 1000ms));
    paths.insert(event->path);
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/DEV2345/DEMODS/0/ORDER", "/DEV8047/OSCS/1/FREQ"}));
  await(connection->poll(*event, 0ms));
  EXPECT_EQ(event->count, 0u);
  EXPECT_EQ(event->valueType, 0u);
}

TEST_F(BrokerRoutingTest, DataServersPolledDirectlyTakeTurns) {
  auto [x, y] = routeToBinmsgKernels();
  // One data server streams without pause; the other holds one value. Either may come first in
  // the broker's order, so both ways round.
  for (const auto& [streaming, waiting, once] :
       {std::tuple("/dev2345/demods/0/sample", "/dev8047/oscs/0/freq", "8047"),
        std::tuple("/dev8047/oscs/0/freq", "/dev2345/oscs/0/freq", "2345")}) {
    SCOPED_TRACE(once);
    if (std::string(once) == "2345") {
      // dev8047 has no stream of its own: its value is asked for over and over instead.
      await(connection->unsubscribe(NodePath("/dev2345/demods/0/sample")));
    } else {
      await(connection->subscribe(NodePath(streaming)));
    }
    await(connection->getValueAsPollData(NodePath(waiting)));
    bool seen = false;
    for (int i = 0; i < 8 && !seen; ++i) {
      if (std::string(once) == "2345") await(connection->getValueAsPollData(NodePath(streaming)));
      await(connection->poll(*event, 500ms));
      seen = std::string(event->path).find(once) != std::string::npos;
    }
    EXPECT_TRUE(seen);
  }
  (void)x;
  (void)y;
}

TEST_F(BrokerRoutingTest, ABinaryMessageDataServerThatDiesIsDroppedAtItsFirstFailedCall) {
  auto [x, y] = routeToBinmsgKernels();
  LogCapture log;
  const std::string address = "127.0.0.1:" + std::to_string(y->port());
  y->stop();
  EXPECT_NE(failure(connection->getDoubleData(kFreqB)), "no failure");
  ASSERT_TRUE(eventually([&] { return log.contains("Closing connection to data server at " + address); }))
      << log.text();
  orchestrator->answerDevice("DEV8047", OrchestratorAnswer::kernel(kernelB->port(), kUidB));
  EXPECT_EQ(await(connection->getDoubleData(kFreqB)), 1e8);
  EXPECT_EQ(await(connection->getDoubleData(kFreqA)), 1e5);
  (void)x;
}

TEST_F(BrokerRoutingTest, LostPollDataOfDirectlyPolledServersReachesTheConnection) {
  auto [x, y] = routeToBinmsgKernels();
  x->sendMalformed(sim::MalformedKind::unknownValueType);
  await(connection->getValueAsPollData(kFreqA));
  (void)settle(connection->poll(*event, 500ms));
  (void)settle(connection->poll(*event, 100ms));
  const auto lost = connection->takeLostPollData();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost.begin()->second, 1u);
  EXPECT_TRUE(connection->takeLostPollData().empty());
  (void)y;
}

}  // namespace
}  // namespace quvane::test
