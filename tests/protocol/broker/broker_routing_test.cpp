// The Broker over loopback: listings merged in kernel order, wildcard paths, fan-outs to every data
// server, sync, poll from the fair queue and from data servers polled directly (in turn), and the
// agreement of the BRIXO question.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "quvane/test/capnp_test_messages.hpp"
#include "broker_fixture.hpp"
#include "quvane/adapters/fair_queue.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

const NodePath kDev2345Osc0Freq("/dev2345/oscs/0/freq");
const NodePath kDev8047Osc0Freq("/dev8047/oscs/0/freq");

class BrokerRoutingTest : public BrokerFixture {
 protected:
  static void pushValue(AnnotatedValueSink& sink, const std::string& path, uint64_t timestamp) {
    capnp::MallocMessageBuilder message;
    auto value = message.initRoot<quvane_capnp::AnnotatedValue>();
    annotate(value, path, timestamp).setInt64(1);
    sink.push(value.asReader());
  }

  /// Connects and routes both devices.
  void connectBoth() {
    connect();
    (void)await(brokerConnection->getDoubleData(kDev2345Osc0Freq));
    (void)await(brokerConnection->getDoubleData(kDev8047Osc0Freq));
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
    (void)await(brokerConnection->getDoubleData(kDev2345Osc0Freq));
    (void)await(brokerConnection->getDoubleData(kDev8047Osc0Freq));
    return {&x, &y};
  }
};

TEST_F(BrokerRoutingTest, ListingsJoinInKernelOrderWhateverThePathOrder) {
  connectBoth();
  const NodePaths paths("/dev8047/oscs/0/freq,/dev2345/oscs/0/freq");
  const auto listed = await(brokerConnection->listNodes(paths, 0));
  // Every data server gets the whole list; each lists what it has of it.
  ASSERT_FALSE(listed.empty());
  const std::size_t half = listed.size() / 2;
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + half),
            std::vector<std::string>(listed.begin() + half, listed.end()));
  EXPECT_EQ(callsOf(*kernelA, "listNodes"), 1u);
  EXPECT_EQ(callsOf(*kernelB, "listNodes"), 1u);

  const JsonString json = await(brokerConnection->listNodesJson(paths, 0));
  const auto merged = boost::json::parse(json.string());
  ASSERT_TRUE(merged.is_object()) << json.string();
  const auto single = boost::json::parse(await(kj_asio::Hopefully<JsonString>(
                                              brokerConnection->listNodesJson(NodePaths("/dev2345/oscs/0/freq"), 0)))
                                              .string());
  EXPECT_GE(merged.as_object().size(), single.as_object().size());
  EXPECT_EQ(await(brokerConnection->getNodes(paths, 0)).size() % 2, 0u);
}

TEST_F(BrokerRoutingTest, AWildcardPathGoesToTheGreatestUidAloneButUnsubscribesEverywhere) {
  connectBoth();
  await(brokerConnection->subscribe(NodePath("/dev*/oscs/0/freq")));
  EXPECT_EQ(callsOf(*kernelA, "subscribe"), 0u);
  EXPECT_GE(callsOf(*kernelB, "subscribe"), 1u);
  // Unsubscribing asks each data server what it drops (a listing); only B had subscribed.
  const std::size_t listingsA = callsOf(*kernelA, "listNodes");
  const std::size_t listingsB = callsOf(*kernelB, "listNodes");
  const auto dropped = await(brokerConnection->unsubscribe(NodePath("/dev*/oscs/0/freq")));
  EXPECT_EQ(callsOf(*kernelA, "listNodes"), listingsA + 1);
  EXPECT_EQ(callsOf(*kernelB, "listNodes"), listingsB + 1);
  EXPECT_EQ(dropped, (std::vector<std::string>{"/dev2345/oscs/0/freq", "/dev8047/oscs/0/freq"}));
}

TEST_F(BrokerRoutingTest, SyncAsksTheDataServersOfRoutedDevicesOnly) {
  connect();
  EXPECT_TRUE(await(brokerConnection->sync()).empty());  // "/dev*" matches no routed device yet
  EXPECT_EQ(orchestrator->queriesOf("getKernelInfo"), 0u);
  (void)await(brokerConnection->getDoubleData(kDev2345Osc0Freq));
  const auto fromA = await(brokerConnection->sync());
  EXPECT_FALSE(fromA.empty());
  (void)await(brokerConnection->getDoubleData(kDev8047Osc0Freq));
  const auto fromBoth = await(brokerConnection->sync());
  ASSERT_EQ(fromBoth.size(), 2 * fromA.size());
  for (std::size_t i = 0; i < fromA.size(); ++i) {
    EXPECT_EQ(fromBoth[i].device.toString(), fromA[i].device.toString());
  }
  await(brokerConnection->echoDevice(DeviceSerial("dev8047")));
}

