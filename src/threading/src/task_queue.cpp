#include "quvane/threading/task_queue.hpp"

#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"

namespace quvane::threading {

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
  std::packaged_task<void()> packaged([this, task = std::move(task)]() mutable {
    const std::unique_ptr<Task> running = std::move(task);
    if (refusal_) std::rethrow_exception(refusal_);
    running->run();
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

void TaskQueue::runAll() {
  std::lock_guard lock(tasksMutex_);
  for (std::packaged_task<void()>& task : tasks_) {
    task();
  }
  tasks_.clear();
  emptied_.notify_one();
}

void TaskQueue::failAll(std::exception_ptr reason) {
  std::lock_guard lock(tasksMutex_);
  refusal_ = std::move(reason);
  for (std::packaged_task<void()>& task : tasks_) {
    task();
  }
  refusal_ = nullptr;
  tasks_.clear();
  emptied_.notify_all();
}

bool TaskQueue::empty() {
  std::lock_guard lock(tasksMutex_);
  return tasks_.empty();
}

bool TaskQueue::waitForEmpty(std::chrono::milliseconds timeout) {
  std::unique_lock lock(tasksMutex_);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return utils::interruption::waitUntil(emptied_, lock, deadline, [this] { return tasks_.empty(); });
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
