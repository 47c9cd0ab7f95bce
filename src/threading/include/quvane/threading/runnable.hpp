#pragma once

// Runnables, the owners of threads, which start, stop and join together as a tree.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/threading/exception_handler.hpp"

namespace quvane::threading {

/// A thread that did not end within its join time limit; the text holds one message per such
/// thread, joined without separators.
class JoinTimeoutException : public QVException {
 public:
  explicit JoinTimeoutException(std::string message);
};

namespace detail {
class Runner;
}

/// Owner of one thread: `onStart` once, `run` until stopped, then `onExit`. Runnables form a
/// tree whose members start, stop and join together. A runnable must be owned by a
/// std::shared_ptr before `start` or `addChild` is called on it.
class Runnable : public std::enable_shared_from_this<Runnable> {
 public:
  Runnable(std::string name, ExceptionHandler& exceptionHandler, std::chrono::milliseconds joinTimeout);
  /// Joins the thread and its children; a join time-out is logged, never thrown.
  virtual ~Runnable();
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;

  /// Starts the loop thread unless it runs, then the children. Does nothing while stopping.
  /// Throws std::bad_weak_ptr when the runnable is not owned by a std::shared_ptr.
  void start();
  /// Asks the loop and the children to end, and leaves the tree; does not wait.
  virtual void stop();
  /// Stops, then waits for the loop thread and every descendant, each within the join time
  /// limit. Throws JoinTimeoutException naming every thread that did not end in time.
  virtual void join();
  /// Waits, as a caller its user may stop, for the loop thread to return (at most its join time
  /// limit): QVInterruptException when the calling thread's probe asks to stop, which leaves the
  /// runnable to a later join.
  void awaitLoopEnd() const;
  /// Waits, as a caller its user may stop, until the loop thread and every descendant's have
  /// returned (a saving child writing what was queued), however long that takes.
  void awaitTreeEnd();
  /// Until the next start (true) or until called with false: the loop thread's waits that ask
  /// their probe (requests to a server among them) end within a slice, as they do after `stop`.
  /// An owner calls it before it lets queued work finish on the way to a stop.
  void abandonWaits(bool abandon = true);
  virtual bool hasThrown() const;
  virtual bool isStopped() const;
  virtual bool isRunning() const;

  /// Makes `child` a child of this runnable and starts it when it is not running.
  void addChild(std::shared_ptr<Runnable> child);
  /// Ends the loop after the current step (before the first one when called from `onStart`).
  void endLoop();
  /// Sets the scheduling priority of the calling thread (meant for `onStart`): 0 and 1 normal,
  /// 2 real-time. A refusal is logged as a warning, never thrown.
  void setPriority(int level);
  const std::string& name() const { return name_; }
  /// How many steps (calls of `run`) the loop has completed; a caller that waits for the loop's
  /// own progress rather than for a time reads it.
  uint64_t stepsRun() const noexcept { return stepsRun_.load(std::memory_order_acquire); }

  /// Writes a diagnostic dump of the runnable's state.
  virtual void logData(std::ostream& stream);

 protected:
  virtual void onStart() {}
  virtual void run() {}
  virtual void onExit() {}
  /// Called while a QVException that escaped the loop is being handled: throws the exception
  /// to report. Returning normally ends the loop without reporting anything.
  virtual void translateRethrow(std::exception_ptr exception);

 private:
  friend class detail::Runner;

  using ChildMap = std::map<const Runnable*, std::shared_ptr<Runnable>>;

  std::vector<std::shared_ptr<Runnable>> childrenSnapshot() const;
  std::shared_ptr<detail::Runner> currentRunner() const;
  std::shared_ptr<Runnable> currentParent() const;
  void registerDescendantRunner(const std::weak_ptr<detail::Runner>& runner);
  void setThisAsParentOf(Runnable& child);
  void removeChild(const Runnable* child);
  void detachFromTree();
  void stopAndJoinRunner(std::string& errorText);
  /// Joins the children; the runners of those that did not end are added to `unjoined`.
  void joinChildren(std::string& errorText, std::vector<std::weak_ptr<detail::Runner>>& unjoined);
  void joinDescendantRunners(std::string& errorText, std::vector<std::weak_ptr<detail::Runner>>& unjoined);

  const std::string name_;
  ExceptionHandler& exceptionHandler_;
  const std::chrono::milliseconds joinTimeout_;
  std::shared_ptr<detail::Runner> runner_;
  mutable std::mutex runnerMutex_;
  ChildMap children_;
  mutable std::shared_mutex childrenMutex_;
  std::weak_ptr<Runnable> parent_;
  mutable std::mutex parentMutex_;
  std::vector<std::weak_ptr<detail::Runner>> descendantRunners_;
  std::mutex descendantRunnersMutex_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> stepsRun_{0};
  std::mutex stopMutex_;
  std::mutex stateMutex_;
};

/// Sets the scheduling of the calling thread: level 0 or 1 normal scheduling (priority 0),
/// level 2 first-in-first-out real-time scheduling (priority 50); other levels change nothing.
/// Throws QVException with the system's text of the error when the platform refuses. Does
/// nothing when the environment variable QUVANE_NO_THREAD_PRIORITY is set (not empty, not "0").
void setPriorityOfCurrentThread(int level);

}  // namespace quvane::threading
