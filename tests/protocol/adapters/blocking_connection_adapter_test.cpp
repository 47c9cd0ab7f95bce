// The blocking adapter over a scripted asynchronous connection on a KJ thread of its own: values,
// held failures, calls that never settle and broken promises, with a short time limit.
#include "quvane/adapters/blocking_connection_adapter.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "quvane/kj_asio/kj_io_context_thread.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/scripted_async_connection.hpp"

namespace quvane::test {
namespace {

using namespace std::chrono_literals;

class BlockingAdapterTest : public ::testing::Test {
 protected:
  std::unique_ptr<BlockingConnectionAdapter> makeAdapter(std::chrono::milliseconds limit) {
    auto executor = kj_asio::makeExecutor(kj_asio::ExecutorOptions(thread_));
    kj::Timer* timer = &executor.ioProvider().timer();
    auto connection = executor.execute([&] {
      loopThread_ = std::this_thread::get_id();
      return std::unique_ptr<AsyncClientConnection>(std::make_unique<ScriptedAsyncConnection>(script_, timer));
    });
    return std::make_unique<BlockingConnectionAdapter>(std::move(executor), std::move(connection), limit);
  }

  std::shared_ptr<kj_asio::KjIoContextThreadOwner> thread_ =
      kj_asio::launchKjIoContextThread("adapter_test", kj_asio::terminatingExceptionHandler());
  Script script_;
  std::thread::id loopThread_;
};

struct Operation {
  const char* name;
  std::function<void(BlockingConnectionAdapter&)> call;
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> all = {
      {"connect", [](BlockingConnectionAdapter& a) { a.connect("127.0.0.1", 1, QV_API_LEVEL6); }},
      {"getDoubleData", [](BlockingConnectionAdapter& a) { EXPECT_EQ(a.getDoubleData(NodePath("/x")), 2.5); }},
      {"hasTransactionSupport", [](BlockingConnectionAdapter& a) { EXPECT_TRUE(a.hasTransactionSupport()); }},
      {"sync", [](BlockingConnectionAdapter& a) { a.sync(); }},
      {"listNodes",
       [](BlockingConnectionAdapter& a) {
         EXPECT_EQ(a.listNodes(NodePaths(std::vector<NodePath>{NodePath("/x")}), 9), std::vector<std::string>{"/listed/9"});
       }},
      {"unsubscribe",
       [](BlockingConnectionAdapter& a) {
         EXPECT_EQ(a.unsubscribe(NodePath("/p")), std::vector<std::string>{"/p"});
       }},
  };
  return all;
}

TEST_F(BlockingAdapterTest, EachAnswerReachesTheCallerAsItShould) {
  auto adapter = makeAdapter(100ms);
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    script_.answer = Answer::value;
    op.call(*adapter);

    script_.answer = Answer::failure;  // a settled failure keeps its class, code and text
    try {
      op.call(*adapter);
      ADD_FAILURE() << "no failure";
    } catch (const ApiServerException& e) {
      EXPECT_EQ(e.code(), 0x8010);
      EXPECT_NE(std::string(e.what()).find("refused by script"), std::string::npos) << e.what();
    }

    for (const Answer never : {Answer::never, Answer::broken}) {
      LogCapture log;
      script_.answer = never;
      try {
        op.call(*adapter);
        ADD_FAILURE() << "no time-out";
      } catch (const ApiTimeoutException& e) {
        EXPECT_NE(std::string(e.what()).find(std::string("Extended information: Execution of ") + op.name + " timed out"),
                  std::string::npos)
            << e.what();
        EXPECT_EQ(e.code(), 0x800D);
      }
      // The failure behind the time-out is not lost.
      const std::string cause = never == Answer::broken ? "peer went away" : "timed out";
      EXPECT_TRUE(log.contains(std::string("[warning] Execution of ") + op.name + " ended without a result:"))
          << log.text();
      EXPECT_TRUE(log.contains(cause)) << log.text();
    }
  }
  script_.answer = Answer::value;
  EXPECT_EQ(adapter->getDoubleData(NodePath("/x")), 2.5);  // usable after time-outs
}

TEST_F(BlockingAdapterTest, PollRunsToItsOwnTimeOut) {
  script_.pollTakes = 150ms;
  auto adapter = makeAdapter(20ms);
  auto event = std::make_unique<QVEvent>();
  adapter->poll(*event, 1000ms);
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(event->valueType, uint32_t{QV_VALUE_TYPE_DOUBLE_DATA_TS});
}

TEST_F(BlockingAdapterTest, APollTakesTheLossesThatTheNextAskGetsUnlessTheLoopRanSomethingElse) {
  auto adapter = makeAdapter(100ms);
  auto event = std::make_unique<QVEvent>();
  const std::vector<std::pair<const char*, std::function<void(BlockingConnectionAdapter&)>>> polls = {
      {"poll", [&](BlockingConnectionAdapter& a) { a.poll(*event, 10ms); }},
      {"pollKeepingSamples", [&](BlockingConnectionAdapter& a) { a.pollKeepingSamples(*event, 10ms); }},
  };
  struct Between {
    const char* name;
    std::function<void(BlockingConnectionAdapter&)> call;
    uint64_t lost;  // the poll's losses and, when the loop is asked again, its new ones
    int asks;
  };
  const std::vector<Between> betweens = {
      {"nothing", [](BlockingConnectionAdapter&) {}, 3, 0},
      {"getDoubleData", [](BlockingConnectionAdapter& a) { a.getDoubleData(NodePath("/x")); }, 6, 1},
      {"dropPollDataBefore", [](BlockingConnectionAdapter& a) { a.dropPollDataBefore(DeviceSerial("dev1234"), 1); }, 6, 1},
  };
  for (const auto& [pollName, poll] : polls) {
    for (const Between& between : betweens) {
      SCOPED_TRACE(std::string(pollName) + ", then " + between.name);
      poll(*adapter);
      between.call(*adapter);
      const int taken = script_.lossesTaken;
      EXPECT_EQ(adapter->takeLostPollData(), (std::map<std::string, uint64_t>{{"/lost", between.lost}}));
      EXPECT_EQ(script_.lossesTaken - taken, between.asks);
      // Once told, the losses are the loop's to tell again.
      EXPECT_EQ(adapter->takeLostPollData(), (std::map<std::string, uint64_t>{{"/lost", 3}}));
      EXPECT_EQ(script_.lossesTaken - taken, between.asks + 1);
    }
  }
}

TEST_F(BlockingAdapterTest, ResultsPassThroughUnchanged) {
  auto adapter = makeAdapter(1000ms);
  EXPECT_FALSE(adapter->setDoubleData(NodePath("/x"), 1.0, SetValueMode{}).has_value());
  EXPECT_FALSE(adapter->setComplexData(NodePath("/x"), {1, 1}, SetValueMode{}).has_value());
  EXPECT_EQ(adapter->setIntegerData(NodePath("/x"), 5, SetValueMode{}), std::optional<int64_t>(5));
  std::vector<uint8_t> buffer(64, 0);
  adapter->getSample(NodePath("/x"), buffer.data(), buffer.size(), 3);
  EXPECT_EQ(buffer.back(), 0xAB);  // the caller's buffer, written on the loop
  EXPECT_EQ(adapter->getBinaryData(NodePath("/x")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(adapter->takeLostPollData(), (std::map<std::string, uint64_t>{{"/lost", 3}}));
}

TEST_F(BlockingAdapterTest, DirectQueriesDoNotWaitForTheLoop) {
  auto adapter = makeAdapter(2000ms);
  script_.answer = Answer::never;
  const int asked = script_.asked;
  auto blocked = std::async(std::launch::async, [&] {
    EXPECT_THROW(adapter->getDoubleData(NodePath("/x")), ApiTimeoutException);
  });
  // The other call occupies the loop once the connection has it.
  ASSERT_TRUE(eventually([&] { return script_.asked > asked; }));
  EXPECT_FALSE(adapter->isConnected());
  EXPECT_EQ(adapter->connectionApiLevel(), QV_API_LEVEL6);
  EXPECT_TRUE(adapter->hasNewGetSupport());
  EXPECT_FALSE(adapter->isServerRevisionAvailable());
  EXPECT_EQ(blocked.wait_for(0s), std::future_status::timeout);
  blocked.get();
}

TEST_F(BlockingAdapterTest, CloneHasTheStandardLimitAndItsOwnConnection) {
  auto adapter = makeAdapter(30ms);
  auto clone = adapter->clone();
  auto& cloned = dynamic_cast<BlockingConnectionAdapter&>(*clone);
  EXPECT_EQ(cloned.timeLimit(), BlockingConnectionAdapter::defaultTimeLimit);
  EXPECT_EQ(BlockingConnectionAdapter::defaultTimeLimit, 20000ms);
  EXPECT_EQ(script_.made, 2);
  clone.reset();
  EXPECT_EQ(script_.alive, 1);
}

TEST_F(BlockingAdapterTest, ConnectionIsDestroyedOnItsLoop) {
  auto adapter = makeAdapter(100ms);
  adapter.reset();
  EXPECT_EQ(script_.alive, 0);
  EXPECT_EQ(script_.destroyedOn.load(), loopThread_);
  EXPECT_NE(loopThread_, std::this_thread::get_id());
}

}  // namespace
}  // namespace quvane::test
