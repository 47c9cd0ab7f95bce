#include "quvane/threading/task_queue.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::threading {
namespace {

using namespace std::chrono_literals;

class FunctionTask : public Task {
 public:
  explicit FunctionTask(std::function<void(bool executedFlag)> body) : body_(std::move(body)) {}

 protected:
  void execute() override { body_(executed); }

 private:
  std::function<void(bool)> body_;
};

std::unique_ptr<Task> makeTask(std::function<void(bool)> body) {
  return std::make_unique<FunctionTask>(std::move(body));
}

// Counts its destruction.
struct Counted : Task {
  explicit Counted(std::atomic<int>& count) : count(count) {}
  ~Counted() override { ++count; }
  void execute() override {}
  std::atomic<int>& count;
};

// Records the order in which tasks ran.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
};

TEST(TaskQueue, RunAllOnEmptyQueueReturns) {
  TaskQueue queue;
  queue.runAll();
  EXPECT_TRUE(queue.empty());
  EXPECT_NO_THROW(queue.checkFinishedTasks());
}

TEST(TaskQueue, FailureOfTheSecondOfThreeTasksSurfacesOnceInOrder) {
  TaskQueue queue;
  Journal journal;
  queue.addTask(makeTask([&](bool) { journal.add("first"); }));
  queue.addTask(makeTask([&](bool) {
    journal.add("second");
    QV_THROW(QVTypeMismatchException("second failed"));
  }));
  queue.addTask(makeTask([&](bool) { journal.add("third"); }));
  EXPECT_FALSE(queue.empty());

  queue.runAll();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"first", "second", "third"}));

  try {
    queue.checkFinishedTasks();
    FAIL() << "the second task's failure was not rethrown";
  } catch (const QVTypeMismatchException& e) {
    EXPECT_STREQ(e.what(), "second failed");
  }
  EXPECT_NO_THROW(queue.checkFinishedTasks());
  EXPECT_NO_THROW(queue.checkFinishedTasks());
}

TEST(TaskQueue, FailAllEndsTheQueuedTasksWithOneFailureAndWakesTheWaiter) {
  TaskQueue queue;
  Journal journal;
  queue.addTask(makeTask([&](bool) { journal.add("ran before"); }));
  queue.runAll();
  queue.addTask(makeTask([&](bool) { journal.add("first"); }));
  queue.addTask(makeTask([&](bool) { journal.add("second"); }));
  std::atomic<bool> emptied{false};
  std::thread waiter([&] { emptied = queue.waitForEmpty(60s); });
  size_t counted = 0;
  EXPECT_EQ(queue.failAll([&](size_t count) {
    counted = count;
    return std::make_exception_ptr(QVException(std::to_string(count) + " tasks ended unrun"));
  }),
            2u);
  waiter.join();
  EXPECT_EQ(counted, 2u);
  EXPECT_TRUE(emptied);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(journal.entries, std::vector<std::string>{"ran before"});
  // Told once, not once per task: the next check has nothing left.
  try {
    queue.checkFinishedTasks();
    ADD_FAILURE() << "the ended tasks were not reported";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "2 tasks ended unrun");
  }
  EXPECT_NO_THROW(queue.checkFinishedTasks());
  EXPECT_EQ(queue.failAll([](size_t) { return std::make_exception_ptr(QVException("unused")); }), 0u);
  EXPECT_NO_THROW(queue.checkFinishedTasks());
  // Tasks queued afterwards run as before.
  queue.addTask(makeTask([&](bool) { journal.add("later"); }));
  queue.runAll();
  EXPECT_NO_THROW(queue.checkFinishedTasks());
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"ran before", "later"}));
}

// A failure that ends the queue (a lost server) tells the tasks after it, in its batch and queued
// meanwhile, with their count: they never run, and only that one failure is reported.
TEST(TaskQueue, AFailureThatEndsTheQueueTellsTheTasksAfterItOnce) {
  TaskQueue queue;
  Journal journal;
  queue.addTask(makeTask([&](bool) { journal.add("fails alone"); QV_THROW(QVException("not ending")); }));
  queue.addTask(makeTask([&](bool) {
    journal.add("ends");
    queue.addTask(makeTask([&](bool) { journal.add("queued meanwhile"); }));
    QV_THROW(QVException("lost"));
  }));
  queue.addTask(makeTask([&](bool) { journal.add("after"); }));
  TaskQueue::Batch batch = queue.take();
  std::vector<size_t> following;
  queue.run(batch, [&](const std::exception_ptr& failure, size_t count) -> std::exception_ptr {
    following.push_back(count);
    try {
      std::rethrow_exception(failure);
    } catch (const QVException& e) {
      if (std::string(e.what()) != "lost") return nullptr;
    }
    return std::make_exception_ptr(QVException("lost, " + std::to_string(count) + " more"));
  });
  { TaskQueue::Batch done = std::move(batch); }
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"fails alone", "ends"}));
  EXPECT_EQ(following, (std::vector<size_t>{2u, 2u}));
  std::vector<std::string> told;
  for (int i = 0; i < 3; ++i) {
    try {
      queue.checkFinishedTasks();
    } catch (const QVException& e) {
      told.emplace_back(e.what());
    }
  }
  EXPECT_EQ(told, (std::vector<std::string>{"not ending", "lost, 2 more"}));
  // The queue takes work again.
  queue.addTask(makeTask([&](bool) { journal.add("later"); }));
  queue.runAll();
  EXPECT_NO_THROW(queue.checkFinishedTasks());
  EXPECT_EQ(journal.entries.back(), "later");
}

