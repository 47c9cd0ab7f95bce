// The client's StreamingHandle in process: batches of its path into the sink in order, what it
// cannot take lost on its path without refusing the batch, refusal once the subscription's
// lifetime has ended, and the breaks of a stream the client still holds.
#include "quvane/capnp/subscription.hpp"

#include <gtest/gtest.h>
#include <kj/async.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quvane/nodes/qv_event.h"
#include "quvane/test/capnp_test_messages.hpp"

namespace quvane {
namespace {

using Batch = std::function<void(capnp::List<quvane_capnp::AnnotatedValue>::Builder)>;

constexpr const char* kPath = "/dev1/x";

class RecordingSink final : public AnnotatedValueSink {
 public:
  void push(quvane_capnp::AnnotatedValue::Reader value) override {
    timestamps.push_back(value.getMetadata().getTimestamp());
  }
  void lose(const std::string& path, uint64_t values) override { lost[path] += values; }
  std::vector<uint64_t> timestamps;
  std::map<std::string, uint64_t> lost;
};

class SubscriptionServerTest : public ::testing::Test {
 protected:
  SubscriptionServerTest() {
    auto end = kj::newPromiseAndFulfiller<void>();
    auto fork = end.promise.fork();
    *handle = kj::heap<SubscriptionServer>(kPath, sink, fork.addBranch(), breaks, held);
    lifetime = std::make_unique<SubscriptionLifetime>(kj::mv(end.fulfiller), kj::mv(fork), held);
  }

  /// The failure of a batch of values with these paths, timestamps 1, 2, ... (empty when taken).
  kj::Maybe<kj::Exception> send(const std::vector<std::string>& paths, bool nullList = false) {
    auto request = handle->sendValuesRequest();
    if (!nullList) {
      auto values = request.initValues(static_cast<unsigned>(paths.size()));
      for (unsigned i = 0; i < paths.size(); ++i) test::annotate(values[i], paths[i], i + 1).setDouble(1);
    }
    return kj::runCatchingExceptions([&]() { request.send().wait(*waitScope); });
  }

