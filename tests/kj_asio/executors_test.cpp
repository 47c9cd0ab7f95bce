#include "quvane/kj_asio/executors.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gated_thread.hpp"
#include "kj_loop.hpp"

#include <kj/timer.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/kj_asio/kj_io_context_thread.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/threading/exception_carrier.hpp"

namespace quvane::kj_asio {
namespace {

using test::GatedThread;
using utils::ts::ExceptionOr;

/// Whether the thread waits in the kernel, by the state that /proc shows for it.
bool isAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto name = text.rfind(')');  // the state follows the parenthesised thread name
  return name != std::string::npos && name + 2 < text.size() && (text[name + 2] == 'S' || text[name + 2] == 'D');
}

class ExecutorsTest : public ::testing::Test {
 protected:
  threading::ExceptionCarrier carrier_{16};
  test::KjLoop loop_;
  kj::WaitScope& waitScope_ = loop_.waitScope();
};

TEST_F(ExecutorsTest, UnknownBehaviourIsRefused) {
  try {
    makeExecutor(ExecutorOptions(static_cast<AsyncBehavior>(2)));
    FAIL() << "makeExecutor returned";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Unrecognized async behavior option");
    EXPECT_EQ(e.code(), 0x8000);
  }
}

TEST_F(ExecutorsTest, AsyncBehaviourOfEachKind) {
  auto owner = launchKjIoContextThread("kj_exec_test", carrier_);
  EXPECT_EQ(makeExecutor(ExecutorOptions(AsyncBehavior::defer)).asyncBehavior(), AsyncBehavior::defer);
  EXPECT_EQ(makeExecutor(ExecutorOptions(AsyncBehavior::immediate)).asyncBehavior(), AsyncBehavior::immediate);
  EXPECT_EQ(makeExecutor(ExecutorOptions(owner)).asyncBehavior(), AsyncBehavior::defer);
}

TEST_F(ExecutorsTest, ImmediateRunsInsideTheCallAndSettlesAtOnce) {
  AnyExecutor executor = makeExecutor(ExecutorOptions(AsyncBehavior::immediate));
  bool ran = false;
  Hopefully<void> result = executor.executeAsync([&ran] {
    ran = true;
    throw std::runtime_error("refused at once");
  });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(result.poll(waitScope_));
  EXPECT_THROW(result.wait(waitScope_).unwrap(), std::runtime_error);
}

TEST_F(ExecutorsTest, DeferRunsOnTheNextTurnOfTheLoop) {
  AnyExecutor executor = makeExecutor(ExecutorOptions(AsyncBehavior::defer));
  bool ran = false;
  Hopefully<int> result = executor.executeAsync([&ran] {
    ran = true;
    return 42;
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(result.wait(waitScope_).unwrap(), 42);
  EXPECT_TRUE(ran);
}

TEST_F(ExecutorsTest, ThreadLocalExecuteRunsHereAndRethrows) {
  AnyExecutor executor = makeExecutor(ExecutorOptions(AsyncBehavior::defer));
  EXPECT_EQ(executor.execute([] { return std::this_thread::get_id(); }), std::this_thread::get_id());
  EXPECT_THROW(executor.execute([] { QV_THROW(ApiCommandException()); }), ApiCommandException);
}

TEST_F(ExecutorsTest, ThreadLocalExecuteWaitsForAPromiseOnThisLoop) {
  AnyExecutor executor = makeExecutor(ExecutorOptions(AsyncBehavior::immediate));
  kj::Timer& timer = executor.ioProvider().timer();
  int value = executor.execute([&timer] { return timer.afterDelay(1 * kj::MILLISECONDS).then([] { return 5; }); });
  EXPECT_EQ(value, 5);
  EXPECT_THROW(executor.execute([] { return kj::Promise<void>(KJ_EXCEPTION(FAILED, "broken job")); }),
               kj::Exception);
}

TEST_F(ExecutorsTest, CopiesWorkOnTheSameLoop) {
  AnyExecutor local = makeExecutor(ExecutorOptions(AsyncBehavior::defer));
  AnyExecutor localCopy = local;
  EXPECT_EQ(&local.ioProvider(), &localCopy.ioProvider());

  auto owner = launchKjIoContextThread("kj_exec_test", carrier_);
  AnyExecutor dedicated = makeExecutor(ExecutorOptions(owner));
  AnyExecutor dedicatedCopy = dedicated;
  auto threadOf = [](AnyExecutor& executor) { return executor.execute([] { return std::this_thread::get_id(); }); };
  EXPECT_EQ(threadOf(dedicated), threadOf(dedicatedCopy));
  EXPECT_NE(threadOf(dedicated), std::this_thread::get_id());
}

TEST_F(ExecutorsTest, DedicatedExecuteRunsOnTheIoThreadAndKeepsTheExceptionType) {
  auto owner = launchKjIoContextThread("kj_exec_test", carrier_);
  AnyExecutor executor = makeExecutor(ExecutorOptions(owner));
  std::thread::id ioThread = executor.execute([] { return std::this_thread::get_id(); });
  EXPECT_NE(ioThread, std::this_thread::get_id());
  EXPECT_THROW(executor.execute([] { QV_THROW(ApiTimeoutException()); }), ApiTimeoutException);
  EXPECT_THROW(executor.execute([]() -> kj::Promise<int> { throw std::length_error("too long"); }), std::length_error);
}

TEST_F(ExecutorsTest, DedicatedExecuteWaitsForThePromiseOnTheIoThread) {
  auto owner = launchKjIoContextThread("kj_exec_test", carrier_);
  AnyExecutor executor = makeExecutor(ExecutorOptions(owner));
  std::string text = executor.execute([&executor] {
    return executor.ioProvider().timer().afterDelay(1 * kj::MILLISECONDS).then([] { return std::string("late"); });
  });
  EXPECT_EQ(text, "late");
  try {
    executor.execute([] { return kj::Promise<void>(KJ_EXCEPTION(DISCONNECTED, "peer left")); });
    FAIL() << "execute returned";
  } catch (const kj::Exception& e) {
    EXPECT_EQ(std::string(e.getDescription().cStr()), "peer left");
  }
}

std::atomic<bool> stopAsked{false};
bool askedToStop() { return stopAsked.load(); }

// Tells the test when the loop has let go of a promise it was given.
struct DropMark {
  std::shared_ptr<std::atomic<bool>> dropped;
  explicit DropMark(std::shared_ptr<std::atomic<bool>> flag) : dropped(std::move(flag)) {}
  DropMark(DropMark&& other) noexcept : dropped(std::move(other.dropped)) {}
  ~DropMark() {
    if (dropped) *dropped = true;
  }
};

TEST_F(ExecutorsTest, DedicatedExecuteOnAProbedThreadGivesValuesAndFailuresAsBefore) {
  auto owner = launchKjIoContextThread("kj_exec_test", carrier_);
  AnyExecutor executor = makeExecutor(ExecutorOptions(owner));
  stopAsked = false;
  utils::interruption::ProbeScope probe(&askedToStop);
  std::string text = executor.execute([&executor] {
    return executor.ioProvider().timer().afterDelay(120 * kj::MILLISECONDS).then([] { return std::string("late"); });
  });
  EXPECT_EQ(text, "late");
  EXPECT_THROW(executor.execute([]() -> kj::Promise<int> { throw std::length_error("too long"); }), std::length_error);
  EXPECT_THROW(executor.execute([] { return kj::Promise<void>(KJ_EXCEPTION(DISCONNECTED, "peer left")); }),
               kj::Exception);
}

TEST_F(ExecutorsTest, DedicatedExecuteStoppedByTheProbeLeavesOnceTheLoopDroppedTheWork) {
  auto owner = launchKjIoContextThread("kj_exec_test", carrier_);
  AnyExecutor executor = makeExecutor(ExecutorOptions(owner));
  stopAsked = false;
  utils::interruption::ProbeScope probe(&askedToStop);
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  int slot = 0;  // the caller's, which the loop must not touch after the call
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopAsked = true;
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(executor.execute([&executor, &slot, dropped] {
    return executor.ioProvider()
        .timer()
        .afterDelay(60 * kj::SECONDS)
        .then([&slot] { slot = 1; })
        .attach(DropMark(dropped));
  }),
               QVInterruptException);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(dropped->load());
  EXPECT_EQ(slot, 0);
  stopAsked = false;
  EXPECT_EQ(executor.execute([] { return kj::Promise<int>(7); }), 7);  // the loop goes on
}

TEST_F(ExecutorsTest, DedicatedExecuteAsyncResolvesOnTheCallersLoop) {
  auto owner = launchKjIoContextThread("kj_exec_test", carrier_);
  AnyExecutor executor = makeExecutor(ExecutorOptions(owner));
  Hopefully<std::thread::id> where = executor.executeAsync([] { return std::this_thread::get_id(); });
  EXPECT_NE(where.wait(waitScope_).unwrap(), std::this_thread::get_id());
  Hopefully<int> failing = executor.executeAsync([]() -> int { QV_THROW(QVException("failed over there")); });
  EXPECT_THROW(failing.wait(waitScope_).unwrap(), QVException);
}

TEST_F(ExecutorsTest, DedicatedExecutorWorksBeforeAndAfterPublication) {
  auto thread = std::make_shared<GatedThread>(carrier_);
  auto owner = std::make_shared<KjIoContextThreadOwner>(thread);
  thread->start();
  AnyExecutor executor = makeExecutor(ExecutorOptions(owner));

  // Asynchronous work from this loop waits for the publication without blocking it.
  Hopefully<int> early = executor.executeAsync([] { return 1; });
  EXPECT_FALSE(early.poll(waitScope_));

  // Synchronous work from a plain thread blocks until the loop is there.
  std::atomic<bool> syncDone{false};
  std::atomic<pid_t> callerTid{0};
  std::thread::id syncRanOn;
  std::thread caller([&] {
    callerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    syncRanOn = executor.execute([] { return std::this_thread::get_id(); });
    syncDone = true;
  });
  // The caller has gone to sleep inside execute (or, wrongly, come back from it).
  ASSERT_TRUE(quvane::test::eventually([&] { return syncDone || (callerTid != 0 && isAsleep(callerTid)); }));
  EXPECT_FALSE(syncDone);

  thread->gate.set(0);
  caller.join();
  EXPECT_TRUE(syncDone);
  EXPECT_EQ(early.wait(waitScope_).unwrap(), 1);

  // After publication both forms run on the same I/O thread.
  std::thread::id later = executor.executeAsync([] { return std::this_thread::get_id(); }).wait(waitScope_).unwrap();
  EXPECT_EQ(later, syncRanOn);
  EXPECT_NE(later, std::this_thread::get_id());
}

}  // namespace
}  // namespace quvane::kj_asio