TEST_F(BrokerRoutingTest, ASyncTimestampTrimsTheQueuesOfItsDeviceOnly) {
  connect();
  FairQueue& queue = brokerConnection->broker()->fairQueue();
  for (const char* path : {"/dev12/a", "/dev12/b/c", "/dev123/a"}) {
    for (uint64_t timestamp : {5, 15}) pushValue(queue, path, timestamp);
  }
  brokerConnection->broker()->filterOldPollData(SyncTimestamp{DeviceSerial("dev12"), 10});
  auto held = [&](const std::string& path) {
    auto& slot = queue.pathIndex().emplacePath(path).value();
    return slot ? slot->size() : 0;
  };
  EXPECT_EQ(held("/dev12/a"), 1u);
  EXPECT_EQ(held("/dev12/b/c"), 1u);
  EXPECT_EQ(held("/dev123/a"), 2u);
  EXPECT_EQ(queue.pathIndex().emplacePath("/dev12/b/c").value()->minTimestamp(), 10u);
  // A value older than the sync is refused from now on.
  pushValue(queue, "/dev12/a", 7);
  EXPECT_EQ(held("/dev12/a"), 1u);
}

TEST_F(BrokerRoutingTest, FanOutsReachEveryDataServerAndAnswersAgree) {
  auto [x, y] = routeToBinmsgKernels();
  await(brokerConnection->updateDevices());
  await(brokerConnection->beginTransaction());
  await(brokerConnection->endTransaction());
  for (auto* kernel : {x, y}) {
    EXPECT_EQ(requestsOf(*kernel, binmsg::MessageCode::updateDevices), 1u);
    EXPECT_EQ(requestsOf(*kernel, binmsg::MessageCode::transactionBegin), 1u);
  }
  EXPECT_FALSE(await(brokerConnection->isBrixoServer()));
  EXPECT_TRUE(await(brokerConnection->hasTransactionSupport()));
  await(brokerConnection->setCancelCallback({}));
  // The own kernel (Cap'n Proto) and the two binary-message servers: three connections.
  EXPECT_EQ(brokerConnection->broker()->connectionManager().allConnections().size(), 3u);
}

TEST_F(BrokerRoutingTest, AMixOfBrixoAndNewerDataServersIsRefusedForThatQuestionOnly) {
  sim::SimOptions brixo;
  brixo.brixo = true;
  routeToBinmsgKernels(brixo);
  int32_t code = 0;
  EXPECT_EQ(failure(brokerConnection->isBrixoServer(), &code),
            "The Broker is connected to a mix of BRIXO and newer data servers. This is not supported");
  EXPECT_EQ(code, 0x8000);
  EXPECT_TRUE(await(brokerConnection->hasTransactionSupport()));
  await(brokerConnection->updateDevices());
}

TEST_F(BrokerRoutingTest, StreamedValuesOfEveryCapnpDataServerArriveThroughTheFairQueue) {
  connectBoth();
  await(brokerConnection->subscribe(NodePath("/dev2345/demods/0/order")));
  await(brokerConnection->subscribe(NodePath("/dev8047/oscs/1/freq")));
  EXPECT_EQ(whileServing([&] { return kernelA->streamValues("/dev2345/demods/0/order", 2, 2); }), 1u);
  EXPECT_EQ(whileServing([&] { return kernelB->streamValues("/dev8047/oscs/1/freq", 3, 3); }), 1u);
  std::set<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    await(brokerConnection->poll(*event, 1000ms));
    paths.insert(event->path);
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/DEV2345/DEMODS/0/ORDER", "/DEV8047/OSCS/1/FREQ"}));
  await(brokerConnection->poll(*event, 0ms));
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
      await(brokerConnection->unsubscribe(NodePath("/dev2345/demods/0/sample")));
    } else {
      await(brokerConnection->subscribe(NodePath(streaming)));
    }
    await(brokerConnection->getValueAsPollData(NodePath(waiting)));
    bool seen = false;
    for (int i = 0; i < 8 && !seen; ++i) {
      if (std::string(once) == "2345") await(brokerConnection->getValueAsPollData(NodePath(streaming)));
      await(brokerConnection->poll(*event, 500ms));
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
  EXPECT_NE(failure(brokerConnection->getDoubleData(kDev8047Osc0Freq)), "no failure");
  ASSERT_TRUE(eventually([&] { return log.contains("Closing connection to data server at " + address); }))
      << log.text();
  orchestrator->answerDevice("DEV8047", OrchestratorAnswer::kernel(kernelB->port(), kUidB));
  EXPECT_EQ(await(brokerConnection->getDoubleData(kDev8047Osc0Freq)), 1e8);
  EXPECT_EQ(await(brokerConnection->getDoubleData(kDev2345Osc0Freq)), 1e5);
  (void)x;
}

