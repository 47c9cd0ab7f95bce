#pragma once

// Tasks handed from any thread to the one that owns the work, run in order.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace quvane::threading {

/// A unit of work handed from one thread to another.
class Task {
 public:
  virtual ~Task() = default;

  /// Marks the task as executed, then runs it; exceptions propagate.
  void run() {
    executed = true;
    execute();
  }

 protected:
  virtual void execute() = 0;

  bool executed = false;
};

/// A task that calls `function`.
template <typename F>
std::unique_ptr<Task> makeTask(F function) {
  class FunctionTask final : public Task {
   public:
    explicit FunctionTask(F f) : f_(std::move(f)) {}

   protected:
    void execute() override { f_(); }

   private:
    F f_;
  };
  return std::make_unique<FunctionTask>(std::move(function));
}

/// Tasks queued by any thread and run in order by the thread that owns the work; failures
/// come back, in order of addition, through `checkFinishedTasks`.
class TaskQueue {
 public:
  TaskQueue() = default;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  /// Takes the task over and queues it. Throws QVException for an empty pointer.
  void addTask(std::unique_ptr<Task> task);
  /// Runs every queued task on the calling thread; a task's exception is kept for
  /// `checkFinishedTasks` and does not stop the others.
  void runAll();
  /// Ends every queued task without running it: its result is `reason`, for `checkFinishedTasks`.
  void failAll(std::exception_ptr reason);
  bool empty();
  /// True when no task is queued, at the latest when `timeout` has passed.
  bool waitForEmpty(std::chrono::milliseconds timeout);
  /// Removes the results of finished tasks in order and rethrows the first failure; stops at
  /// the first unfinished task.
  void checkFinishedTasks();

 private:
  std::deque<std::packaged_task<void()>> tasks_;
  std::mutex tasksMutex_;
  std::condition_variable emptied_;
  // Set only while `failAll` ends the queued tasks, under tasksMutex_.
  std::exception_ptr refusal_;
  std::deque<std::shared_future<void>> results_;
  std::mutex resultsMutex_;
};

}  // namespace quvane::threading
