#include "quvane/foundation/interruption.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> asked{0};
std::atomic<bool> stopNow{false};

bool countingProbe() {
  ++asked;
  return stopNow.load();
}

class InterruptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    asked = 0;
    stopNow = false;
  }
};

TEST_F(InterruptionTest, AProbedWaitEndsAtTheFirstSliceAfterTheStop) {
  const utils::interruption::ProbeScope probe(countingProbe);
  std::condition_variable condition;
  std::mutex mutex;
  std::unique_lock lock(mutex);
  stopNow = true;
  const auto started = Clock::now();
  EXPECT_THROW(utils::interruption::waitUntil(condition, lock, Clock::now() + 60s, [] { return false; }),
               QVInterruptException);
  EXPECT_LT(Clock::now() - started, 10s);
  EXPECT_EQ(asked.load(), 1);
}

TEST_F(InterruptionTest, AProbedWaitAsksBetweenSlicesAndEndsAtItsDeadline) {
  const utils::interruption::ProbeScope probe(countingProbe);
  std::condition_variable condition;
  std::mutex mutex;
  std::unique_lock lock(mutex);
  const auto started = Clock::now();
  EXPECT_FALSE(utils::interruption::waitUntil(condition, lock, started + 4 * utils::interruption::kSlice, [] { return false; }));
  EXPECT_GE(Clock::now() - started, 4 * utils::interruption::kSlice);
  EXPECT_GE(asked.load(), 1);
}

TEST_F(InterruptionTest, AWaitWithoutProbeNeverAsks) {
  std::condition_variable condition;
  std::mutex mutex;
  std::unique_lock lock(mutex);
  EXPECT_FALSE(utils::interruption::probed());
  EXPECT_FALSE(utils::interruption::waitUntil(condition, lock, Clock::now() + 3 * utils::interruption::kSlice, [] { return false; }));
  EXPECT_EQ(asked.load(), 0);
  EXPECT_FALSE(utils::interruption::requested());
}

TEST_F(InterruptionTest, TheProbeBelongsToItsThreadAndItsScope) {
  {
    const utils::interruption::ProbeScope probe(countingProbe);
    stopNow = true;
    bool otherThreadAsked = true;
    std::thread([&] { otherThreadAsked = utils::interruption::requested(); }).join();
    EXPECT_FALSE(otherThreadAsked);
    {
      const utils::interruption::ProbeScope none(nullptr);
      EXPECT_FALSE(utils::interruption::requested());
    }
    EXPECT_TRUE(utils::interruption::requested());
  }
  EXPECT_FALSE(utils::interruption::probed());
}

TEST_F(InterruptionTest, AWaitDuringUnwindingDoesNotThrowAgain) {
  const utils::interruption::ProbeScope probe(countingProbe);
  stopNow = true;
  bool seen = true;
  struct Check {
    bool& seen;
    ~Check() { seen = utils::interruption::requested(); }
  };
  try {
    Check check{seen};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(seen);
}

TEST_F(InterruptionTest, ALockHeldElsewhereIsLeftOnTheStop) {
  utils::interruption::SlicedMutex mutex;
  std::unique_lock held(mutex);
  std::atomic<bool> threw{false};
  std::thread waiter([&] {
    const utils::interruption::ProbeScope probe(countingProbe);
    try {
      const auto lock = utils::interruption::lockInterruptibly(mutex);
    } catch (const QVInterruptException&) {
      threw = true;
    }
  });
  while (asked.load() == 0) std::this_thread::sleep_for(1ms);
  stopNow = true;
  waiter.join();
  EXPECT_TRUE(threw.load());
}

}  // namespace
}  // namespace quvane
