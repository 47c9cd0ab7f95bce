// The broker connection over loopback: its life from unconnected to connected and back, routing of
// path and device operations to the data server the orchestrator names, the orchestrator's broken
// answers as the failures of the operations, and data servers and orchestrators that go away.
#include <gtest/gtest.h>

#include "broker_fixture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

const NodePath kDev2345Freq("/dev2345/oscs/0/freq");
const NodePath kDev8047Osc1Freq("/dev8047/oscs/1/freq");
const std::string kNotConnected = "Broker not connected to a data server/orchestrator.";

using BrokerConnectionTest = BrokerFixture;

TEST_F(BrokerConnectionTest, UnconnectedRefusesEveryOperationAtTheCall) {
  EXPECT_FALSE(brokerConnection->isConnected());
  EXPECT_EQ(brokerConnection->connectionApiLevel(), QV_API_LEVEL6);
  EXPECT_TRUE(brokerConnection->hasNewGetSupport());
  EXPECT_FALSE(brokerConnection->isServerRevisionAvailable());
  EXPECT_TRUE(brokerConnection->supportsDirectPoll());
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { (void)brokerConnection->getDoubleData(kDev2345Freq); },
           [&] { (void)brokerConnection->listNodes(NodePaths("/dev2345"), 0); },
           [&] { (void)brokerConnection->poll(*event, 0ms); },
           [&] { (void)brokerConnection->setIntegerData(kDev2345Freq, 1, SetValueMode::plain); }}) {
    try {
      call();
      ADD_FAILURE() << "not refused";
    } catch (const ApiConnectionException& e) {
      EXPECT_NE(std::string(e.what()).find("Extended information: " + kNotConnected), std::string::npos) << e.what();
      EXPECT_EQ(e.code(), 0x800C);
    }
  }
  brokerConnection->disconnect();
  brokerConnection->disconnect();
}

TEST_F(BrokerConnectionTest, ConnectReachesTheOwnKernelAndRoutesQvThere) {
  LogCapture log;
  connect();
  EXPECT_TRUE(brokerConnection->isConnected());
  EXPECT_TRUE(log.hasLine("debug", "Broker successfully connected to Orchestrator at 127.0.0.1:" +
                                       std::to_string(orchestrator->port())))
      << log.text();
  EXPECT_EQ(orchestrator->queriesOf("getSelfKernelInfo"), 1u);
  EXPECT_TRUE(log.hasLine("info", "Orchestrator named the data server at 127.0.0.1:" + std::to_string(kernelA->port()) +
                                      " (kernel 0a0a0a0a-0a0a-0a0a-0a0a-0a0a0a0a0a0a)"))
      << log.text();

  EXPECT_GT(await(brokerConnection->getIntegerData(NodePath("/qv/about/revision"))), 0);
  EXPECT_EQ(callsOf(*kernelA, "getValues"), 1u);
  EXPECT_EQ(callsOf(*kernelB, "getValues"), 0u);
  EXPECT_EQ(orchestrator->queriesOf("getKernelInfo"), 0u);
  // The data server takes paths in any letter case; so does the route to its own tree.
  EXPECT_GT(await(brokerConnection->getIntegerData(NodePath("/QV/About/Revision"))), 0);
  EXPECT_EQ(callsOf(*kernelA, "getValues"), 2u);
  EXPECT_EQ(orchestrator->queriesOf("getKernelInfo"), 0u);
}

TEST_F(BrokerConnectionTest, FailedConnectsLeaveTheConnectionUnconnected) {
  const uint16_t closed = kernelB->port();
  kernelB->stop();
  {
    LogCapture log;
    BrokerClientConnection nowhere(network(), timer());
    int32_t code = 0;
    const std::string text = failure(nowhere.connect("127.0.0.1", closed, QV_API_LEVEL1), &code);
    EXPECT_NE(text.find("Unable to connect to the data server at 127.0.0.1:" + std::to_string(closed)),
              std::string::npos)
        << text;
    EXPECT_EQ(code, 0x800A);  // refused, as a binary-message connect says it
    EXPECT_TRUE(log.contains("[error] Failed to connect to Orchestrator, ")) << log.text();
    EXPECT_FALSE(nowhere.isConnected());
    EXPECT_EQ(nowhere.connectionApiLevel(), QV_API_LEVEL1);
  }
  // The orchestrator answers, but its own kernel cannot be reached.
  orchestrator->answerSelf(OrchestratorAnswer::kernel(closed, kUidB));
  int32_t kernelCode = 0;
  EXPECT_NE(failure(brokerConnection->connect("127.0.0.1", orchestrator->port(), QV_API_LEVEL6), &kernelCode),
            "no failure");
  EXPECT_EQ(kernelCode, 0x800A);
  EXPECT_FALSE(brokerConnection->isConnected());
  EXPECT_THROW((void)brokerConnection->getDoubleData(kDev2345Freq), QVAPIException);
}

