// Subscriptions over loopback: the handles the server keeps, values streamed in order into the
// sink and from there into events, unsubscription and the refusal of ended subscriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quvane/test/capnp_sim_fixture.hpp"
#include "quvane/capnp/async_capnp_connection.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::test {
namespace {

const std::string kOrder = "/dev2345/demods/0/order";

class CapnpSubscriptionTest : public CapnpSimFixture {
 protected:
  void SetUp() override {
    CapnpSimFixture::SetUp();
    connect();
    server->clearCalls();
  }

  /// Fills events from the sink's queue as a poll would, dropping what each used up.
  std::vector<std::pair<uint32_t, uint32_t>> drainEvents(const std::string& path) {
    std::vector<std::pair<uint32_t, uint32_t>> events;  // (value type, count)
    while (!sink.values.empty()) {
      const std::size_t used = fillEventFromStreamValues(path, sink.values.begin(), sink.values.end(), *event);
      events.emplace_back(event->valueType, event->count);
      sink.values.erase(sink.values.begin(), sink.values.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return events;
  }
};

TEST_F(CapnpSubscriptionTest, StreamedBatchesArriveInOrderAndFillEvents) {
  await(connection->subscribe(NodePath(kOrder)));
  const auto listing = callsOf("listNodes");
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].flags, 135u);
  const auto subscribes = callsOf("subscribe");
  ASSERT_EQ(subscribes.size(), 1u);
  EXPECT_TRUE(subscribes[0].hasHandle);
  EXPECT_EQ(subscribes[0].client, clientId());
  EXPECT_EQ(subscribes[0].paths, std::vector<std::string>{kOrder});
  EXPECT_EQ(server->subscriptions(), std::vector<std::string>{kOrder});

  EXPECT_EQ(stream(kOrder, 7, 3), 3u);  // batches of 3, 3 and 1
  ASSERT_EQ(sink.values.size(), 7u);
  for (std::size_t i = 0; i < sink.values.size(); ++i) {
    const auto value = sink.values[i]->reader();
    EXPECT_STREQ(value.getMetadata().getPath().cStr(), kOrder.c_str());
    EXPECT_EQ(value.getMetadata().getTimestamp(), sink.values[0]->reader().getMetadata().getTimestamp() + i);
    EXPECT_EQ(value.getValue().getInt64(), 3);
  }
  const auto events = drainEvents(kOrder);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(uint32_t{QV_VALUE_TYPE_INTEGER_DATA_TS}, uint32_t{7}));
  EXPECT_STREQ(event->path, "/DEV2345/DEMODS/0/ORDER");
}

TEST_F(CapnpSubscriptionTest, ManyNodesAreSubscribedOnceEach) {
  await(connection->subscribe(NodePath("/dev2345/demods/*/order")));
  EXPECT_EQ(callsOf("subscribe").size(), 4u);
  await(connection->subscribe(NodePath("/dev2345/demods/*/order")));
  EXPECT_EQ(callsOf("subscribe").size(), 4u);
  EXPECT_EQ(server->subscriptions().size(), 4u);
  EXPECT_THROW(await(connection->subscribe(NodePath("/dev2345/nothing"))), ApiNotFoundException);
  EXPECT_EQ(callsOf("subscribe").size(), 4u);

  // Unsubscribing returns what was dropped and tells the server, listing only this client's nodes.
  const auto dropped = await(connection->unsubscribe(NodePath("/dev2345/demods/*/order")));
  EXPECT_EQ(dropped.size(), 4u);
  EXPECT_TRUE(eventually([&] { return callsOf("unsubscribe").size() == 1; }));
  EXPECT_EQ(callsOf("listNodes").back().flags, 167u);
  const auto unsubscribes = callsOf("unsubscribe");
  ASSERT_EQ(unsubscribes.size(), 1u);
  EXPECT_EQ(unsubscribes[0].paths, dropped);
  EXPECT_EQ(unsubscribes[0].client, clientId());
  EXPECT_TRUE(server->subscriptions().empty());
  EXPECT_TRUE(await(connection->unsubscribe(NodePath("/dev2345/demods/*/order"))).empty());
  // Calls arrive in the order sent: an unsubscribe sent for nothing would come before this one.
  await(connection->listNodes(NodePaths(kOrder), 0));
  EXPECT_EQ(server->calls().back().method, "listNodes");
  EXPECT_EQ(callsOf("unsubscribe").size(), 1u);
}

TEST_F(CapnpSubscriptionTest, AsyncSubscribeAnswersFalseAndSubscribesLater) {
  EXPECT_FALSE(await(connection->asyncSubscribe(NodePath(kOrder), true, 1)));
  EXPECT_TRUE(eventually([&] { return server->subscriptions() == std::vector<std::string>{kOrder}; }));
  EXPECT_FALSE(await(connection->asyncSubscribe(NodePath(kOrder), false, 2)));
  EXPECT_TRUE(eventually([&] { return server->subscriptions().empty(); }));
  // A failure reaches only the log.
  EXPECT_FALSE(await(connection->asyncSubscribe(NodePath("/dev2345/nothing"), true, 3)));
  turnLoop();
}

TEST_F(CapnpSubscriptionTest, EndedSubscriptionRefusesFurtherBatches) {
  // The session client alone: the lifetime ends without telling the server.
  auto lifetime = std::make_unique<SubscriptionLifetime>(await(connection->sessionClient()->subscribe(kOrder, sink)));
  EXPECT_EQ(stream(kOrder, 2, 1), 2u);
  EXPECT_EQ(sink.values.size(), 2u);
  lifetime.reset();
  // What the end of the lifetime set off on this loop has run.
  waitScope().poll();
  EXPECT_EQ(stream(kOrder, 2, 1), 0u);
  EXPECT_EQ(sink.values.size(), 2u);
  const auto refusals = server->refusals();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("Client requested to unsubscribe from node " + kOrder), std::string::npos) << refusals[0];
  EXPECT_TRUE(server->subscriptions().empty());  // the server ended the refused stream
}

TEST_F(CapnpSubscriptionTest, ConcurrentSubscribesOfOnePathKeepOneSubscription) {
  auto first = connection->subscribe(NodePath(kOrder));
  auto second = connection->subscribe(NodePath(kOrder));
  await(std::move(first));
  await(std::move(second));
  EXPECT_EQ(callsOf("subscribe").size(), 2u);
  // The second lifetime ended at once: its stream is refused, the first one delivers.
  EXPECT_EQ(stream(kOrder, 1, 1), 1u);
  EXPECT_EQ(sink.values.size(), 1u);
  EXPECT_EQ(server->refusals().size(), 1u);
  EXPECT_EQ(server->subscriptions(), std::vector<std::string>{kOrder});
}

TEST_F(CapnpSubscriptionTest, RefusedSubscribeIsAServerError) {
  server->setPathError(kOrder, 0x8010, "no streams today");
  try {
    await(connection->subscribe(NodePath(kOrder)));
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x8010);
  }
}

TEST_F(CapnpSubscriptionTest, ReconnectEndsEarlierSubscriptions) {
  await(connection->subscribe(NodePath(kOrder)));
  connection->disconnect();
  connect();
  ASSERT_TRUE(eventually([&] { return server->subscriptions().empty(); }));
  EXPECT_EQ(stream(kOrder, 1, 1), 0u);  // the old connection is gone with its handles
  EXPECT_TRUE(sink.values.empty());
  await(connection->subscribe(NodePath(kOrder)));
  EXPECT_EQ(stream(kOrder, 1, 1), 1u);
  EXPECT_EQ(sink.values.size(), 1u);
}

}  // namespace
}  // namespace quvane::test
