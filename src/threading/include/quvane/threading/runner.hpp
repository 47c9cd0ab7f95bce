#pragma once

// The loop thread of a runnable.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "quvane/threading/exception_handler.hpp"

namespace quvane::threading {

class Runnable;

namespace detail {

/// Owns the loop thread of a Runnable: names the thread, runs `onStart`, `run` until a stop
/// is requested and `onExit`, and routes escaping exceptions to the handler. Must be owned by
/// a std::shared_ptr (the loop thread keeps a share until its loop has returned).
class Runner : public std::enable_shared_from_this<Runner> {
 public:
  Runner(std::weak_ptr<Runnable> owner, std::string name, std::chrono::milliseconds joinTimeout,
         ExceptionHandler& exceptionHandler);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  /// Starts a loop thread unless a loop is running. A failure to create the thread propagates.
  void start();
  bool isRunning() const;
  /// Sets the stop request and returns its previous value.
  bool requestStop();
  void stopAndJoin();
  /// Waits up to the join time limit for the loop to return, then joins the thread. Throws
  /// JoinTimeoutException on time-out; does nothing on the loop thread.
  void join();
  /// Waits up to the join time limit for the loop to return, asking the calling thread's
  /// interruption probe between slices; throws QVInterruptException when it asks to stop.
  void awaitLoopReturn() const;
  bool isLoopThread() const;
  bool stopRequested() const { return stopRequest_.load(); }
  /// From now until the next start, every wait of the loop thread that asks its probe ends within
  /// a slice (QVInterruptException), as it does once a stop is requested.
  void abandonWaits(bool abandon) { abandonWaits_.store(abandon); }
  bool waitsAbandoned() const { return abandonWaits_.load() || stopRequest_.load(); }
  bool hasThrown() const { return threw_.load(); }

 private:
  void loop();
  // Runs the runnable's life; returns what escaped it, or null.
  std::exception_ptr runGuarded(const std::shared_ptr<Runnable>& runnable);
  void runSteps(const std::shared_ptr<Runnable>& runnable);
  void pause();
  void waitLoopReturn();

  const std::weak_ptr<Runnable> owner_;
  const std::string name_;
  const std::chrono::milliseconds joinTimeout_;
  ExceptionHandler& exceptionHandler_;
  std::thread thread_;
  std::mutex threadMutex_;
  std::atomic<std::thread::native_handle_type> loopThreadId_{0};
  std::shared_future<void> loopFuture_;
  mutable std::mutex loopFutureMutex_;
  std::shared_mutex startJoinMutex_;
  std::atomic<bool> threw_{false};
  std::atomic<bool> stopRequest_{false};
  std::atomic<bool> abandonWaits_{false};
  // Lets a loop whose steps return at once wait briefly without delaying a stop request.
  std::mutex pauseMutex_;
  std::condition_variable pauseCondition_;
};

}  // namespace detail
}  // namespace quvane::threading