TEST_F(BrokerConnectionTest, DisconnectCloneAndReconnectStartFromNothing) {
  connect();
  auto clone = brokerConnection->clone();
  EXPECT_FALSE(clone->isConnected());
  EXPECT_EQ(clone->connectionApiLevel(), QV_API_LEVEL6);
  brokerConnection->disconnect();
  EXPECT_FALSE(brokerConnection->isConnected());
  EXPECT_THROW((void)brokerConnection->getDoubleData(kDev2345Freq), QVAPIException);
  connect();
  EXPECT_EQ(await(brokerConnection->getDoubleData(kDev2345Freq)), 1e5);
  EXPECT_EQ(orchestrator->queriesOf("getSelfKernelInfo"), 2u);
}

TEST_F(BrokerConnectionTest, DevicesAreRoutedOnceToTheKernelTheOrchestratorNames) {
  connect();
  EXPECT_EQ(await(brokerConnection->getDoubleData(kDev2345Freq)), 1e5);
  EXPECT_EQ(await(brokerConnection->getDoubleData(NodePath("/dev2345/oscs/1/freq"))), 2e5);
  EXPECT_EQ(await(brokerConnection->getDoubleData(kDev8047Osc1Freq)), 1e8 + 1e6);
  EXPECT_EQ(await(brokerConnection->setIntegerData(NodePath("/dev8047/sigouts/0/on"), 1, SetValueMode::plain)),
            std::nullopt);
  EXPECT_EQ(callsOf(*kernelA, "getValues"), 2u);
  EXPECT_EQ(callsOf(*kernelB, "getValues"), 1u);
  EXPECT_EQ(callsOf(*kernelB, "setValue"), 1u);

  const auto& queries = orchestrator->queries();
  ASSERT_EQ(orchestrator->queriesOf("getKernelInfo"), 2u);
  EXPECT_EQ(queries[1].serial, "DEV2345");
  EXPECT_EQ(queries[1].interfaceCode, 4);  // the interface is not known to a path request
  EXPECT_FALSE(queries[1].flag);
  EXPECT_EQ(queries[2].serial, "DEV8047");
}

TEST_F(BrokerConnectionTest, DeviceOperationsSendTheCallersInterfaceOnlyForUnroutedDevices) {
  const std::vector<std::pair<uint32_t, uint16_t>> codes = {{0, 0}, {1, 1}, {2, 2}, {8, 3}, {3, 4}, {16, 4}, {9, 4}};
  for (std::size_t i = 0; i < codes.size(); ++i) {
    orchestrator->answerDevice("DEV" + std::to_string(100 + i), OrchestratorAnswer::kernel(kernelA->port(), kUidA));
  }
  connect();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    (void)settle(brokerConnection->connectDevice(DeviceSerial("dev" + std::to_string(100 + i)),
                                                 DeviceInterface(codes[i].first), ""));
    const auto& query = orchestrator->queries().back();
    EXPECT_EQ(query.serial, "DEV" + std::to_string(100 + i));
    EXPECT_EQ(query.interfaceCode, codes[i].second) << codes[i].first;
    EXPECT_FALSE(query.flag);
  }
  const std::size_t asked = orchestrator->queries().size();
  (void)settle(brokerConnection->connectDevice(DeviceSerial("dev100"), DeviceInterface(DeviceInterface::usb), ""));
  (void)settle(brokerConnection->disconnectDevice(DeviceSerial("dev101")));
  EXPECT_EQ(orchestrator->queries().size(), asked);
}

TEST_F(BrokerConnectionTest, PathsThatNoDataServerServes) {
  connect();
  int32_t code = 0;
  EXPECT_EQ(failure(brokerConnection->setIntegerData(NodePath("/nothing/here"), 1, SetValueMode::plain), &code),
            "No data server found for path /nothing/here");
  EXPECT_EQ(code, 0x8000);
  EXPECT_TRUE(await(brokerConnection->listNodes(NodePaths("/nothing/here"), 0)).empty());
  EXPECT_TRUE(await(brokerConnection->unsubscribe(NodePath("/nothing/here"))).empty());
  EXPECT_EQ(orchestrator->queriesOf("getKernelInfo"), 0u);
  // A device the orchestrator does not know: its error answer, nothing routed.
  EXPECT_EQ(failure(brokerConnection->getDoubleData(NodePath("/dev9999/oscs/0/freq")), &code),
            ApiServerException(0x800E, "Device DEV9999 is unknown.").what());
  EXPECT_EQ(code, 0x800E);
  (void)failure(brokerConnection->getDoubleData(NodePath("/dev9999/oscs/0/freq")));
  EXPECT_EQ(orchestrator->queriesOf("getKernelInfo"), 2u);
}

