// The asynchronous adapter over a binary message connection to the simulated data server: calls
// run inside the operation, failures travel in the result, executors that defer are refused, and
// the loss of the server settles the disconnect waits.
#include "quvane/adapters/async_connection_adapter.hpp"

#include <gtest/gtest.h>

#include "quvane/test/binmsg_sim_fixture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/kj_asio/kj_io_context_thread.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

class AsyncAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<sim::DataServerSim>();
    server->start();
  }

  std::unique_ptr<AsyncConnectionAdapter> makeAdapter(kj_asio::AsyncBehavior behavior) {
    return std::make_unique<AsyncConnectionAdapter>(kj_asio::makeExecutor(behavior),
                                                    std::unique_ptr<ClientConnection>(std::make_unique<BinmsgConnection>()));
  }
  std::unique_ptr<AsyncConnectionAdapter> connected() {
    auto adapter = makeAdapter(kj_asio::AsyncBehavior::immediate);
    adapter->connect("127.0.0.1", server->port(), QV_API_LEVEL6).wait(waitScope()).unwrap();
    return adapter;
  }

  /// True when the promise has settled without running the loop for anything else.
  template <typename T>
  bool settled(kj_asio::Hopefully<T>& promise) {
    return promise.poll(waitScope());
  }

  kj::WaitScope& waitScope() { return (*context_)->waitScope(); }

  DestructorCatcher<kj::Own<kj_asio::ThreadLocalExecutionContext>> context_{
      kj_asio::ThreadLocalExecutionContext::getOrCreate()};
  std::unique_ptr<sim::DataServerSim> server;
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
};

TEST_F(AsyncAdapterTest, CallsRunInsideTheOperationAndFailuresTravelInTheResult) {
  auto adapter = connected();
  EXPECT_TRUE(adapter->isConnected());
  EXPECT_EQ(adapter->connectionApiLevel(), QV_API_LEVEL6);
  EXPECT_TRUE(adapter->supportsDirectPoll());
  auto frequency = adapter->getDoubleData(NodePath("/dev2345/oscs/0/freq"));
  EXPECT_TRUE(settled(frequency));
  EXPECT_EQ(frequency.wait(waitScope()).unwrap(), 1e5);

  server->dropConnectionOnNextRequest();
  auto lost = adapter->getDoubleData(NodePath("/dev2345/oscs/0/freq"));  // returns; holds the failure
  EXPECT_THROW(lost.wait(waitScope()).unwrap(), ApiConnectionException);
}

TEST_F(AsyncAdapterTest, SyncReportsNoTimestamps) {
  auto adapter = connected();
  EXPECT_TRUE(adapter->sync().wait(waitScope()).unwrap().empty());
  adapter->disconnect();
  EXPECT_THROW(adapter->sync().wait(waitScope()).unwrap(), ApiConnectionException);
}

TEST_F(AsyncAdapterTest, PollFillsTheEventBeforeItReturns) {
  auto adapter = connected();
  adapter->subscribe(NodePath("/dev2345/demods/0/sample")).wait(waitScope()).unwrap();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    event->count = 0;
    auto polled = adapter->poll(*event, 100ms);
    EXPECT_TRUE(settled(polled));
  } while (event->count == 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_GT(event->count, 0u);
}

TEST_F(AsyncAdapterTest, ExecutorsThatDeferAreRefusedBeforeTheConnectionIsCalled) {
  auto thread = kj_asio::launchKjIoContextThread("adapter_test", kj_asio::terminatingExceptionHandler());
  std::vector<kj_asio::AnyExecutor> refused;
  refused.push_back(kj_asio::makeExecutor(kj_asio::AsyncBehavior::defer));
  refused.push_back(kj_asio::makeExecutor(kj_asio::ExecutorOptions(thread)));
  for (auto& executor : refused) {
    AsyncConnectionAdapter adapter(std::move(executor),
                                   std::unique_ptr<ClientConnection>(std::make_unique<BinmsgConnection>()));
    const std::vector<std::function<void()>> calls = {
        [&] { adapter.connect("127.0.0.1", server->port(), QV_API_LEVEL6); },
        [&] { adapter.poll(*event, 10ms); },
        [&] { adapter.getDoubleData(NodePath("/x")); },
        [&] { adapter.isBrixoServer(); },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "not refused";
      } catch (const ApiInternalException& e) {
        EXPECT_EQ(e.code(), 0x800F);
        EXPECT_NE(std::string(e.what()).find("AsyncBehavior::defer is not supported because it causes stack "
                                             "overflow on poll due a needed copy of a QVEvent function argument "
                                             "onto the stack."),
                  std::string::npos)
            << e.what();
      }
    }
    EXPECT_FALSE(adapter.isConnected());  // the connect above never reached the connection
    EXPECT_EQ(adapter.connectionApiLevel(), QV_API_LEVEL1);
    EXPECT_TRUE(adapter.hasNewGetSupport());
    EXPECT_TRUE(adapter.isServerRevisionAvailable());
    EXPECT_TRUE(adapter.supportsDirectPoll());
    adapter.disconnect();
    EXPECT_NE(adapter.clone(), nullptr);
  }
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(AsyncAdapterTest, DisconnectSettlesTheWaitsTakenBeforeIt) {
  auto adapter = connected();
  auto clone = adapter->clone();
  auto wait = adapter->onDisconnect();
  auto cloneWait = clone->onDisconnect();
  EXPECT_FALSE(settled(wait));
  adapter->disconnect();
  EXPECT_TRUE(settled(wait));
  wait.wait(waitScope()).unwrap();
  EXPECT_FALSE(settled(cloneWait));  // the clone has waits of its own

  auto later = adapter->onDisconnect();
  adapter->disconnect();  // not connected: no transition
  EXPECT_FALSE(settled(later));
  LogCapture log;
  adapter.reset();
  later.wait(waitScope()).unwrap();
  EXPECT_TRUE(log.contains("onDisconnect completed with an exception: ")) << log.text();
}

TEST_F(AsyncAdapterTest, LossOfTheServerIsNoticedByTheNextCall) {
  auto adapter = connected();
  auto wait = adapter->onDisconnect();
  server->dropConnections();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!settled(wait) && std::chrono::steady_clock::now() < deadline) {
    adapter->poll(*event, 20ms);  // the broker keeps polling its direct connections
  }
  EXPECT_TRUE(settled(wait));
  EXPECT_FALSE(adapter->isConnected());
}

}  // namespace
}  // namespace quvane::test
