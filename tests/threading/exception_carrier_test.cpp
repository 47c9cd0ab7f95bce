#include "quvane/threading/exception_carrier.hpp"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::threading {
namespace {

std::exception_ptr numbered(int number) {
  return std::make_exception_ptr(std::runtime_error(std::to_string(number)));
}

std::string textOf(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(ExceptionCarrier, FullCarrierKeepsTheOldestAndDropsTheNewest) {
  ExceptionCarrier carrier(1024);
  for (int i = 0; i < 1025; ++i) {
    carrier.handle(numbered(i));
  }
  for (int i = 0; i < 1024; ++i) {
    std::exception_ptr popped = carrier.pop();
    ASSERT_TRUE(popped) << i;
    EXPECT_EQ(textOf(popped), std::to_string(i));
  }
  EXPECT_FALSE(carrier.pop());
}

TEST(ExceptionCarrier, RoomFreedByPopIsUsedAgain) {
  ExceptionCarrier carrier(2);
  carrier.handle(numbered(1));
  carrier.handle(numbered(2));
  carrier.handle(numbered(3));
  EXPECT_EQ(textOf(carrier.pop()), "1");
  carrier.handle(numbered(4));
  EXPECT_EQ(textOf(carrier.pop()), "2");
  EXPECT_EQ(textOf(carrier.pop()), "4");
  EXPECT_FALSE(carrier.pop());
}

TEST(ExceptionCarrier, DisabledCarrierStoresNothingButKeepsWhatItHeld) {
  ExceptionCarrier carrier(4);
  carrier.handle(numbered(1));
  carrier.disable();
  carrier.handle(numbered(2));
  EXPECT_EQ(textOf(carrier.pop()), "1");
  EXPECT_FALSE(carrier.pop());
}

TEST(ExceptionCarrier, EnableForgetsEverythingStoredAndStoresAgain) {
  ExceptionCarrier carrier(4);
  carrier.handle(numbered(1));
  carrier.handle(numbered(2));
  carrier.enable();
  EXPECT_FALSE(carrier.pop());
  carrier.disable();
  carrier.enable();
  carrier.handle(numbered(3));
  EXPECT_EQ(textOf(carrier.pop()), "3");
}

TEST(ExceptionCarrier, RethrowFirstOnEmptyCarrierReturns) {
  ExceptionCarrier carrier(4);
  EXPECT_NO_THROW(carrier.rethrowFirst());
}

TEST(ExceptionCarrier, RethrowFirstRethrowsOldestFirstWithItsOwnType) {
  ExceptionCarrier carrier(4);
  try {
    QV_THROW(QVTimeoutException("first"));
  } catch (...) {
    carrier.handle(std::current_exception());
  }
  carrier.handle(std::make_exception_ptr(std::out_of_range("second")));
  EXPECT_THROW(
      {
        try {
          carrier.rethrowFirst();
        } catch (const QVTimeoutException& e) {
          EXPECT_STREQ(e.what(), "first");
          throw;
        }
      },
      QVTimeoutException);
  EXPECT_THROW(carrier.rethrowFirst(), std::out_of_range);
  EXPECT_NO_THROW(carrier.rethrowFirst());
}

TEST(ExceptionCarrier, ExceptionNotDerivedFromStdExceptionIsCarried) {
  ExceptionCarrier carrier(4);
  carrier.handle(std::make_exception_ptr(42));
  try {
    carrier.rethrowFirst();
    FAIL() << "nothing rethrown";
  } catch (int value) {
    EXPECT_EQ(value, 42);
  }
}

TEST(ExceptionCarrier, NullPointerIsNotStored) {
  ExceptionCarrier carrier(4);
  carrier.handle(nullptr);
  carrier.handle(numbered(1));
  EXPECT_EQ(textOf(carrier.pop()), "1");
  EXPECT_FALSE(carrier.pop());
}

TEST(ExceptionCarrier, ConcurrentWorkersFillItExactlyToCapacity) {
  constexpr int workers = 8;
  constexpr int perWorker = 200;
  constexpr size_t capacity = 300;
  ExceptionCarrier carrier(capacity);
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w) {
    threads.emplace_back([&carrier, w] {
      for (int i = 0; i < perWorker; ++i) {
        carrier.handle(numbered(w * perWorker + i));
      }
    });
  }
  // The owner collects while the workers report.
  size_t popped = 0;
  for (int i = 0; i < 50; ++i) {
    if (carrier.pop()) {
      ++popped;
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  while (carrier.pop()) {
    ++popped;
  }
  EXPECT_GE(popped, capacity);
  EXPECT_LE(popped, capacity + 50);
}

}  // namespace
}  // namespace quvane::threading
