#include "quvane/kj_asio/kj_io_context_thread.hpp"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gated_thread.hpp"
#include "kj_loop.hpp"

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kj_asio/executors.hpp"
#include "quvane/kj_asio/logging_task_set.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane::kj_asio {
namespace {

using quvane::test::LogCapture;
using test::GatedThread;
using utils::ts::ExceptionOr;

// Keeps its loop from ever running dry, as a stream whose socket always holds bytes does: each
// event queues the next, until the test lets it end.
class BusyThread : public KjIoContextThread {
 public:
  explicit BusyThread(threading::ExceptionHandler& handler) : KjIoContextThread("busy_kj_io", handler, true) {}
  ~BusyThread() override { stopSpinning = true; }

  std::atomic<bool> stopSpinning{false};
  std::atomic<uint64_t> spins{0};

 protected:
  kj::Promise<AnyMovable> launchProcess(IoProvider&) override {
    return AnyMovable(std::make_unique<kj::Promise<void>>(spin().eagerlyEvaluate(nullptr)));
  }

 private:
  kj::Promise<void> spin() {
    if (stopSpinning) return kj::READY_NOW;
    ++spins;
    return kj::evalLater([this] { return spin(); });
  }
};

std::string brokenText(Hopefully<void> hopefully, kj::WaitScope& waitScope) {
  try {
    hopefully.wait(waitScope);
  } catch (const kj::Exception& e) {
    return e.getDescription().cStr();
  }
  return "<not broken>";
}

template <typename F>
std::string qvText(F&& action) {
  try {
    action();
  } catch (const QVException& e) {
    return e.what();
  }
  return "<no QVException>";
}

class KjIoContextThreadTest : public ::testing::Test {
 protected:
  threading::ExceptionCarrier carrier_{16};
  test::KjLoop loop_;
  kj::WaitScope& waitScope_ = loop_.waitScope();
};

TEST(ThreadLocalExecutionContextTest, IsSharedOnItsThreadUntilTheLastReferenceGoes) {
  LogCapture log;
  std::thread worker([&] {
    auto first = ThreadLocalExecutionContext::getOrCreate();
    auto second = ThreadLocalExecutionContext::getOrCreate();
    EXPECT_EQ(first.get(), second.get());
  });
  worker.join();
  EXPECT_TRUE(log.contains("No KJ context in this thread. One will be created")) << log.text();
  EXPECT_TRUE(log.contains("This thread already has a KJ context. Returning.")) << log.text();

  log.clear();
  std::thread again([&] {
    { auto only = ThreadLocalExecutionContext::getOrCreate(); }
    auto fresh = ThreadLocalExecutionContext::getOrCreate();  // the first one is gone
    EXPECT_NE(fresh.get(), nullptr);
  });
  again.join();
  const std::string text = log.text();
  const std::string created = "No KJ context in this thread. One will be created";
  const size_t first = text.find(created);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(created, first + 1), std::string::npos) << text;
  EXPECT_EQ(text.find("already has"), std::string::npos) << text;
}

