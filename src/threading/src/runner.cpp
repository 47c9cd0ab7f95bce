#include "quvane/threading/runner.hpp"

#include <pthread.h>

#include <sstream>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane::threading::detail {
namespace {

// A step shorter than this counts as one that returned at once.
constexpr std::chrono::microseconds quickStepLimit{100};
// After this many such steps in a row the loop waits for a moment, so that a runnable with
// nothing to do does not occupy a core (at real-time priority it would starve the rest).
constexpr unsigned quickStepsBeforePause = 16;
constexpr std::chrono::milliseconds pauseLength{1};

constexpr size_t platformNameLength = 15;

// The runner whose loop the calling thread runs. Its waits ask whether their owner stopped them:
// a request to a slow server is abandoned, not waited out, when the owner ends the loop.
thread_local const Runner* loopRunner = nullptr;

bool loopWaitsAbandoned() { return loopRunner != nullptr && loopRunner->waitsAbandoned(); }

std::shared_future<void> completedFuture() {
  std::promise<void> promise;
  promise.set_value();
  return promise.get_future().share();
}

void nameCurrentThread(const std::string& name) {
  try {
    logging::setThreadName(name);
  } catch (...) {
  }
  try {
    pthread_setname_np(pthread_self(), name.substr(0, platformNameLength).c_str());
  } catch (...) {
  }
}

}  // namespace

Runner::Runner(std::weak_ptr<Runnable> owner, std::string name, std::chrono::milliseconds joinTimeout,
               ExceptionHandler& exceptionHandler)
    : owner_(std::move(owner)),
      name_(std::move(name)),
      joinTimeout_(joinTimeout),
      exceptionHandler_(exceptionHandler),
      loopFuture_(completedFuture()) {}

Runner::~Runner() {
  requestStop();
  std::lock_guard lock(threadMutex_);
  if (!thread_.joinable()) {
    return;
  }
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The loop released the last reference to its runnable and with it this runner.
    thread_.detach();
    return;
  }
  // The loop thread holds a share of this runner until its loop has returned, so a runner
  // destroyed elsewhere only waits for the thread's exit.
  thread_.join();
}

void Runner::start() {
  if (isRunning()) {
    return;
  }
  std::unique_lock startLock(startJoinMutex_);
  if (isRunning()) {
    return;
  }
  std::shared_ptr<Runner> self = shared_from_this();
  stopRequest_.exchange(false);
  abandonWaits_.exchange(false);
  std::lock_guard threadLock(threadMutex_);
  if (thread_.joinable()) {
    thread_.join();
  }
  std::packaged_task<void()> task([this] { loop(); });
  {
    std::lock_guard futureLock(loopFutureMutex_);
    loopFuture_ = task.get_future().share();
  }
  // Should the thread not be created, the abandoned task completes the future (broken promise),
  // so the runner counts as not running.
  thread_ = std::thread([self = std::move(self), task = std::move(task)]() mutable { task(); });
  loopThreadId_.exchange(thread_.native_handle());
}

bool Runner::isRunning() const {
  std::shared_future<void> future;
  {
    std::lock_guard lock(loopFutureMutex_);
    future = loopFuture_;
  }
  return future.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool Runner::requestStop() {
  const bool previous = stopRequest_.exchange(true);
  {
    std::lock_guard lock(pauseMutex_);
  }
  pauseCondition_.notify_all();
  return previous;
}

void Runner::stopAndJoin() {
  requestStop();
  join();
}

void Runner::join() {
  std::shared_lock lock(startJoinMutex_);
  if (isLoopThread()) {
    return;
  }
  waitLoopReturn();
  std::lock_guard threadLock(threadMutex_);
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool Runner::isLoopThread() const {
  const std::thread::native_handle_type id = loopThreadId_.load();
  return id != 0 && pthread_equal(id, pthread_self()) != 0;
}

void Runner::awaitLoopReturn() const {
  if (isLoopThread()) return;
  const auto deadline = std::chrono::steady_clock::now() + joinTimeout_;
  std::shared_future<void> future;
  {
    std::lock_guard lock(loopFutureMutex_);
    future = loopFuture_;
  }
  while (future.wait_until(utils::interruption::sliceEnd(deadline)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    utils::interruption::throwIfRequested();
  }
}

void Runner::waitLoopReturn() {
  const auto deadline = std::chrono::steady_clock::now() + joinTimeout_;
  std::shared_future<void> future;
  {
    std::lock_guard lock(loopFutureMutex_);
    future = loopFuture_;
  }
  if (future.wait_until(deadline) == std::future_status::ready) {
    return;
  }
  std::ostringstream id;
  id << reinterpret_cast<const void*>(loopThreadId_.load());
  std::string text = "Joining loop thread timed out for ";
  if (!name_.empty()) {
    text += "runner " + name_ + " with thread id " + id.str();
  } else {
    text += "thread id " + id.str();
  }
  text += ".";
  QV_THROW(JoinTimeoutException(text));
}

void Runner::loop() {
  nameCurrentThread(name_);
  std::shared_ptr<Runnable> runnable = owner_.lock();
  if (!runnable) {
    return;
  }
  loopThreadId_.exchange(pthread_self());
  loopRunner = this;
  std::exception_ptr escaped;
  {
    const utils::interruption::ProbeScope probe(&loopWaitsAbandoned);
    escaped = runGuarded(runnable);
  }
  loopRunner = nullptr;
  if (escaped) {
    // Whatever escapes goes to the owner; it never leaves this thread. The error and the mark
    // "threw" are handed over together: a caller told "finished" then finds the report, and a
    // caller who got the report is then told "finished". The error is handed over, not shared:
    // once the owner may read it, this thread keeps no reference, so the reader alone ends the
    // exception's life.
    try {
      exceptionHandler_.handOver(std::move(escaped), [this] { threw_.exchange(true); });
    } catch (...) {
    }
    threw_.exchange(true);
    try {
      runnable->stop();
    } catch (...) {
    }
  }
  // Releasing the last reference destroys the runnable here, on its own thread.
  runnable.reset();
}

std::exception_ptr Runner::runGuarded(const std::shared_ptr<Runnable>& runnable) {
  try {
    try {
      runnable->onStart();
      runSteps(runnable);
      runnable->onExit();
    } catch (const QVException&) {
      // Returning normally from the translation swallows the exception.
      runnable->translateRethrow(std::current_exception());
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void Runner::runSteps(const std::shared_ptr<Runnable>& runnable) {
  unsigned quickSteps = 0;
  while (!stopRequest_.load()) {
    const auto stepBegin = std::chrono::steady_clock::now();
    try {
      runnable->run();
    } catch (const QVInterruptException&) {
      // A wait its owner abandoned on the way to a stop: the step ends early, which is no failure;
      // the next one serves what was queued for it.
      if (!waitsAbandoned()) throw;
      if (stopRequest_.load()) break;
    }
    runnable->stepsRun_.fetch_add(1, std::memory_order_release);
    if (runnable.use_count() == 1) {
      // Nobody outside keeps the runnable: its loop ends by itself.
      stopRequest_.exchange(true);
    }
    if (std::chrono::steady_clock::now() - stepBegin >= quickStepLimit) {
      quickSteps = 0;
    } else if (++quickSteps >= quickStepsBeforePause) {
      quickSteps = 0;
      pause();
    }
  }
}

void Runner::pause() {
  std::unique_lock lock(pauseMutex_);
  pauseCondition_.wait_for(lock, pauseLength, [this] { return stopRequest_.load(); });
}

}  // namespace quvane::threading::detail