TEST_F(BrokerConnectionTest, SeveralFailingPathsOfOneListingGiveTheFirstFailureAndLogTheOthers) {
  connect();
  LogCapture log;
  const std::string failed = failure(brokerConnection->listNodes(NodePaths("/dev901/a,/dev2345/oscs,/dev902/b,/dev903/c"), 0));
  EXPECT_EQ(failed, ApiServerException(0x800E, "Device DEV901 is unknown.").what());
  EXPECT_TRUE(log.contains("[debug] Collapsing 3 ExceptionOr<void> into one. The dropped exceptions are:\n" +
                           std::string(ApiServerException(0x800E, "Device DEV902 is unknown.").what()) + "\n" +
                           ApiServerException(0x800E, "Device DEV903 is unknown.").what()))
      << log.text();
  EXPECT_EQ(callsOf(*kernelA, "listNodes"), 0u);  // nothing is sent when the routing fails
}

TEST_F(BrokerConnectionTest, BrokenOrchestratorAnswersAreTheFailuresOfTheRequest) {
  struct Case {
    const char* name;
    OrchestratorAnswer answer;
    std::string text;
    int32_t code;
  };
  auto withUid = [&](std::size_t bytes) {
    auto answer = OrchestratorAnswer::kernel(kernelB->port(), kUidB);
    answer.uid.resize(bytes, 'x');
    return answer;
  };
  auto withProtocol = OrchestratorAnswer::kernel(kernelB->port(), kUidB, 7);
  auto noHost = OrchestratorAnswer::kernel(kernelB->port(), kUidB);
  noHost.host.clear();
  auto noPort = OrchestratorAnswer::kernel(0, kUidB);
  OrchestratorAnswer noResult;
  noResult.kind = OrchestratorAnswer::Kind::noResult;
  OrchestratorAnswer noKernel;
  noKernel.kind = OrchestratorAnswer::Kind::noKernel;
  const std::vector<Case> cases = {
      {"no result", noResult, ApiInternalException("Received non-conformant response from orchestrator.").what(),
       0x800F},
      {"error", OrchestratorAnswer::error(""), ApiServerException(0x800E, "").what(), 0x800E},
      {"short uid", withUid(15), "Cannot deserialize UUID from capnp. The capnp data is 15 bytes instead of 16",
       0x801F},
      {"no kernel", noKernel, "Cannot deserialize UUID from capnp. The capnp data is 0 bytes instead of 16", 0x801F},
      {"protocol", withProtocol, "Unknown client wire protocol", 0x8000},
      {"no host", noHost, "The orchestrator named a data server without a usable address: ':" +
                              std::to_string(kernelB->port()) + "'",
       0x801F},
      {"port 0", noPort, "The orchestrator named a data server without a usable address: '127.0.0.1:0'", 0x801F},
  };
  connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    orchestrator->answerDevice("DEV8047", c.answer);
    int32_t code = 0;
    EXPECT_EQ(failure(brokerConnection->getDoubleData(kDev8047Osc1Freq), &code), c.text);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(c.answer.kind == OrchestratorAnswer::Kind::noResult,
              log.hasLine("debug", "Orchestrator returned an empty response, which is not allowed"));
  }
  EXPECT_EQ(callsOf(*kernelB, "getValues"), 0u);
  // Nothing was routed: a good answer now is asked for and used.
  orchestrator->answerDevice("DEV8047", OrchestratorAnswer::kernel(kernelB->port(), kUidB));
  EXPECT_EQ(await(brokerConnection->getDoubleData(kDev8047Osc1Freq)), 1e8 + 1e6);
}

TEST_F(BrokerConnectionTest, ADataServerThatDiesIsDroppedAndItsDevicesAskedForAgain) {
  connect();
  EXPECT_EQ(await(brokerConnection->getDoubleData(kDev8047Osc1Freq)), 1e8 + 1e6);
  LogCapture log;
  const std::string address = "127.0.0.1:" + std::to_string(kernelB->port());
  kernelB->stop();
  ASSERT_TRUE(eventually([&] { return log.contains("Closing connection to data server at " + address); }))
      << log.text();
  EXPECT_TRUE(log.hasLine("info", "Closing connection to data server at " + address)) << log.text();
  EXPECT_EQ(brokerConnection->broker()->connectionManager().allConnections().size(), 1u);

  // The orchestrator now names kernel A for the device: the next request asks and goes there.
  orchestrator->answerDevice("DEV8047", OrchestratorAnswer::kernel(kernelA->port(), kUidA));
  EXPECT_EQ(await(brokerConnection->getDoubleData(kDev8047Osc1Freq)), 1e8 + 1e6);
  EXPECT_EQ(orchestrator->queriesOf("getKernelInfo"), 2u);
  EXPECT_EQ(callsOf(*kernelA, "getValues"), 1u);
  EXPECT_TRUE(brokerConnection->isConnected());
}

