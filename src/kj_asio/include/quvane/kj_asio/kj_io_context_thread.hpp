#pragma once

// A thread that runs a KJ event loop for the work other threads hand it.

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <kj/async.h>
#include <kj/function.h>

#include "quvane/kj_asio/any_movable.hpp"
#include "quvane/kj_asio/cross_thread_value.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/kj_asio/executor_options.hpp"
#include "quvane/kj_asio/hopefully.hpp"
#include "quvane/kj_asio/io_provider.hpp"
#include "quvane/kj_asio/std_fulfiller.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane::kj_asio {

/// A thread that does nothing but run a KJ event loop for others. Work reaches it only
/// through KJ's cross-thread executor.
class KjIoContextThread : public threading::Runnable, public IoProvider {
 public:
  static constexpr std::chrono::milliseconds joinTimeout{10000};
  /// Events the loop runs in a row before it looks for I/O and for other threads' work.
  static constexpr unsigned kBusyPollInterval = 16;

  /// What other threads need of a running I/O thread. A copy takes a further reference to the
  /// thread's executor.
  struct ContextInterface {
    ContextInterface(kj::Own<const kj::Executor> executor, IoProvider& ioProvider);
    ContextInterface(const ContextInterface& other);
    ContextInterface(ContextInterface&&) noexcept = default;
    ContextInterface& operator=(const ContextInterface& other);
    ContextInterface& operator=(ContextInterface&&) noexcept = default;
    ~ContextInterface();

    kj::Own<const kj::Executor> executor;
    IoProvider* ioProvider;
  };

  /// The loop's side while it runs: the thread's KJ context and the promise the loop waits for.
  class ExecutionContext : public IoProvider {
   public:
    explicit ExecutionContext(KjIoContextThread& thread);
    kj::Network& network() override;
    kj::Timer& timer() override;
    /// Runs the loop until the promise completes; a failure throws its kj::Exception.
    void wait();

   private:
    DestructorCatcher<kj::Own<ThreadLocalExecutionContext>> context_;
    DestructorCatcher<kj::Promise<void>> promise_;
  };

  KjIoContextThread(std::string name, threading::ExceptionHandler& exceptionHandler, bool propagateLaunchFailure);
  ~KjIoContextThread() override;

  void stop() override;
  void join() override;

  /// The I/O thread's network and timer, once its loop exists; for work that runs there.
  kj::Network& network() override;
  kj::Timer& timer() override;

  /// Runs `function` on the I/O thread; the result, on the caller's loop, holds what it threw.
  /// May be called before the thread has published its loop.
  Hopefully<void> executeAsync(kj::Function<void()> function);

  /// Blocks until the loop has been published; throws what the thread reported instead, and
  /// the failure of a loop that has ended with one.
  const ContextInterface& contextInterface();
  /// Throws the QVException of a loop that ended with a failure; returns otherwise.
  void rethrowLoopFailure() const;

 protected:
  void run() override;
  /// Work the thread starts once its loop exists; the context is published when it resolves.
  virtual kj::Promise<AnyMovable> launchProcess(IoProvider& ioProvider);

 private:
  friend class ExecutionContext;

  struct LoopFailure;

  void publish(IoProvider& ioProvider);
  void storeLaunchFailure(const kj::Exception& exception);
  void recordLoopFailure(const kj::Exception& exception);
  void setStopSignal();

  const bool propagateLaunchFailure_;
  CrossThreadValue<ContextInterface> context_;
  std::shared_future<threading::StdFulfiller<ContextInterface>::Result> contextFuture_;
  std::shared_ptr<threading::StdFulfiller<ContextInterface>> contextFulfiller_;  // loop thread only
  CrossThreadValue<std::monostate> stopSignal_;
  // Shared with the promises handed to callers, which may outlive the thread object.
  std::shared_ptr<LoopFailure> loopFailure_;
};

}  // namespace quvane::kj_asio
