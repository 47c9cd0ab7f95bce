// The connections index: routes by first path segment, patterns, moves, refused routes, and
// kernels that leave with their routes when their watch completes or breaks.
#include "quvane/broker/connections_index.hpp"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>
#include <kj/timer.h>

#include "quvane/test/scripted_async_connection.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

KernelUid uidOf(uint8_t byte) {
  Uuid uuid;
  std::fill(uuid.begin(), uuid.end(), byte);
  return KernelUid(uuid);
}

class ConnectionsIndexTest : public ::testing::Test {
 protected:
  /// Indexes a scripted connection for the kernel; its watch completes when `ends` is fulfilled.
  AsyncClientConnection& add(uint8_t kernel) {
    auto paf = kj::newPromiseAndFulfiller<void>();
    ends[kernel] = kj::mv(paf.fulfiller);
    index.addConnection(uidOf(kernel), std::make_unique<ScriptedAsyncConnection>(script, nullptr), kj::mv(paf.promise),
                        "127.0.0.1:" + std::to_string(9000 + kernel));
    return *index.connectionOf(uidOf(kernel));
  }
  /// The connection routed for the device, or null.
  const AsyncClientConnection* deviceConnection(const std::string& serial) {
    const std::optional<ConnectionRef> routed = index.connectionForDevice(DeviceSerial(serial));
    return routed ? routed->identity() : nullptr;
  }
  void turnLoop() {
    for (int i = 0; i < 4; ++i) kj::evalLater([] {}).wait((*context)->waitScope());
  }
  std::vector<uint8_t> kernelsFor(const std::string& path) {
    std::vector<uint8_t> kernels;
    for (const auto& [uid, connection] : index.kernelsForPath(NodePath(path))) {
      EXPECT_EQ(&connection.get(), index.connectionOf(uid));
      EXPECT_EQ(connection.server(), "127.0.0.1:" + std::to_string(9000 + *uid->begin()));
      kernels.push_back(*uid->begin());
    }
    return kernels;
  }

  DestructorCatcher<kj::Own<kj_asio::ThreadLocalExecutionContext>> context{
      kj_asio::ThreadLocalExecutionContext::getOrCreate()};
  Script script;
  std::map<uint8_t, kj::Own<kj::PromiseFulfiller<void>>> ends;
  ConnectionsIndex index;
};

TEST_F(ConnectionsIndexTest, KernelsForAPathFollowItsFirstSegment) {
  add(2);
  add(1);
  index.route(DeviceSerial("DEV1234"), uidOf(1));
  index.route(DeviceSerial("dev12"), uidOf(2));
  index.route(DeviceSerial("dev99"), uidOf(2));
  index.route("qv", uidOf(2));
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"/dev1234/demods/0/sample", {1}},
      {"/qv/about/revision", {2}},
      {"/", {1, 2}},
      {"", {1, 2}},
      {"/dev*/demods", {1, 2}},
      {"/dev12*", {1, 2}},
      {"/dev9*", {2}},
      {"/DEV1234", {}},
      {"/dev123", {}},
      {"/dev1234/x/y", {1}},
  };
  for (const auto& [path, kernels] : cases) {
    EXPECT_EQ(kernelsFor(path), kernels) << path;
  }
}

TEST_F(ConnectionsIndexTest, DevicesAreFoundByTheirRouteWhichCanMove) {
  AsyncClientConnection& first = add(1);
  AsyncClientConnection& second = add(2);
  EXPECT_EQ(deviceConnection("dev7"), nullptr);
  index.route(DeviceSerial("dev7"), uidOf(1));
  EXPECT_EQ(deviceConnection("DEV7"), &first);
  index.route(DeviceSerial("dev7"), uidOf(2));
  EXPECT_EQ(deviceConnection("dev7"), &second);
  // An unrouted node on the way to a deeper route serves no device.
  index.route("dev8/deeper", uidOf(1));
  EXPECT_EQ(deviceConnection("dev8"), nullptr);
}