TEST_F(BrokerRoutingTest, LostPollDataOfDirectlyPolledServersReachesTheConnection) {
  auto [x, y] = routeToBinmsgKernels();
  x->sendMalformed(sim::MalformedKind::unknownValueType);
  await(brokerConnection->getValueAsPollData(kDev2345Osc0Freq));
  (void)settle(brokerConnection->poll(*event, 500ms));
  (void)settle(brokerConnection->poll(*event, 100ms));
  const auto lost = brokerConnection->takeLostPollData();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost.begin()->second, 1u);
  EXPECT_TRUE(brokerConnection->takeLostPollData().empty());
  (void)y;
}

TEST_F(BrokerRoutingTest, ThePathsSubscribedOnADataServerThatDiesAreReportedLostOnce) {
  auto [x, y] = routeToBinmsgKernels();
  await(brokerConnection->subscribe(kDev2345Osc0Freq));
  await(brokerConnection->subscribe(kDev8047Osc0Freq));
  const std::string lower = "/dev8047/oscs/0/freq";
  y->stop();
  EXPECT_NE(failure(brokerConnection->getDoubleData(kDev8047Osc0Freq)), "no failure");
  std::map<std::string, uint64_t> lost;
  ASSERT_TRUE(eventually([&] {
    for (const auto& [path, count] : brokerConnection->takeLostPollData()) lost[path] += count;
    return lost.contains(lower);
  }));
  EXPECT_EQ(lost, (std::map<std::string, uint64_t>{{lower, 1}}));
  EXPECT_TRUE(brokerConnection->takeLostPollData().empty());
  (void)x;
}

TEST_F(BrokerRoutingTest, ACapnpDataServerThatDiesEndsTheLinkAfterWhatArrivedAndEveryStreamIsLost) {
  connectBoth();
  const std::string streamed = "/dev8047/oscs/1/freq";
  const std::string other = "/dev2345/demods/0/order";
  await(brokerConnection->subscribe(NodePath(other)));
  await(brokerConnection->subscribe(NodePath(streamed)));
  EXPECT_EQ(whileServing([&] { return kernelB->streamValues(streamed, 3, 3); }), 1u);
  LogCapture log;
  const std::string address = "127.0.0.1:" + std::to_string(kernelB->port());
  kernelB->stop();
  ASSERT_TRUE(eventually([&] { return !brokerConnection->isConnected(); })) << log.text();

  // What arrived before the loss comes first; every poll that finds nothing more reports the loss,
  // and every stream of the session ended with it.
  await(brokerConnection->poll(*event, 0ms));
  EXPECT_EQ(lowerAscii(event->path), streamed);
  EXPECT_EQ(event->count, 3u);
  for (int poll = 0; poll < 2; ++poll) {
    int32_t code = 0;
    const std::string text = failure(brokerConnection->poll(*event, 0ms), &code);
    EXPECT_THAT(text, ::testing::HasSubstr("data server at " + address));
    EXPECT_THAT(text, ::testing::HasSubstr("the stream of " + streamed));
    EXPECT_EQ(code, 0x800C);
  }
  std::map<std::string, uint64_t> lost;
  ASSERT_TRUE(eventually([&] {
    for (const auto& [path, count] : brokerConnection->takeLostPollData()) lost[path] += count;
    return lost.size() == 2;
  }));
  EXPECT_EQ(lost, (std::map<std::string, uint64_t>{{other, 1}, {streamed, 1}}));
  // Nothing the other data server sends after the loss is handed out.
  (void)whileServing([&] { return kernelA->streamValues(other, 2, 2); });
  EXPECT_NE(failure(brokerConnection->poll(*event, 100ms)), "no failure");
  EXPECT_THROW((void)brokerConnection->getDoubleData(kDev2345Osc0Freq), ApiConnectionException);
}

}  // namespace
}  // namespace quvane::test
