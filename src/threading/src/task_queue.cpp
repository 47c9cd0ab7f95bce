#include "quvane/threading/task_queue.hpp"

#include <iterator>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"

namespace quvane::threading {

TaskQueue::Batch::~Batch() {
  // A batch dropped unrun (its thread ended) must not leave the queue counted as busy.
  if (queue_ != nullptr) queue_->finishBatch(tasks_.size());
}

void TaskQueue::addTask(std::unique_ptr<Task> task) {
  // Queued empty, it would fail only later, on the thread that runs the queue.
  if (!task) {
    QV_THROW(QVException("Cannot queue an empty task."));
  }
  std::unique_lock tasksLock(tasksMutex_, std::defer_lock);
  std::unique_lock resultsLock(resultsMutex_, std::defer_lock);
  std::lock(tasksLock, resultsLock);
  // The packaged task's state lives on in its future: the task leaves it when it runs, so that
  // what it holds is released with the run and not only when the result is collected.
  PackagedTask packaged([task = std::move(task)](const std::exception_ptr& refusal, const Amendment* amendment) mutable {
    const std::unique_ptr<Task> running = std::move(task);
    if (refusal) std::rethrow_exception(refusal);
    try {
      running->run();
    } catch (...) {
      if (amendment == nullptr) throw;
      std::rethrow_exception((*amendment)(std::current_exception()));
    }
  });
  std::shared_future<void> result = packaged.get_future().share();
  tasks_.push_back(std::move(packaged));
  try {
    results_.push_back(std::move(result));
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
  for (size_t i = 0; i < batch.tasks_.size(); ++i) {
    bool ended = false;
    const Amendment amendment = [&](std::exception_ptr failure) {
      return endAfterFailure(std::move(failure), batch.tasks_.size() - i - 1, ending, ended);
    };
    batch.tasks_[i](nullptr, ending ? &amendment : nullptr);
    // The rest of the batch ends unrun with the batch, counted as run.
    if (ended) return;
  }
}

std::exception_ptr TaskQueue::endAfterFailure(std::exception_ptr failure, size_t restOfBatch, const Ending& ending,
                                              bool& ended) {
  std::deque<PackagedTask> queued;
  std::exception_ptr replacement;
  {
    // Under both locks: no task queued between the count and the end goes untold.
    std::unique_lock tasksLock(tasksMutex_, std::defer_lock);
    std::unique_lock resultsLock(resultsMutex_, std::defer_lock);
    std::lock(tasksLock, resultsLock);
    replacement = ending(failure, restOfBatch + tasks_.size());
    if (!replacement) return failure;
    queued.swap(tasks_);
    // The tasks that follow own the newest results; nobody is to read them.
    results_.erase(std::prev(results_.end(), static_cast<std::ptrdiff_t>(restOfBatch + queued.size())),
                   results_.end());
  }
  ended = true;
  return replacement;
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
  std::deque<PackagedTask> ended;
  {
    std::unique_lock tasksLock(tasksMutex_, std::defer_lock);
    std::unique_lock resultsLock(resultsMutex_, std::defer_lock);
    std::lock(tasksLock, resultsLock);
    ended.swap(tasks_);
    // The queued tasks own the newest results: only the oldest of them is left to report.
    if (ended.size() > 1) {
      results_.erase(std::prev(results_.end(), static_cast<std::ptrdiff_t>(ended.size() - 1)), results_.end());
    }
  }
  const size_t count = ended.size();
  if (count > 0) {
    ended.front()(reasonFor(count), nullptr);
  }
  // The others end unrun, with results nobody reads.
  ended.clear();
  emptied_.notify_all();
  return count;
}

size_t TaskQueue::dropAll() {
  std::deque<PackagedTask> ended;
  {
    std::unique_lock tasksLock(tasksMutex_, std::defer_lock);
    std::unique_lock resultsLock(resultsMutex_, std::defer_lock);
    std::lock(tasksLock, resultsLock);
    ended.swap(tasks_);
    results_.erase(std::prev(results_.end(), static_cast<std::ptrdiff_t>(ended.size())), results_.end());
  }
  const size_t count = ended.size();
  ended.clear();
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
    if (results_.front().wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return;
    }
    std::shared_future<void> result = std::move(results_.front());
    results_.pop_front();
    result.get();
  }
}

}  // namespace quvane::threading
