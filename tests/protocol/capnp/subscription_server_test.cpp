// The client's StreamingHandle in process: batches into the sink in order, refusal once the
// subscription's lifetime has ended, and the generated dispatch of unknown methods.
#include "quvane/capnp/subscription.hpp"

#include <gtest/gtest.h>
#include <kj/async.h>

#include <memory>
#include <string>
#include <vector>

#include "quvane/test/capnp_test_messages.hpp"

namespace quvane {
namespace {

class PathSink final : public AnnotatedValueSink {
 public:
  void push(quvane_capnp::AnnotatedValue::Reader value) override {
    paths.emplace_back(value.getMetadata().getPath().cStr());
  }
  std::vector<std::string> paths;
};

class SubscriptionServerTest : public ::testing::Test {
 protected:
  SubscriptionServerTest() {
    auto end = kj::newPromiseAndFulfiller<void>();
    auto fork = end.promise.fork();
    *handle = kj::heap<SubscriptionServer>("/dev1/x", sink, fork.addBranch());
    lifetime = std::make_unique<SubscriptionLifetime>(kj::mv(end.fulfiller), kj::mv(fork));
  }

  /// The failure of a batch of `paths` (empty when it was taken).
  kj::Maybe<kj::Exception> send(const std::vector<std::string>& paths, bool nullList = false) {
    auto request = handle->sendValuesRequest();
    if (!nullList) {
      auto values = request.initValues(static_cast<unsigned>(paths.size()));
      for (unsigned i = 0; i < paths.size(); ++i) values[i].initMetadata().setPath(paths[i]);
    }
    return kj::runCatchingExceptions([&]() { request.send().wait(*waitScope); });
  }

  DestructorCatcher<kj::EventLoop> loop;
  DestructorCatcher<kj::WaitScope> waitScope{*loop};
  PathSink sink;
  DestructorCatcher<quvane_capnp::StreamingHandle::Client> handle{nullptr};
  std::unique_ptr<SubscriptionLifetime> lifetime;
};

TEST_F(SubscriptionServerTest, HandsEachBatchToTheSinkInOrder) {
  EXPECT_TRUE(send({"/a", "/b", "/c"}) == nullptr);
  EXPECT_TRUE(send({}) == nullptr);
  EXPECT_TRUE(send({}, true) == nullptr);
  EXPECT_EQ(sink.paths, (std::vector<std::string>{"/a", "/b", "/c"}));
}

TEST_F(SubscriptionServerTest, RefusesBatchesOnceTheLifetimeHasEnded) {
  lifetime.reset();
  loop->run();
  KJ_IF_MAYBE(refusal, send({"/a"})) {
    EXPECT_EQ(refusal->getType(), kj::Exception::Type::DISCONNECTED);
    const std::string description = refusal->getDescription().cStr();
    const std::string ending = "Client requested to unsubscribe from node /dev1/x";
    ASSERT_GE(description.size(), ending.size());
    EXPECT_EQ(description.substr(description.size() - ending.size()), ending) << description;
  } else {
    ADD_FAILURE() << "the batch was taken";
  }
  EXPECT_TRUE(send({}) != nullptr);  // also when empty
  EXPECT_TRUE(sink.paths.empty());
}

TEST_F(SubscriptionServerTest, MovedLifetimeEndsOnlyOnce) {
  auto moved = std::make_unique<SubscriptionLifetime>(std::move(*lifetime));
  lifetime.reset();
  loop->run();
  EXPECT_TRUE(send({"/a"}) == nullptr);
  moved.reset();
  loop->run();
  EXPECT_TRUE(send({"/b"}) != nullptr);
  EXPECT_EQ(sink.paths, std::vector<std::string>{"/a"});
}

TEST_F(SubscriptionServerTest, BatchOfEmptyValuesIsRefused) {
  auto request = handle->sendValuesRequest();
  capnp::AnyStruct::Builder(quvane_capnp::StreamingHandle::SendValuesParams::Builder(request))
      .getPointerSection()[0].initAsListOfAnyStruct(0, 0, 100000000);
  EXPECT_TRUE(kj::runCatchingExceptions([&]() { request.send().wait(*waitScope); }) != nullptr);
  EXPECT_TRUE(sink.paths.empty());
}

TEST_F(SubscriptionServerTest, UnknownMethodIsUnimplemented) {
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
}

}  // namespace
}  // namespace quvane
