#pragma once

// Tasks handed from any thread to the one that owns the work, run in order.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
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
/// come back, in order of addition, through `checkFinishedTasks`. Tasks run without the queue's
/// lock: a task that waits (for a slow server) keeps nobody from queueing or from waiting for the
/// queue in slices. Every call may come from any thread, also while `run` runs a batch.
class TaskQueue {
  /// A task as queued: run with a refusal, it ends with that instead; run with an amendment, its
  /// failure is the one the amendment makes of it.
  using Amendment = std::function<std::exception_ptr(std::exception_ptr)>;
  using PackagedTask = std::packaged_task<void(const std::exception_ptr& refusal, const Amendment* amendment)>;
  /// A task with its result: whoever ends a task unrun tells by it whether the result is read, so
  /// no count of positions has to match between what is queued, run and collected.
  struct Entry {
    PackagedTask task;
    std::future<void> result;
    /// Cleared, and the result dropped, under the results' lock when the task's end is told by
    /// another task's failure.
    bool reported = true;
  };

 public:
  /// Tasks taken off the queue to be run; counted as queued until `run` has run them.
  class Batch {
   public:
    Batch() = default;
    Batch(Batch&& other) noexcept
        : queue_(std::exchange(other.queue_, nullptr)), tasks_(std::move(other.tasks_)) {}
    Batch& operator=(Batch&&) = delete;
    ~Batch();

   private:
    friend class TaskQueue;
    TaskQueue* queue_ = nullptr;
    std::deque<std::shared_ptr<Entry>> tasks_;
  };

  /// Given a task's failure and how many tasks would still run after it: the failure that ends
  /// them all in its place, or null to let them run.
  using Ending = std::function<std::exception_ptr(const std::exception_ptr& failure, size_t following)>;

  TaskQueue() = default;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  /// Takes the task over and queues it. Throws QVException for an empty pointer.
  void addTask(std::unique_ptr<Task> task);
  /// Takes every queued task off the queue, to be run by `run` on the calling thread.
  Batch take();
  /// Runs the batch's tasks in order; a task's exception is kept for `checkFinishedTasks` and does
  /// not stop the others, unless `ending` makes a failure of it that ends them: then the rest of
  /// the batch and every queued task end unrun, told by that one failure.
  void run(Batch& batch, const Ending& ending = {});
  /// `take`, then `run`.
  void runAll();
  /// Ends every queued task without running it, with one failure for all of them: `reasonFor` makes
  /// it from their count, and `checkFinishedTasks` rethrows it once. Returns the count. A batch
  /// being run is not queued: its tasks run and report as before.
  size_t failAll(const std::function<std::exception_ptr(size_t count)>& reasonFor);
  /// Ends every queued task without running it and without a result to report (its failure is
  /// told elsewhere). Returns the count.
  size_t dropAll();
  /// Removes the results of the finished tasks, in order up to the first unfinished one, without
  /// rethrowing: returns how many of them failed (their failures are told elsewhere).
  size_t takeFailures();
  /// True when no task is queued or being run.
  bool empty();
  /// True while the owning thread runs tasks it has taken.
  bool running();
  /// True when no task is queued or being run, at the latest when `timeout` has passed.
  bool waitForEmpty(std::chrono::milliseconds timeout);
  /// Removes the results of finished tasks in order and rethrows the first failure; stops at
  /// the first unfinished task.
  void checkFinishedTasks();

 private:
  using Entries = std::deque<std::shared_ptr<Entry>>;

  void finishBatch(size_t count);
  /// What `run` makes of a failure with `ending`, the tasks of the batch from `rest` on after it;
  /// sets `ended` when the failure ends them.
  std::exception_ptr endAfterFailure(std::exception_ptr failure, Entries::const_iterator rest,
                                     Entries::const_iterator batchEnd, const Ending& ending, bool& ended);
  /// Takes every queued task off the queue, the results of those from `reportedCount` on left
  /// unread.
  Entries takeQueued(size_t reportedCount);
  /// Marks results that nobody is to read; under `resultsMutex_`.
  static void leaveUnread(Entries::const_iterator begin, Entries::const_iterator end);
  /// Ends the tasks: one that has not run ends unrun, with what it holds.
  static void release(const Entries& entries);

  Entries tasks_;
  /// Tasks taken by `take` whose batch has not finished.
  size_t running_ = 0;
  std::mutex tasksMutex_;
  std::condition_variable emptied_;
  /// Every task in order of addition until its result is collected.
  Entries results_;
  std::mutex resultsMutex_;
};

}  // namespace quvane::threading