TEST_F(BrokerConnectionTest, TheOwnKernelsRouteIsSetUpAgainAfterItsConnectionEnded) {
  connect();
  EXPECT_GT(await(brokerConnection->getIntegerData(NodePath("/qv/about/revision"))), 0);
  LogCapture log;
  kernelA->stop();
  ASSERT_TRUE(eventually([&] { return log.contains("Closing connection to data server at"); })) << log.text();
  orchestrator->answerSelf(OrchestratorAnswer::kernel(kernelB->port(), kUidB));
  EXPECT_GT(await(brokerConnection->getIntegerData(NodePath("/qv/about/revision"))), 0);
  EXPECT_EQ(callsOf(*kernelB, "getValues"), 1u);
  EXPECT_EQ(orchestrator->queriesOf("getSelfKernelInfo"), 2u);
}

TEST_F(BrokerConnectionTest, TheOrchestratorsLinkIsCheckedOnceASecondWithoutAQuery) {
  connect();
  ASSERT_TRUE(eventually([&] { return orchestrator->refusedCalls() >= 2; }));
  EXPECT_TRUE(brokerConnection->isConnected());
  EXPECT_EQ(orchestrator->queries().size(), 1u) << "only the connect's own-kernel query";
}

TEST_F(BrokerConnectionTest, ALostOrchestratorLinkEndsTheSessionUntilTheNextConnect) {
  connect();
  const std::string streamed = "/dev2345/demods/0/order";
  await(brokerConnection->subscribe(NodePath(streamed)));
  EXPECT_EQ(whileServing([&] { return kernelA->streamValues(streamed, 3, 3); }), 1u);
  LogCapture log;
  orchestrator->dropConnections();
  ASSERT_TRUE(eventually([&] { return !brokerConnection->isConnected(); }));
  // What arrived before comes first, then every poll fails; the data server's stream ended too.
  await(brokerConnection->poll(*event, 0ms));
  EXPECT_EQ(event->count, 3u);
  for (int poll = 0; poll < 2; ++poll) {
    int32_t code = 0;
    EXPECT_NE(failure(brokerConnection->poll(*event, 0ms), &code).find("closed the connection."), std::string::npos);
    EXPECT_EQ(code, 0x800C);
  }
  EXPECT_TRUE(log.contains("[info] Lost the link to the orchestrator at 127.0.0.1:" +
                           std::to_string(orchestrator->port())))
      << log.text();
  // A lost link is told apart from a session never connected: the connection code, and the server.
  try {
    (void)brokerConnection->getDoubleData(kDev2345Freq);
    ADD_FAILURE() << "not refused";
  } catch (const ApiConnectionException& e) {
    EXPECT_EQ(e.code(), 0x800C);
    EXPECT_NE(std::string(e.what()).find("The data server at 127.0.0.1:" + std::to_string(orchestrator->port()) +
                                         " closed the connection."),
              std::string::npos)
        << e.what();
  }
  brokerConnection->disconnect();
  EXPECT_THROW((void)brokerConnection->getDoubleData(kDev2345Freq), QVAPIException);
  connect();
  EXPECT_TRUE(brokerConnection->isConnected());
  EXPECT_EQ(await(brokerConnection->getDoubleData(kDev2345Freq)), 1e5);
}

TEST_F(BrokerConnectionTest, AQueryWhoseOrchestratorLinkDropsUnderItIsALostConnectionNamingTheOrchestrator) {
  connect();
  // DEV8047 has no route yet: the orchestrator is asked, and its link goes before it answers.
  auto asked = brokerConnection->getDoubleData(kDev8047Osc1Freq);
  orchestrator->dropConnections();
  int32_t code = 0;
  EXPECT_EQ(failure(std::move(asked), &code),
            ApiConnectionException("The orchestrator at 127.0.0.1:" + std::to_string(orchestrator->port()) +
                                   " closed the connection.")
                .what());
  EXPECT_EQ(code, 0x800C);
  EXPECT_EQ(callsOf(*kernelB, "getValues"), 0u);
}

TEST_F(BrokerConnectionTest, CallersDataIsCopiedBeforeTheRouteIsKnown) {
  connect();
  auto path = std::make_unique<NodePath>("/dev8047/awgs/0/sequencer/program");
  auto text = std::make_unique<std::string>("playWave(w);");
  auto set = brokerConnection->setStringData(*path, *text, SetValueMode::plain);
  path.reset();
  text.reset();
  await(std::move(set));
  EXPECT_EQ(await(brokerConnection->getBinaryData(NodePath("/dev8047/awgs/0/sequencer/program"))).size(), 12u);
}

}  // namespace
}  // namespace quvane::test