TEST_F(KjIoContextThreadTest, LaunchedThreadRunsWorkFromAnotherThread) {
  auto owner = launchKjIoContextThread("kj_io_test", carrier_);
  KjIoContextThread& thread = **owner;
  EXPECT_TRUE(thread.isRunning());
  std::thread::id ranOn;
  ExceptionOr<void> result = thread.executeAsync([&ranOn] { ranOn = std::this_thread::get_id(); }).wait(waitScope_);
  EXPECT_TRUE(result.hasValue());
  EXPECT_NE(ranOn, std::thread::id());
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST_F(KjIoContextThreadTest, WorkSentBeforePublicationRunsAfterItWithoutBlocking) {
  auto thread = std::make_shared<GatedThread>(carrier_, true);
  KjIoContextThreadOwner owner(thread);
  thread->start();
  std::atomic<bool> ran{false};
  Hopefully<void> result = thread->executeAsync([&ran] { ran = true; });
  EXPECT_FALSE(result.poll(waitScope_));  // the caller's loop keeps turning meanwhile
  EXPECT_FALSE(ran);
  thread->gate.set(1);
  EXPECT_TRUE(result.wait(waitScope_).hasValue());
  EXPECT_TRUE(ran);
}

TEST_F(KjIoContextThreadTest, WorkFromAnotherThreadRunsWhileTheLoopIsNeverIdle) {
  auto thread = std::make_shared<BusyThread>(carrier_);
  KjIoContextThreadOwner owner(thread);
  thread->start();
  std::atomic<bool> ran{false};
  Hopefully<void> result = thread->executeAsync([&ran] { ran = true; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ran && std::chrono::steady_clock::now() < deadline) {
    result.poll(waitScope_);
    std::this_thread::yield();
  }
  EXPECT_TRUE(ran) << "the work waited behind " << thread->spins.load() << " events of a loop that never ran dry";
  EXPECT_GT(thread->spins.load(), 0u);
  thread->stopSpinning = true;
  EXPECT_TRUE(result.wait(waitScope_).hasValue());
}

TEST_F(KjIoContextThreadTest, ThrownExceptionReachesTheCallerInTheResult) {
  auto owner = launchKjIoContextThread("kj_io_test", carrier_);
  ExceptionOr<void> result =
      (*owner)->executeAsync([] { QV_THROW(ApiConnectionException("lost on the I/O thread")); }).wait(waitScope_);
  ASSERT_TRUE(result.hasException());
  EXPECT_THROW(result.unwrap(), ApiConnectionException);
  EXPECT_EQ(carrier_.pop(), nullptr);  // the thread itself is fine
  EXPECT_TRUE((*owner)->isRunning());
}

TEST_F(KjIoContextThreadTest, StopEndsTheLoopAndJoinReturnsInTime) {
  auto owner = launchKjIoContextThread("kj_io_test", carrier_);
  KjIoContextThread& thread = **owner;
  thread.stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(thread.join());
  EXPECT_LT(std::chrono::steady_clock::now() - start, KjIoContextThread::joinTimeout);
  EXPECT_FALSE(thread.isRunning());
  EXPECT_FALSE(thread.hasThrown());
}

TEST_F(KjIoContextThreadTest, OwnerStopsAndJoinsTheThread) {
  std::shared_ptr<KjIoContextThread> thread;
  {
    auto owner = launchKjIoContextThread("kj_io_test", carrier_);
    thread = owner->runnable();
  }
  EXPECT_FALSE(thread->isRunning());
}

TEST_F(KjIoContextThreadTest, LaunchFailureIsReportedToOwnerAndWaiters) {
  auto thread = std::make_shared<GatedThread>(carrier_, true);
  KjIoContextThreadOwner owner(thread);
  Hopefully<void> early = thread->executeAsync([] {});
  thread->gate.setException(KJ_EXCEPTION(FAILED, "no I/O today"));
  thread->start();
  EXPECT_EQ(qvText([&] { thread->contextInterface(); }), "no I/O today");
  EXPECT_EQ(brokenText(kj::mv(early), waitScope_), "no I/O today");
  EXPECT_EQ(brokenText(thread->executeAsync([] {}), waitScope_), "no I/O today");
  thread->join();
  EXPECT_TRUE(thread->hasThrown());
  std::exception_ptr reported = carrier_.pop();
  ASSERT_NE(reported, nullptr);
  EXPECT_EQ(qvText([&] { std::rethrow_exception(reported); }), "no I/O today");
}

TEST_F(KjIoContextThreadTest, LaunchFailureThatIsNotPropagatedOnlyLogs) {
  LogCapture log;
  auto thread = std::make_shared<GatedThread>(carrier_, false);
  {
    KjIoContextThreadOwner owner(thread);
    thread->gate.setException(KJ_EXCEPTION(FAILED, "no I/O today"));
    thread->start();
    for (int i = 0; i < 2000 && !log.contains("Process launch failed"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(thread->isRunning());
  }
  EXPECT_TRUE(log.contains("Process launch failed. Exception won't be propagated in this thread. Failure "
                           "description: no I/O today"))
      << log.text();
  EXPECT_FALSE(thread->hasThrown());
  EXPECT_EQ(carrier_.pop(), nullptr);
}

// Keeps a logging task set alive on the I/O thread for as long as its loop runs.
class TaskSetThread : public KjIoContextThread {
 public:
  explicit TaskSetThread(threading::ExceptionHandler& handler) : KjIoContextThread("kj_task_set", handler, true) {}
  // A plain task set whose handler throws a broken task from the loop, as a fault would.
  struct Tasks {
    struct Rethrow final : kj::TaskSet::ErrorHandler {
      void taskFailed(kj::Exception&& exception) override { kj::throwFatalException(kj::mv(exception)); }
    };
    Rethrow handler;
    kj::TaskSet set{handler};
  };
  Tasks* tasks = nullptr;  // used on the I/O thread only

 protected:
  kj::Promise<AnyMovable> launchProcess(IoProvider&) override {
    auto owned = std::make_unique<Tasks>();
    tasks = owned.get();
    return AnyMovable(std::move(owned));
  }
};

TEST_F(KjIoContextThreadTest, LoopFailureIsLoggedReportedAndKeepsTheProcessAlive) {
  LogCapture log;
  auto thread = std::make_shared<TaskSetThread>(terminatingExceptionHandler());
  auto owner = std::make_shared<KjIoContextThreadOwner>(thread);
  thread->start();
  thread->contextInterface();
  AnyExecutor executor = makeExecutor(ExecutorOptions(owner));

  // A blocking call that is still pending when the loop fails.
  std::promise<void> pendingStarted;
  std::string pendingOutcome;
  std::thread pendingCaller([&] {
    pendingOutcome = qvText([&] {
      AnyExecutor copy = executor;
      copy.execute([&pendingStarted] {
        pendingStarted.set_value();
        return kj::Promise<void>(kj::NEVER_DONE);
      });
    });
  });
  pendingStarted.get_future().wait();

  // A task that breaks at KJ level makes the task set throw from the loop.
  executor.execute([&thread] { thread->tasks->set.add(kj::Promise<void>(KJ_EXCEPTION(FAILED, "wire broke"))); });
  for (int i = 0; i < 2000 && thread->isRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(thread->isRunning());
  EXPECT_TRUE(thread->hasThrown());
  pendingCaller.join();
  EXPECT_EQ(pendingOutcome, "wire broke");
  // Later callers learn of the failure instead of waiting for a dead loop.
  EXPECT_EQ(brokenText(thread->executeAsync([] {}), waitScope_), "wire broke");
  EXPECT_EQ(qvText([&] { executor.execute([] {}); }), "wire broke");
  owner.reset();
  EXPECT_TRUE(log.contains("A fatal exception escaped from thread: wire broke")) << log.text();
}

struct HandlerCase {
  const char* name;
  std::function<void()> thrower;
  std::string expected;
};

class TerminatingHandlerTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(TerminatingHandlerTest, LogsAtFatalAndReturns) {
  LogCapture log;
  std::exception_ptr exception;
  try {
    GetParam().thrower();
  } catch (...) {
    exception = std::current_exception();
  }
  terminatingExceptionHandler().handle(exception);  // the process is still here afterwards
  EXPECT_TRUE(log.contains("[fatal] " + GetParam().expected)) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TerminatingHandlerTest,
    ::testing::Values(
        HandlerCase{"KjException", [] { kj::throwFatalException(KJ_EXCEPTION(FAILED, "event loop died")); },
                    "A fatal exception escaped from thread: event loop died"},
        HandlerCase{"QVException", [] { QV_THROW(QVException("loop step failed")); },
                    "A fatal exception escaped from thread: loop step failed"},
        HandlerCase{"Other", [] { throw 1; }, "A fatal, unknown, exception escaped from thread."}),
    [](const ::testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

TEST_F(KjIoContextThreadTest, ThreadNameIsVisibleToTheSystem) {
  auto owner = launchKjIoContextThread("capnp_conn", carrier_);
  bool found = false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "capnp_conn") {
        found = true;
      }
    }
    closedir(tasks);
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quvane::kj_asio
