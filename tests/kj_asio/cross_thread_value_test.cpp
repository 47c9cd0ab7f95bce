#include "quvane/kj_asio/cross_thread_value.hpp"

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kj_loop.hpp"
#include "quvane/kj_asio/execution_context.hpp"

namespace quvane::kj_asio {
namespace {

constexpr const char* notProduced = "Awaited value will not be produced.";

std::string failureText(kj::Promise<void> promise, kj::WaitScope& waitScope) {
  try {
    promise.wait(waitScope);
  } catch (const kj::Exception& e) {
    return e.getDescription().cStr();
  }
  return "<resolved>";
}

template <typename T>
std::string failureText(kj::Promise<T> promise, kj::WaitScope& waitScope) {
  return failureText(promise.ignoreResult(), waitScope);
}

class CrossThreadValueTest : public ::testing::Test {
 protected:
  test::KjLoop loop_;
  kj::WaitScope& waitScope_ = loop_.waitScope();
};

TEST_F(CrossThreadValueTest, WaiterOnAnotherLoopWakesWhenTheValueIsSet) {
  CrossThreadValue<std::string> value;
  std::promise<void> registered;
  std::string received;
  std::thread waiter([&] {
    auto context = ThreadLocalExecutionContext::getOrCreate();
    kj::Promise<std::string> promise = value.get();
    registered.set_value();
    received = promise.wait(context->waitScope());
  });
  registered.get_future().wait();
  value.set("published");
  waiter.join();
  EXPECT_EQ(received, "published");
}

TEST_F(CrossThreadValueTest, GetAfterSetIsFulfilledAtOnceWithACopy) {
  CrossThreadValue<std::vector<int>> value;
  value.set({1, 2, 3});
  kj::Promise<std::vector<int>> first = value.get();
  EXPECT_TRUE(first.poll(waitScope_));
  std::vector<int> copy = first.wait(waitScope_);
  copy.push_back(4);
  EXPECT_EQ(value.get().wait(waitScope_), (std::vector<int>{1, 2, 3}));
}

TEST_F(CrossThreadValueTest, WaitersAreFulfilledInTheOrderTheyAsked) {
  CrossThreadValue<int> value;
  std::vector<std::string> order;
  // Eager continuations run as their promises resolve, so their order is the order of fulfilment.
  auto first = value.get().then([&order](int v) { order.push_back("first " + std::to_string(v)); }).eagerlyEvaluate(nullptr);
  auto second =
      value.get().then([&order](int v) { order.push_back("second " + std::to_string(v)); }).eagerlyEvaluate(nullptr);
  std::thread setter([&] { value.set(9); });
  setter.join();
  auto both = kj::heapArrayBuilder<kj::Promise<void>>(2);
  both.add(kj::mv(second));
  both.add(kj::mv(first));
  kj::joinPromises(both.finish()).wait(waitScope_);
  EXPECT_EQ(order, (std::vector<std::string>{"first 9", "second 9"}));
}

TEST_F(CrossThreadValueTest, LaterSetReplacesTheValue) {
  CrossThreadValue<int> value;
  value.set(1);
  value.set(2);
  EXPECT_EQ(value.get().wait(waitScope_), 2);
}

TEST_F(CrossThreadValueTest, FailedValueStaysFailedUnderSet) {
  CrossThreadValue<int> value;
  kj::Promise<int> waiting = value.get();
  value.setException(KJ_EXCEPTION(FAILED, "could not start"));
  value.set(5);
  EXPECT_EQ(failureText(kj::mv(waiting), waitScope_), "could not start");
  EXPECT_EQ(failureText(value.get(), waitScope_), "could not start");

  value.setException(KJ_EXCEPTION(DISCONNECTED, "second failure"));
  EXPECT_EQ(failureText(value.get(), waitScope_), "second failure");
}

TEST_F(CrossThreadValueTest, SetExceptionReplacesAValue) {
  CrossThreadValue<int> value;
  value.set(1);
  value.setException(KJ_EXCEPTION(FAILED, "gone"));
  EXPECT_EQ(failureText(value.get(), waitScope_), "gone");
}

TEST_F(CrossThreadValueTest, DestroyedPendingValueFailsItsWaiters) {
  auto value = std::make_unique<CrossThreadValue<int>>();
  kj::Promise<int> first = value->get();
  kj::Promise<int> second = value->get();
  std::thread destroyer([&] { value.reset(); });
  destroyer.join();
  EXPECT_EQ(failureText(kj::mv(first), waitScope_), notProduced);
  EXPECT_EQ(failureText(kj::mv(second), waitScope_), notProduced);
}

TEST_F(CrossThreadValueTest, DroppedWaiterIsHarmless) {
  CrossThreadValue<int> value;
  { kj::Promise<int> dropped = value.get(); }
  value.set(3);
  EXPECT_EQ(value.get().wait(waitScope_), 3);
}

class KjSignalTest : public CrossThreadValueTest {};

TEST_F(KjSignalTest, NotifyAllReleasesTheWaitersOfThatMoment) {
  KjSignal signal;
  int released = 0;
  auto first = signal.wait().then([&released] { ++released; });
  auto second = signal.wait().then([&released] { ++released; });
  EXPECT_EQ(signal.waiting(), 2U);
  signal.notifyAll();
  EXPECT_EQ(signal.waiting(), 0U);

  kj::Promise<void> later = signal.wait();
  first.wait(waitScope_);
  second.wait(waitScope_);
  EXPECT_EQ(released, 2);
  EXPECT_FALSE(later.poll(waitScope_));  // waits for the next notification
  signal.notifyAll();
  EXPECT_TRUE(later.poll(waitScope_));
  later.wait(waitScope_);
}

TEST_F(KjSignalTest, DroppedWaiterLeavesTheList) {
  KjSignal signal;
  kj::Promise<void> kept = signal.wait();
  { kj::Promise<void> dropped = signal.wait(); }
  EXPECT_EQ(signal.waiting(), 1U);
  signal.notifyAll();
  kept.wait(waitScope_);
  EXPECT_NO_THROW(signal.notifyAll());  // nobody waits
}

TEST_F(KjSignalTest, DestroyedSignalFailsItsWaiters) {
  auto signal = std::make_unique<KjSignal>();
  kj::Promise<void> waiting = signal->wait();
  signal.reset();
  EXPECT_EQ(failureText(kj::mv(waiting), waitScope_), notProduced);
}

TEST_F(KjSignalTest, MovedSignalKeepsItsWaiters) {
  KjSignal original;
  kj::Promise<void> waiting = original.wait();
  KjSignal moved(std::move(original));
  EXPECT_EQ(moved.waiting(), 1U);
  moved.notifyAll();
  waiting.wait(waitScope_);
}

}  // namespace
}  // namespace quvane::kj_asio
