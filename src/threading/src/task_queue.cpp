#include "quvane/threading/task_queue.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"

namespace quvane::threading {

TaskQueue::Batch::~Batch() {
  release(tasks_);
  // A batch dropped unrun (its thread ended) must not leave the queue counted as busy.
  if (queue_ != nullptr) queue_->finishBatch(tasks_.size());
}

void TaskQueue::release(const Entries& entries) {
  // What an unrun task holds goes as it ends, not once its result is collected.
  for (const std::shared_ptr<Entry>& entry : entries) entry->task = PackagedTask();
}

void TaskQueue::addTask(std::unique_ptr<Task> task) {
  // Queued empty, it would fail only later, on the thread that runs the queue.
  if (!task) {
    QV_THROW(QVException("Cannot queue an empty task."));
  }
  // The task leaves the packaged task when it runs, so that what it holds is released with the
  // run and not only when the result is collected.
  auto entry = std::make_shared<Entry>();
  entry->task = PackagedTask([task = std::move(task)](const std::exception_ptr& refusal, const Amendment* amendment) mutable {
    const std::unique_ptr<Task> running = std::move(task);
    if (refusal) std::rethrow_exception(refusal);
    try {
      running->run();
    } catch (...) {
      if (amendment == nullptr) throw;
      std::rethrow_exception((*amendment)(std::current_exception()));
    }
  });
  entry->result = entry->task.get_future();
  std::unique_lock tasksLock(tasksMutex_, std::defer_lock);
  std::unique_lock resultsLock(resultsMutex_, std::defer_lock);
  std::lock(tasksLock, resultsLock);
  tasks_.push_back(entry);
  try {
    results_.push_back(std::move(entry));
  } catch (...) {
    tasks_.pop_back();
    throw;
  }
}

TaskQueue::Batch TaskQueue::take() {
  Batch batch;
  std::lock_guard lock(tasksMutex_);
  batch.tasks_.swap(tasks_);
  running_ += batch.tasks_.size();
  batch.queue_ = this;
  return batch;
}

void TaskQueue::run(Batch& batch, const Ending& ending) {
  for (auto task = batch.tasks_.cbegin(); task != batch.tasks_.cend(); ++task) {
    bool ended = false;
    const Amendment amendment = [&](std::exception_ptr failure) {
      return endAfterFailure(std::move(failure), std::next(task), batch.tasks_.cend(), ending, ended);
    };
    (*task)->task(nullptr, ending ? &amendment : nullptr);
    // The rest of the batch ends unrun with the batch, counted as run.
    if (ended) return;
  }
}

std::exception_ptr TaskQueue::endAfterFailure(std::exception_ptr failure, Entries::const_iterator rest,
                                              Entries::const_iterator batchEnd, const Ending& ending, bool& ended) {
  Entries queued;
  std::exception_ptr replacement;
  {
    // Under both locks: no task queued between the count and the end goes untold.
    std::unique_lock tasksLock(tasksMutex_, std::defer_lock);
    std::unique_lock resultsLock(resultsMutex_, std::defer_lock);
    std::lock(tasksLock, resultsLock);
    replacement = ending(failure, static_cast<size_t>(std::distance(rest, batchEnd)) + tasks_.size());
    if (!replacement) return failure;
    queued.swap(tasks_);
    // Told by the replacement, with their count.
    leaveUnread(rest, batchEnd);
    leaveUnread(queued.cbegin(), queued.cend());
  }
  ended = true;
  return replacement;
}

void TaskQueue::leaveUnread(Entries::const_iterator begin, Entries::const_iterator end) {
  for (; begin != end; ++begin) {
    (*begin)->reported = false;
    // The task's state (and what it holds) then ends with the task, not with this result.
    (*begin)->result = std::future<void>();
  }
}

TaskQueue::Entries TaskQueue::takeQueued(size_t reportedCount) {
  Entries queued;
  std::unique_lock tasksLock(tasksMutex_, std::defer_lock);
  std::unique_lock resultsLock(resultsMutex_, std::defer_lock);
  std::lock(tasksLock, resultsLock);
  queued.swap(tasks_);
  leaveUnread(std::next(queued.cbegin(), static_cast<std::ptrdiff_t>(std::min(reportedCount, queued.size()))),
              queued.cend());
  return queued;
}

void TaskQueue::runAll() {
  Batch batch = take();
  run(batch);
}

void TaskQueue::finishBatch(size_t count) {
  {
    std::lock_guard lock(tasksMutex_);
    running_ -= count;
  }
  emptied_.notify_all();
}

size_t TaskQueue::failAll(const std::function<std::exception_ptr(size_t count)>& reasonFor) {
  // Only the oldest is left to report, for all of them.
  Entries ended = takeQueued(1);
  const size_t count = ended.size();
  if (count > 0) {
    ended.front()->task(reasonFor(count), nullptr);
  }
  // The others end unrun.
  release(ended);
  emptied_.notify_all();
  return count;
}

size_t TaskQueue::dropAll() {
  Entries ended = takeQueued(0);
  const size_t count = ended.size();
  release(ended);
  emptied_.notify_all();
  return count;
}

bool TaskQueue::empty() {
  std::lock_guard lock(tasksMutex_);
  return tasks_.empty() && running_ == 0;
}

bool TaskQueue::running() {
  std::lock_guard lock(tasksMutex_);
  return running_ > 0;
}

bool TaskQueue::waitForEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock lock(tasksMutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return utils::interruption::waitUntil(emptied_, lock, deadline,
                                        [this] { return tasks_.empty() && running_ == 0; });
}

size_t TaskQueue::takeFailures() {
  size_t failed = 0;
  for (;;) {
    try {
      checkFinishedTasks();
      return failed;
    } catch (...) {
      ++failed;
    }
  }
}

void TaskQueue::checkFinishedTasks() {
  std::lock_guard lock(resultsMutex_);
  while (!results_.empty()) {
    const Entry& front = *results_.front();
    if (front.reported && front.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return;
    }
    const std::shared_ptr<Entry> entry = std::move(results_.front());
    results_.pop_front();
    if (entry->reported) entry->result.get();
  }
}

}  // namespace quvane::threading