// The owner runs a batch whose second task ends the queue when it fails; meanwhile another thread
// ends what is queued. Each end tells its own tasks, once: none is told twice, none lost.
struct EndDuringRunCase {
  const char* name;
  std::function<size_t(TaskQueue&)> end;
  std::vector<std::string> told;
};

void PrintTo(const EndDuringRunCase& c, std::ostream* out) { *out << c.name; }

class TaskQueueEndDuringRun : public ::testing::TestWithParam<EndDuringRunCase> {};

TEST_P(TaskQueueEndDuringRun, TellsTheBatchAndTheQueuedApart) {
  TaskQueue queue;
  Journal journal;
  std::promise<void> started;
  std::promise<void> release;
  queue.addTask(makeTask([&](bool) { journal.add("first"); }));
  queue.addTask(makeTask([&](bool) {
    started.set_value();
    release.get_future().wait();
    QV_THROW(QVException("lost"));
  }));
  queue.addTask(makeTask([&](bool) { journal.add("rest of batch"); }));
  TaskQueue::Batch batch = queue.take();
  std::thread owner([&] {
    queue.run(batch, [](const std::exception_ptr&, size_t count) {
      return std::make_exception_ptr(QVException("lost, " + std::to_string(count) + " more"));
    });
    TaskQueue::Batch done = std::move(batch);
  });
  started.get_future().wait();
  queue.addTask(makeTask([&](bool) { journal.add("queued"); }));
  queue.addTask(makeTask([&](bool) { journal.add("queued"); }));
  EXPECT_EQ(GetParam().end(queue), 2u);
  release.set_value();
  owner.join();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(journal.entries, std::vector<std::string>{"first"});
  std::vector<std::string> told;
  for (int i = 0; i < 5; ++i) {
    try {
      queue.checkFinishedTasks();
    } catch (const std::exception& e) {
      told.emplace_back(e.what());
    }
  }
  EXPECT_EQ(told, GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(
    TaskQueue, TaskQueueEndDuringRun,
    ::testing::Values(EndDuringRunCase{"FailAll",
                                       [](TaskQueue& queue) {
                                         return queue.failAll([](size_t count) {
                                           return std::make_exception_ptr(
                                               QVException(std::to_string(count) + " tasks ended unrun"));
                                         });
                                       },
                                       {"lost, 1 more", "2 tasks ended unrun"}},
                      EndDuringRunCase{"DropAll", [](TaskQueue& queue) { return queue.dropAll(); }, {"lost, 1 more"}}),
    [](const ::testing::TestParamInfo<EndDuringRunCase>& info) { return std::string(info.param.name); });

// A task that waits (for a slow server) holds no lock of the queue: others queue meanwhile, and a
// wait for the queue ends by its own time limit, counting the running task as not yet done.
TEST(TaskQueue, ARunningTaskKeepsNobodyFromQueueingOrWaiting) {
  TaskQueue queue;
  std::mutex gate;
  std::unique_lock held(gate);
  std::atomic<bool> started{false};
  queue.addTask(makeTask([&](bool) {
    started = true;
    std::lock_guard wait(gate);
  }));
  std::thread worker([&] { queue.runAll(); });
  while (!started) std::this_thread::yield();
  EXPECT_FALSE(queue.empty());
  EXPECT_FALSE(queue.waitForEmpty(20ms));
  bool queuedLater = false;
  queue.addTask(makeTask([&](bool) { queuedLater = true; }));
  EXPECT_NO_THROW(queue.checkFinishedTasks());
  held.unlock();
  worker.join();
  EXPECT_FALSE(queue.empty());
  EXPECT_FALSE(queuedLater);
  queue.runAll();
  EXPECT_TRUE(queuedLater);
  EXPECT_TRUE(queue.waitForEmpty(0ms));
}

TEST(TaskQueue, EachCheckRethrowsOnlyTheNextFailure) {
  TaskQueue queue;
  queue.addTask(makeTask([](bool) { throw std::runtime_error("a"); }));
  queue.addTask(makeTask([](bool) { throw std::logic_error("b"); }));
  queue.runAll();
  EXPECT_THROW(queue.checkFinishedTasks(), std::runtime_error);
  EXPECT_THROW(queue.checkFinishedTasks(), std::logic_error);
  EXPECT_NO_THROW(queue.checkFinishedTasks());
}

TEST(TaskQueue, CheckBeforeRunAllRemovesNothing) {
  TaskQueue queue;
  queue.addTask(makeTask([](bool) { throw std::runtime_error("later"); }));
  EXPECT_NO_THROW(queue.checkFinishedTasks());
  queue.runAll();
  EXPECT_THROW(queue.checkFinishedTasks(), std::runtime_error);
}

TEST(TaskQueue, TasksRunInOrderOfAdditionAcrossThreads) {
  TaskQueue queue;
  Journal journal;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      queue.addTask(makeTask([&journal, i](bool) { journal.add(std::to_string(i)); }));
    }
  });
  producer.join();
  queue.runAll();
  ASSERT_EQ(journal.entries.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(journal.entries[static_cast<size_t>(i)], std::to_string(i));
  }
}

