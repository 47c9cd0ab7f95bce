// The simulated server's Cap'n Proto faults as the client meets them: each malformed answer is a
// clear exception of its own call, and the connection goes on.
#include <gtest/gtest.h>

#include <string>

#include "quvane/test/capnp_sim_fixture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

const NodePath kDemodOrder("/dev2345/demods/0/order");
const NodePath kOscFrequency("/dev2345/oscs/0/freq");

class CapnpFaultsTest : public CapnpSimFixture {
 protected:
  void SetUp() override {
    CapnpSimFixture::SetUp();
    connect();
  }
  /// The connection still works after the fault.
  void expectStillWorking() { EXPECT_EQ(await(connection->getDoubleData(kOscFrequency)), 1e5); }
};

TEST_F(CapnpFaultsTest, UnknownValueAlternative) {
  server->injectValueFault(sim::CapnpValueFault::unknownValueAlternative);
  EXPECT_EQ(failure(connection->getIntegerData(kDemodOrder)), "Value::Reader contains an unknown union alternative");
  expectStillWorking();

  server->injectValueFault(sim::CapnpValueFault::unknownValueAlternative);
  auto events = await(connection->getNodes(NodePaths(kDemodOrder.string()), 0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THROW(events[0]->fillEvent(*event), QVException);
}

TEST_F(CapnpFaultsTest, ShortDataSectionReadsAsInteger) {
  server->injectValueFault(sim::CapnpValueFault::shortDataSection);
  EXPECT_EQ(await(connection->getIntegerData(kDemodOrder)), 3);
  server->injectValueFault(sim::CapnpValueFault::shortDataSection);
  EXPECT_NE(failure(connection->getDoubleData(kOscFrequency)).find("because the node holds an integer"),
            std::string::npos);
  expectStillWorking();
}

TEST_F(CapnpFaultsTest, UnknownElementTypeFailsTheRead) {
  server->injectValueFault(sim::CapnpValueFault::unknownElementType);
  auto events = await(connection->getNodes(NodePaths("/dev8047/awgs/0/elf/data"), 0));
  ASSERT_EQ(events.size(), 1u);
  try {
    events[0]->fillEvent(*event);
    FAIL();
  } catch (const ApiInternalException& e) {
    EXPECT_NE(std::string(e.what()).find("type indentifier '9'"), std::string::npos) << e.what();
  }
  expectStillWorking();
}

TEST_F(CapnpFaultsTest, NullResultListIsNonConformant) {
  const std::string nonConformant = ApiInternalException("Received non-conformant response from server.").what();
  server->injectValueFault(sim::CapnpValueFault::nullResultList);
  EXPECT_EQ(failure(connection->getDoubleData(kOscFrequency)), nonConformant);
  server->injectValueFault(sim::CapnpValueFault::nullResultList);
  EXPECT_EQ(failure(connection->listNodes(NodePaths("/dev2345"), 0)), nonConformant);
  server->injectValueFault(sim::CapnpValueFault::nullResultList);
  EXPECT_EQ(failure(connection->listNodesJson(NodePaths("/dev2345"), 0)), nonConformant);
  // A set treats a listing without its list as one that names nothing.
  server->injectValueFault(sim::CapnpValueFault::nullResultList);
  EXPECT_THROW(await(connection->setDoubleData(kOscFrequency, 1, SetValueMode::plain)), ApiNotFoundException);
  expectStillWorking();
}

TEST_F(CapnpFaultsTest, AMalformedStreamedValueIsLostAloneAndTheStreamGoesOn) {
  await(connection->subscribe(kDemodOrder));
  server->injectValueFault(sim::CapnpValueFault::unknownValueAlternative);
  // The batch is taken: a refused one would end the stream at the server.
  EXPECT_EQ(stream(kDemodOrder.string(), 3, 3), 1u);
  EXPECT_EQ(sink.lost, (std::map<std::string, uint64_t>{{kDemodOrder.string(), 1}}));
  ASSERT_EQ(sink.values.size(), 2u);
  EXPECT_EQ(fillEventFromStreamValues(kDemodOrder.string(), sink.values.begin(), sink.values.end(), *event), 2u);
  EXPECT_EQ(stream(kDemodOrder.string(), 1, 1), 1u);
  EXPECT_EQ(sink.values.size(), 3u);
}

TEST_F(CapnpFaultsTest, DelayedAnswersStillArrive) {
  server->setReplyDelay(100ms);
  expectStillWorking();
}

// A client that leaves while its replies are delayed: they end unanswered when they come due and
// the server goes on. The listings read the subscriptions of the connection that was gone.
TEST_F(CapnpFaultsTest, DelayedRepliesOfAClientThatLeftEndUnansweredAndTheServerGoesOn) {
  await(connection->subscribe(kDemodOrder));
  server->setReplyDelay(200ms);
  auto listing = connection->listNodes(NodePaths("/dev2345/demods/0"), 0);
  auto json = connection->listNodesJson(NodePaths("/dev2345/demods/0"), 0);
  ASSERT_TRUE(eventually([&] { return callsOf("listNodes").size() == 2 && callsOf("listNodesJson").size() == 1; }));
  connection->disconnect();
  EXPECT_NE(failure(std::move(listing)), "no failure");
  EXPECT_NE(failure(std::move(json)), "no failure");
  connect();
  // Its answer comes after those held for the client that left: they were due first.
  EXPECT_FALSE(await(connection->listNodes(NodePaths("/dev2345/demods/0"), 0)).empty());
}

TEST_F(CapnpFaultsTest, HeldAnswersWaitAndLostOnesFailTheirCall) {
  server->holdReplies(true);
  auto pending = connection->getDoubleData(kOscFrequency);
  // The server has the call and holds its answer.
  ASSERT_TRUE(eventually([&] { return callsOf("getValues").size() == 1; }));
  EXPECT_FALSE(pending.poll(waitScope()));
  server->holdReplies(false);
  EXPECT_EQ(settle(std::move(pending)).unwrap(), 1e5);

  // An answer never sent: the connection goes, and the call fails with the loss.
  server->holdReplies(true);
  auto lost = connection->getDoubleData(kOscFrequency);
  ASSERT_TRUE(eventually([&] { return callsOf("getValues").size() == 2; }));
  server->dropConnections();
  const std::string address = "127.0.0.1:" + std::to_string(server->port());
  try {
    settle(std::move(lost)).unwrap();
    FAIL();
  } catch (const ApiConnectionException& e) {
    EXPECT_STREQ(e.what(), ApiConnectionException("The data server at " + address + " closed the connection.").what());
  }
  await(connection->onDisconnect());
  EXPECT_TRUE(connection->isConnected());  // until disconnect: requests fail instead
  EXPECT_THROW(await(connection->getDoubleData(kOscFrequency)), ApiConnectionException);
  connection->disconnect();
  // A request that comes after the link was ended still names its server.
  try {
    connection->getDoubleData(kOscFrequency);
    FAIL();
  } catch (const ApiConnectionException& e) {
    EXPECT_STREQ(e.what(), ApiConnectionException("The link to the data server at " + address + " was ended.").what());
  }
  server->holdReplies(false);
  connect();
  expectStillWorking();
}

TEST_F(CapnpFaultsTest, DisconnectDropsUnexaminedSetsQuietly) {
  LogCapture log;
  server->setPathError("/dev2345/oscs/0/freq", 0x8010, "refused");
  // Its refusal waits, unexamined, for a plain set or a sync that never comes.
  await(connection->setDoubleData(kOscFrequency, 2e5, SetValueMode::async));
  EXPECT_TRUE(eventually([&] { return callsOf("setValue").size() == 1; }));
  // An answer sent after the refusal arrives after it: the refusal is in.
  EXPECT_EQ(await(connection->getIntegerData(NodePath("/dev2345/demods/0/order"))), 3);
  connection->disconnect();
  // Whatever the disconnect left for the loop has run.
  waitScope().poll();
  EXPECT_FALSE(log.contains("Setting of path"));
  EXPECT_FALSE(connection->isConnected());
}

}  // namespace
}  // namespace quvane::test
