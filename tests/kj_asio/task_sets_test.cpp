#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "kj_loop.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/kj_asio/garbage_collector.hpp"
#include "quvane/kj_asio/logging_task_set.hpp"

namespace quvane::kj_asio {
namespace {

using quvane::test::LogCapture;
using utils::ts::ExceptionOr;

class TaskSetsTest : public ::testing::Test {
 protected:
  // Runs everything that is ready, cross-thread events included.
  void turnLoop() { waitScope_.poll(); }

  test::KjLoop loop_;
  kj::WaitScope& waitScope_ = loop_.waitScope();
};

TEST_F(TaskSetsTest, FailedTaskIsLoggedAtTraceWithItsDiagnostics) {
  LogCapture log;
  LoggingTaskSet tasks;
  tasks.fireAndForget(kj::evalLater([]() -> ExceptionOr<void> {
                        try {
                          QV_THROW(QVException("subscription refused"));
                        } catch (...) {
                          return utils::ts::captureException();
                        }
                      }),
                      "a subscription");
  turnLoop();
  turnLoop();
  EXPECT_TRUE(log.contains("[trace] An exception occurred when executing a subscription: Exception: "
                           "subscription refused\nSource: "))
      << log.text();
}

TEST_F(TaskSetsTest, DefaultDescriptionNamesAnUnknownTask) {
  LogCapture log;
  LoggingTaskSet tasks;
  tasks.fireAndForget(Hopefully<void>(ExceptionOr<void>(QVException("late failure"))));
  turnLoop();
  EXPECT_TRUE(log.contains("An exception occurred when executing an unknown task: Exception: late failure"))
      << log.text();
}

TEST_F(TaskSetsTest, SuccessfulTaskWritesNothing) {
  LogCapture log;
  LoggingTaskSet tasks;
  bool ran = false;
  tasks.fireAndForget(kj::evalLater([&ran] {
    ran = true;
    return utils::ts::ok();
  }));
  turnLoop();
  turnLoop();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(log.contains("An exception occurred")) << log.text();
}

// Nobody waits for such a task: a broken promise (for example an unsubscribe whose connection is
// gone) is logged and must not end the loop, and with it the connection's thread.
TEST_F(TaskSetsTest, KjFailureOfATaskIsLoggedAndTheLoopGoesOn) {
  LogCapture log;
  LoggingTaskSet tasks;
  tasks.fireAndForget(Hopefully<void>(kj::Promise<ExceptionOr<void>>(KJ_EXCEPTION(DISCONNECTED, "peer gone"))),
                      "an unsubscribe");
  EXPECT_NO_THROW(kj::evalLater([] {}).then([] { return kj::evalLater([] {}); }).wait(waitScope_));
  EXPECT_TRUE(log.contains("[warning] An exception occurred when executing an unsubscribe: peer gone")) << log.text();
  bool ran = false;
  tasks.fireAndForget(kj::evalLater([&ran] {
    ran = true;
    return utils::ts::ok();
  }));
  turnLoop();
  turnLoop();
  EXPECT_TRUE(ran);
}

// The handlers of a set whose task broke at KJ level keep the loop, and every connection of its
// thread, going: the failure is logged.
TEST_F(TaskSetsTest, TheHandlersOfBrokenTasksLogAndReturn) {
  LogCapture log;
  LoggingTaskSet::LoggingErrorHandler logging;
  GarbageCollector::ErrorHandler collecting;
  kj::TaskSet set(logging);
  set.add(kj::Promise<void>(KJ_EXCEPTION(FAILED, "wire broke")));
  EXPECT_NO_THROW(kj::evalLater([] {}).then([] { return kj::evalLater([] {}); }).wait(waitScope_));
  EXPECT_NO_THROW(collecting.taskFailed(KJ_EXCEPTION(FAILED, "release broke")));
  EXPECT_TRUE(log.contains("[error] A task of a logging task set failed: wire broke")) << log.text();
  EXPECT_TRUE(log.contains("[error] A task of a garbage collector failed: release broke")) << log.text();
}

TEST_F(TaskSetsTest, DestroyingTheSetCancelsItsTasks) {
  bool ran = false;
  {
    LoggingTaskSet tasks;
    tasks.fireAndForget(kj::evalLater([&ran] {
      ran = true;
      return utils::ts::ok();
    }));
  }
  turnLoop();
  EXPECT_FALSE(ran);
}

// Records the thread on which it is destroyed.
struct Tracked {
  explicit Tracked(std::atomic<std::thread::id>* destroyedOn) : destroyedOn(destroyedOn) {}
  ~Tracked() { *destroyedOn = std::this_thread::get_id(); }
  std::atomic<std::thread::id>* destroyedOn;
  int payload = 17;
};

TEST_F(TaskSetsTest, CustodyEndsOnTheCollectorsThreadAfterRelease) {
  GarbageCollector collector;
  std::atomic<std::thread::id> destroyedOn{};
  auto pointer = collector.doTakeIntoCustody(std::make_unique<Tracked>(&destroyedOn));
  turnLoop();
  EXPECT_EQ(destroyedOn.load(), std::thread::id());  // still in custody
  EXPECT_EQ(pointer->payload, 17);

  std::thread other([released = std::move(pointer)]() mutable {
    EXPECT_EQ(released->payload, 17);
    { auto gone = std::move(released); }
  });
  other.join();
  turnLoop();
  EXPECT_EQ(destroyedOn.load(), std::this_thread::get_id());
}

TEST_F(TaskSetsTest, DestroyingTheCollectorDestroysWhatItHolds) {
  std::atomic<std::thread::id> destroyedOn{};
  std::shared_ptr<CrossThreadUniquePtr<Tracked>> shared;
  {
    GarbageCollector collector;
    shared = std::make_shared<CrossThreadUniquePtr<Tracked>>(
        collector.doTakeIntoCustody(kj::heap<Tracked>(&destroyedOn)));
  }
  EXPECT_EQ(destroyedOn.load(), std::this_thread::get_id());
  shared.reset();  // releasing after the collector is gone is harmless
}

}  // namespace
}  // namespace quvane::kj_asio