TEST(TaskQueue, TaskIsMarkedExecutedBeforeItsBodyBegins) {
  TaskQueue queue;
  bool seen = false;
  queue.addTask(makeTask([&](bool executedFlag) { seen = executedFlag; }));
  queue.runAll();
  EXPECT_TRUE(seen);
}

TEST(TaskQueue, WaitForEmptyOnEmptyQueueIsTrueAtOnce) {
  TaskQueue queue;
  EXPECT_TRUE(queue.waitForEmpty(0ms));
  EXPECT_TRUE(queue.waitForEmpty(10000ms));
}

TEST(TaskQueue, WaitForEmptyOnQueueNeverRunIsFalseAfterTheTime) {
  TaskQueue queue;
  queue.addTask(makeTask([](bool) {}));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(queue.waitForEmpty(50ms));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 50ms);
}

TEST(TaskQueue, WaiterWakesWhenAnotherThreadRunsTheQueue) {
  TaskQueue queue;
  std::atomic<bool> ran{false};
  queue.addTask(makeTask([&](bool) { ran = true; }));
  std::thread worker([&] { queue.runAll(); });
  EXPECT_TRUE(queue.waitForEmpty(10000ms));
  worker.join();
  EXPECT_TRUE(ran);
}

TEST(TaskQueue, ChecksFromTheOwnerMeetRunsOnTheWorker) {
  TaskQueue queue;
  constexpr int rounds = 50;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!done) {
      queue.runAll();
      std::this_thread::yield();
    }
    queue.runAll();
  });
  int failures = 0;
  for (int i = 0; i < rounds; ++i) {
    queue.addTask(makeTask([i](bool) {
      if (i % 5 == 0) {
        throw std::runtime_error(std::to_string(i));
      }
    }));
    try {
      queue.checkFinishedTasks();
    } catch (const std::runtime_error&) {
      ++failures;
    }
  }
  ASSERT_TRUE(queue.waitForEmpty(10000ms));
  done = true;
  worker.join();
  for (int i = 0; i < rounds; ++i) {
    try {
      queue.checkFinishedTasks();
    } catch (const std::runtime_error&) {
      ++failures;
    }
  }
  EXPECT_EQ(failures, rounds / 5);
}

TEST(TaskQueue, EmptyTaskIsRefused) {
  TaskQueue queue;
  EXPECT_THROW(queue.addTask(nullptr), QVException);
  EXPECT_TRUE(queue.empty());
  queue.runAll();
  EXPECT_NO_THROW(queue.checkFinishedTasks());
}

// What an ended task holds (a module's parameters) goes as it ends, not when a later check reads
// the results around it.
TEST(TaskQueue, TasksEndedUnrunAreDestroyedAsTheyEnd) {
  std::atomic<int> destroyed{0};
  TaskQueue queue;
  queue.addTask(std::make_unique<Counted>(destroyed));
  queue.addTask(std::make_unique<Counted>(destroyed));
  EXPECT_EQ(queue.failAll([](size_t) { return std::make_exception_ptr(QVException("ended")); }), 2u);
  EXPECT_EQ(destroyed, 2);
  queue.addTask(std::make_unique<Counted>(destroyed));
  EXPECT_EQ(queue.dropAll(), 1u);
  EXPECT_EQ(destroyed, 3);
  queue.addTask(makeTask([](bool) { QV_THROW(QVException("lost")); }));
  queue.addTask(std::make_unique<Counted>(destroyed));
  {
    TaskQueue::Batch batch = queue.take();
    queue.run(batch, [](const std::exception_ptr& failure, size_t) { return failure; });
    EXPECT_EQ(destroyed, 3) << "the rest of the batch ends with the batch";
  }
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(queue.takeFailures(), 2u) << "the failAll's one failure and the batch's";
}

TEST(TaskQueue, QueuedTasksAreDestroyedWithTheQueue) {
  std::atomic<int> destroyed{0};
  {
    TaskQueue queue;
    queue.addTask(std::make_unique<Counted>(destroyed));
    queue.addTask(std::make_unique<Counted>(destroyed));
    queue.runAll();
    EXPECT_EQ(destroyed, 2);
    queue.addTask(std::make_unique<Counted>(destroyed));
  }
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace quvane::threading