TEST_F(ConnectionsIndexTest, RoutesToKernelsThatAreNotIndexedAreRefusedAndLogged) {
  LogCapture log;
  index.route(DeviceSerial("dev5"), uidOf(5));
  EXPECT_EQ(deviceConnection("dev5"), nullptr);
  EXPECT_TRUE(log.hasLine("debug", "Cannot route requests for dev5 to 05050505-0505-0505-0505-050505050505. There's "
                                   "no kernel with such id."))
      << log.text();
}

TEST_F(ConnectionsIndexTest, AKernelLeavesWithItsRoutesWhenItsWatchCompletes) {
  add(1);
  AsyncClientConnection& stays = add(2);
  index.route(DeviceSerial("dev1"), uidOf(1));
  index.route(DeviceSerial("dev10"), uidOf(1));
  index.route(DeviceSerial("dev100"), uidOf(2));
  index.route("qv", uidOf(1));
  EXPECT_EQ(script.alive.load(), 2);
  ends[1]->fulfill();
  turnLoop();
  EXPECT_EQ(index.connectionOf(uidOf(1)), nullptr);
  EXPECT_EQ(script.alive.load(), 1);
  EXPECT_EQ(index.all().size(), 1u);
  EXPECT_EQ(deviceConnection("dev1"), nullptr);
  EXPECT_EQ(deviceConnection("dev100"), &stays);
  EXPECT_EQ(kernelsFor("/"), std::vector<uint8_t>{2});
  EXPECT_TRUE(kernelsFor("/qv").empty());
}

TEST_F(ConnectionsIndexTest, ABrokenWatchIsLoggedAndDropsItsKernelInsteadOfEndingTheLoop) {
  LogCapture log;
  add(3);
  index.route(DeviceSerial("dev3"), uidOf(3));
  ends[3]->reject(KJ_EXCEPTION(FAILED, "watch broke"));
  turnLoop();
  EXPECT_EQ(index.connectionOf(uidOf(3)), nullptr);
  EXPECT_EQ(deviceConnection("dev3"), nullptr);
  EXPECT_TRUE(log.contains("[error] The watch of data-server kernel 03030303-0303-0303-0303-030303030303 failed: "
                           "watch broke"))
      << log.text();
}

TEST_F(ConnectionsIndexTest, ASecondConnectionForAnIndexedKernelIsDropped) {
  AsyncClientConnection& first = add(4);
  auto paf = kj::newPromiseAndFulfiller<void>();
  index.addConnection(uidOf(4), std::make_unique<ScriptedAsyncConnection>(script, nullptr), kj::mv(paf.promise),
                      "127.0.0.1:9999");
  EXPECT_EQ(index.connectionOf(uidOf(4)), &first);
  EXPECT_EQ(script.alive.load(), 1);
  EXPECT_EQ(index.all().size(), 1u);
  // Only the first watch counts.
  paf.fulfiller->fulfill();
  turnLoop();
  EXPECT_EQ(index.size(), 1u);
  ends[4]->fulfill();
  turnLoop();
  EXPECT_EQ(index.size(), 0u);
}

TEST_F(ConnectionsIndexTest, AConnectionHeldAcrossItsKernelsLeavingIsTheLostConnectionOfItsServer) {
  add(6);
  const ConnectionRef held = *index.refOf(uidOf(6));
  EXPECT_FALSE(held.expired());
  ends[6]->fulfill();
  turnLoop();
  EXPECT_EQ(script.alive.load(), 0);
  EXPECT_TRUE(held.expired());
  try {
    held.get();
    FAIL() << "a connection that has gone was handed out";
  } catch (const ApiConnectionException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
    EXPECT_STREQ(e.what(), ApiConnectionException("The connection to the data server at 127.0.0.1:9006 was lost.").what());
  }
}

}  // namespace
}  // namespace quvane::test
