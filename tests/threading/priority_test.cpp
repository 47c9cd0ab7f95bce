#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/threading/runnable.hpp"
#include "test_support.hpp"

namespace quvane::threading {
namespace {

using namespace std::chrono_literals;
using test::EnvironmentOverride;
using test::RecordingHandler;
using test::Worker;

constexpr const char* switchName = "QUVANE_NO_THREAD_PRIORITY";

struct Scheduling {
  int policy = -1;
  int priority = -1;
};

Scheduling currentScheduling() {
  Scheduling scheduling;
  sched_param parameters{};
  if (pthread_getschedparam(pthread_self(), &scheduling.policy, &parameters) == 0) {
    scheduling.priority = parameters.sched_priority;
  }
  return scheduling;
}

// Capabilities are per thread: only the calling thread (and threads it creates) loses the
// right to ask for real-time scheduling.
void dropRealTimeRight() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) == 0) {
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    ::syscall(SYS_capset, &header, data);
  }
}

// Runs `work` on a thread of its own, so that the test's thread keeps its scheduling.
template <typename Work>
void onOwnThread(Work work) {
  std::thread thread(work);
  thread.join();
}

TEST(ThreadPriority, LevelsOutsideZeroToTwoChangeNothing) {
  EnvironmentOverride priorities(switchName, std::nullopt);
  for (const int level : {3, -1, 50}) {
    onOwnThread([level] {
      const Scheduling before = currentScheduling();
      EXPECT_NO_THROW(setPriorityOfCurrentThread(level)) << level;
      const Scheduling after = currentScheduling();
      EXPECT_EQ(after.policy, before.policy) << level;
      EXPECT_EQ(after.priority, before.priority) << level;
    });
  }
}

TEST(ThreadPriority, EnvironmentSwitchLeavesSchedulingUnchanged) {
  for (const char* value : {"1", "yes"}) {
    EnvironmentOverride priorities(switchName, std::string(value));
    onOwnThread([] {
      EXPECT_NO_THROW(setPriorityOfCurrentThread(2));
      EXPECT_EQ(currentScheduling().policy, SCHED_OTHER);
    });
  }
}

TEST(ThreadPriority, RealTimeLevelAndBackWhereThePlatformAllowsIt) {
  EnvironmentOverride priorities(switchName, std::string("0"));
  std::optional<std::string> refusal;
  Scheduling raised;
  Scheduling lowered;
  onOwnThread([&] {
    try {
      setPriorityOfCurrentThread(2);
    } catch (const QVException& e) {
      refusal = e.what();
      return;
    }
    raised = currentScheduling();
    setPriorityOfCurrentThread(1);
    lowered = currentScheduling();
  });
  if (refusal) {
    EXPECT_EQ(*refusal, std::system_category().message(EPERM));
    GTEST_SKIP() << "real-time scheduling refused here: " << *refusal;
  }
  EXPECT_EQ(raised.policy, SCHED_FIFO);
  EXPECT_EQ(raised.priority, 50);
  EXPECT_EQ(lowered.policy, SCHED_OTHER);
  EXPECT_EQ(lowered.priority, 0);
}

TEST(ThreadPriority, RefusalThrowsTheSystemsTextButARunnableOnlyLogsIt) {
  EnvironmentOverride priorities(switchName, std::nullopt);
  std::optional<std::string> refusal;
  RecordingHandler handler;
  test::LogCapture log;
  bool loopKeptRunning = false;
  Scheduling loopScheduling;
  onOwnThread([&] {
    dropRealTimeRight();
    try {
      setPriorityOfCurrentThread(2);
      setPriorityOfCurrentThread(0);
      return;
    } catch (const QVException& e) {
      refusal = e.what();
    }
    // The loop thread is created here and inherits the missing right.
    auto worker = std::make_shared<Worker>("refused", handler);
    worker->onStartBody = [&](Worker& self) {
      self.setPriority(2);
      loopScheduling = currentScheduling();
    };
    worker->start();
    loopKeptRunning = worker->steps.waitAtLeast(3);
    worker->join();
  });
  if (!refusal) {
    GTEST_SKIP() << "real-time scheduling cannot be refused here";
  }
  EXPECT_EQ(*refusal, std::system_category().message(EPERM));
  EXPECT_EQ(*refusal, "Operation not permitted");
  EXPECT_TRUE(log.hasLine("warning", "Failed to change priority of runnable refused: Operation not permitted"))
      << log.text();
  EXPECT_TRUE(loopKeptRunning);
  EXPECT_EQ(loopScheduling.policy, SCHED_OTHER);
  EXPECT_EQ(handler.count(), 0u);
}

TEST(ThreadPriority, StepsThatReturnAtOnceDoNotSpinAtRealTimePriority) {
  EnvironmentOverride priorities(switchName, std::nullopt);
  RecordingHandler handler;
  auto runnable = std::make_shared<test::IdleRunnable>("rt-idle", handler, 2);
  runnable->start();
  ASSERT_TRUE(runnable->started.wait());
  const double share = test::cpuShare(runnable->loopThread, 100ms);
  EXPECT_GE(share, 0.0);
  EXPECT_LT(share, 0.5);  // a spinning loop uses the whole core
  EXPECT_GT(runnable->steps.load(), 0);
  runnable->join();
  EXPECT_EQ(handler.count(), 0u);
  if (runnable->policy != SCHED_FIFO) {
    GTEST_SKIP() << "real-time scheduling refused here; checked at normal scheduling only";
  }
}

}  // namespace
}  // namespace quvane::threading