  DestructorCatcher<kj::EventLoop> loop;
  DestructorCatcher<kj::WaitScope> waitScope{*loop};
  RecordingSink sink;
  std::shared_ptr<StreamBreak> breaks = std::make_shared<StreamBreak>();
  std::shared_ptr<const bool> held = std::make_shared<const bool>(true);
  DestructorCatcher<quvane_capnp::StreamingHandle::Client> handle{nullptr};
  std::unique_ptr<SubscriptionLifetime> lifetime;
};

TEST_F(SubscriptionServerTest, HandsEachBatchOfItsPathToTheSinkInOrder) {
  EXPECT_TRUE(send({kPath, kPath, kPath}) == nullptr);
  EXPECT_TRUE(send({}) == nullptr);
  EXPECT_TRUE(send({}, true) == nullptr);
  EXPECT_EQ(sink.timestamps, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_TRUE(sink.lost.empty());
  EXPECT_FALSE(breaks->reason());
}

TEST_F(SubscriptionServerTest, ValuesItCannotTakeAreLostOnItsPathAndTheBatchIsStillTaken) {
  // A refused batch would end the stream at the server: the values after it would never come.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<uint64_t> taken;  // timestamps
    uint64_t lost;
  };
  const std::vector<Case> cases = {
      {"its path in another letter case", {"/DEV1/X"}, {1}, 0},
      {"a node below its path", {"/dev1/x/y"}, {1}, 0},
      {"a path with a flipped byte among its own", {kPath, "/dev1/\x87", kPath}, {1, 3}, 1},
      {"a longer name of the same start", {"/dev1/xy"}, {}, 1},
      {"the node above", {"/dev1"}, {}, 1},
      {"no path", {""}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.timestamps.clear();
    sink.lost.clear();
    EXPECT_TRUE(send(c.paths) == nullptr);
    EXPECT_EQ(sink.timestamps, c.taken);
    std::map<std::string, uint64_t> lost;
    if (c.lost != 0) lost[kPath] = c.lost;
    EXPECT_EQ(sink.lost, lost);
  }
  EXPECT_FALSE(breaks->reason()) << "the stream goes on";
}

TEST_F(SubscriptionServerTest, ValuesOfAKindNoPollHandsOutAreLost) {
  auto request = handle->sendValuesRequest();
  auto values = request.initValues(5);
  values[0].initMetadata().setPath(kPath);  // no value at all
  test::annotate(values[1], kPath, 2).initVectorData().setValueType(259);  // names no kind of data
  test::annotate(values[2], kPath, 3).initVectorData().setValueType(QV_VALUE_TYPE_DEMOD_SAMPLE);
  test::setRawTag(test::annotate(values[3], kPath, 4), 8, 5);  // no such alternative
  test::annotate(values[4], kPath, 5).setInt64(7);
  EXPECT_TRUE(kj::runCatchingExceptions([&]() { request.send().wait(*waitScope); }) == nullptr);
  EXPECT_EQ(sink.timestamps, (std::vector<uint64_t>{3, 5}));
  EXPECT_EQ(sink.lost, (std::map<std::string, uint64_t>{{kPath, 3}}));
}

TEST_F(SubscriptionServerTest, ABatchThatClaimsCountlessEmptyValuesIsOneLossAndTaken) {
  auto request = handle->sendValuesRequest();
  capnp::AnyStruct::Builder(quvane_capnp::StreamingHandle::SendValuesParams::Builder(request))
      .getPointerSection()[0].initAsListOfAnyStruct(0, 0, 100000000);
  EXPECT_TRUE(kj::runCatchingExceptions([&]() { request.send().wait(*waitScope); }) == nullptr);
  EXPECT_TRUE(sink.timestamps.empty());
  EXPECT_EQ(sink.lost, (std::map<std::string, uint64_t>{{kPath, 1}}));
}

TEST_F(SubscriptionServerTest, RefusesBatchesOnceTheLifetimeHasEnded) {
  lifetime.reset();
  loop->run();
  KJ_IF_MAYBE(refusal, send({kPath})) {
    EXPECT_EQ(refusal->getType(), kj::Exception::Type::DISCONNECTED);
    const std::string description = refusal->getDescription().cStr();
    const std::string ending = "Client requested to unsubscribe from node /dev1/x";
    ASSERT_GE(description.size(), ending.size());
    EXPECT_EQ(description.substr(description.size() - ending.size()), ending) << description;
  } else {
    ADD_FAILURE() << "the batch was taken";
  }
  EXPECT_TRUE(send({}) != nullptr);  // also when empty
  EXPECT_TRUE(sink.timestamps.empty());
}

TEST_F(SubscriptionServerTest, MovedLifetimeEndsOnlyOnce) {
  auto moved = std::make_unique<SubscriptionLifetime>(std::move(*lifetime));
  lifetime.reset();
  loop->run();
  EXPECT_TRUE(send({kPath}) == nullptr);
  moved.reset();
  loop->run();
  EXPECT_TRUE(send({kPath}) != nullptr);
  EXPECT_EQ(sink.timestamps, std::vector<uint64_t>{1});
}

TEST_F(SubscriptionServerTest, UnknownMethodIsUnimplementedAndBreaksTheStream) {
  auto request = handle->typelessRequest(capnp::typeId<quvane_capnp::StreamingHandle>(), 1, nullptr);
  auto failure = kj::runCatchingExceptions([&]() { request.send().wait(*waitScope); });
  KJ_IF_MAYBE(e, failure) {
    EXPECT_EQ(e->getType(), kj::Exception::Type::UNIMPLEMENTED);
    EXPECT_NE(std::string(e->getDescription().cStr()).find("quvane/session/session_protocol.capnp:StreamingHandle"),
              std::string::npos)
        << e->getDescription().cStr();
  } else {
    ADD_FAILURE();
  }
  // The server ends a stream whose call was refused: its values never come.
  EXPECT_EQ(sink.lost, (std::map<std::string, uint64_t>{{kPath, 1}}));
  ASSERT_TRUE(breaks->reason());
  EXPECT_NE(breaks->reason()->find("/dev1/x sent a call the client cannot take (interface"), std::string::npos)
      << *breaks->reason();
}

TEST_F(SubscriptionServerTest, AServerThatLetsGoOfTheHandleBreaksTheStreamOnlyWhileItIsHeld) {
  struct Case {
    const char* name;
    bool unsubscribeFirst;
    bool broken;
  };
  for (const Case c : {Case{"while subscribed", false, true}, Case{"after the client ended it", true, false}}) {
    SCOPED_TRACE(c.name);
    auto end = kj::newPromiseAndFulfiller<void>();
    auto fork = end.promise.fork();
    auto token = std::make_shared<const bool>(true);
    auto record = std::make_shared<StreamBreak>();
    quvane_capnp::StreamingHandle::Client client = kj::heap<SubscriptionServer>(kPath, sink, fork.addBranch(), record, token);
    auto ownLifetime = std::make_unique<SubscriptionLifetime>(kj::mv(end.fulfiller), kj::mv(fork), token);
    token.reset();
    if (c.unsubscribeFirst) {
      ownLifetime.reset();
      loop->run();
    }
    { auto dropped = kj::mv(client); }  // the server's last reference
    EXPECT_EQ(record->reason().has_value(), c.broken);
    if (c.broken) {
      EXPECT_EQ(*record->reason(), "The data server ended the stream of /dev1/x.");
    }
  }
}

}  // namespace
}  // namespace quvane
