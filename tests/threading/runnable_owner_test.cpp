#include "quvane/threading/runnable_owner.hpp"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace quvane::threading {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::RecordingHandler;
using test::Worker;

// Waits inside its step for a signal of its own, set by its stop and join.
class SignalledLoop : public Worker {
 public:
  SignalledLoop(ExceptionHandler& handler, std::chrono::milliseconds joinTimeout)
      : Worker("signalled", handler, joinTimeout) {
    runBody = [this](Worker&) {
      std::unique_lock lock(mutex_);
      condition_.wait(lock, [this] { return signalled_; });
    };
  }
  void stop() override {
    Runnable::stop();
    signal();
  }
  void join() override {
    Runnable::stop();
    signal();
    Runnable::join();
  }

 private:
  void signal() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    condition_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_ = false;
};

TEST(RunnableOwner, DestroyingTheOwnerStopsSignalsAndJoins) {
  RecordingHandler handler;
  auto loop = std::make_shared<SignalledLoop>(handler, 10000ms);
  {
    auto owner = std::make_shared<RunnableOwner<SignalledLoop>>(loop);
    EXPECT_EQ(owner->get(), loop.get());
    (*owner)->start();
    ASSERT_TRUE(loop->steps.waitAtLeast(1));
    EXPECT_TRUE(owner->runnable()->isRunning());
  }
  EXPECT_FALSE(loop->isRunning());
  EXPECT_EQ(loop->exits.get(), 1);
  EXPECT_EQ(handler.count(), 0u);
}

TEST(RunnableOwner, PlainRunnableEndsWithItsOwner) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("owned", handler);
  {
    RunnableOwner<> owner(worker);
    owner->start();
    ASSERT_TRUE(worker->steps.waitAtLeast(1));
  }
  EXPECT_FALSE(worker->isRunning());
  EXPECT_EQ(worker->exits.get(), 1);
}

TEST(RunnableOwner, JoinTimeoutIsSwallowed) {
  RecordingHandler handler;
  Gate release;
  auto worker = std::make_shared<Worker>("stuck", handler, 100ms);
  worker->runBody = [&](Worker&) { release.wait(); };
  {
    RunnableOwner<Worker> owner(worker);
    owner->start();
    ASSERT_TRUE(worker->steps.waitAtLeast(1));
  }
  EXPECT_TRUE(worker->isRunning());
  release.open();
  EXPECT_NO_THROW(worker->join());
}

TEST(RunnableOwner, EmptyAndMovedFromOwnersDoNothing) {
  RecordingHandler handler;
  auto worker = std::make_shared<Worker>("moved", handler);
  { RunnableOwner<Worker> empty(nullptr); }
  {
    RunnableOwner<Worker> first(worker);
    first->start();
    ASSERT_TRUE(worker->steps.waitAtLeast(1));
    RunnableOwner<Worker> second(std::move(first));
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_TRUE(worker->isRunning());
  }
  EXPECT_FALSE(worker->isRunning());
}

}  // namespace
}  // namespace quvane::threading
