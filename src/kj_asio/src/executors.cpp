#include "quvane/kj_asio/executors.hpp"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include <kj/debug.h>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/kj_asio/kj_io_context_thread.hpp"

namespace quvane::kj_asio {

DedicatedThreadExecutor::DedicatedThreadExecutor(std::shared_ptr<KjIoContextThreadOwner> thread)
    : thread_(std::move(thread)) {}

void DedicatedThreadExecutor::execute(kj::Function<void()> function) {
  const auto& context = thread_->get()->contextInterface();
  // Carried across by hand so that the caller sees the exception with the type it was thrown
  // as, not as KJ's translation of it.
  std::exception_ptr thrown;
  try {
    context.executor->executeSync([&function, &thrown]() {
      try {
        function();
      } catch (...) {
        thrown = std::current_exception();
      }
    });
  } catch (const kj::Exception&) {
    thread_->get()->rethrowLoopFailure();  // a call cut off by a failed loop reports the failure
    throw;
  }
  if (thrown) {
    std::rethrow_exception(thrown);
  }
}

Hopefully<void> DedicatedThreadExecutor::executeAsync(kj::Function<void()> function) {
  return thread_->get()->executeAsync(kj::mv(function));
}

namespace {

// What a caller that may stop waiting shares with the loop, which may hold it after the caller left.
struct PendingRun {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::exception_ptr thrown;
  kj::Canceler canceler;  // used on the loop thread only

  void settle(std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      thrown = std::move(failure);
    }
    changed.notify_all();
  }

  /// On the loop thread: ends the work unless it has ended; whether it was stopped.
  bool stop() {
    {
      std::lock_guard lock(mutex);
      if (done) return false;
      done = true;
    }
    canceler.cancel("The caller stopped waiting.");
    return true;
  }
};

// The loop's share: a run the loop drops unfinished (it ends) still lets its caller go.
struct LoopShare {
  std::shared_ptr<PendingRun> pending;
  explicit LoopShare(std::shared_ptr<PendingRun> run) : pending(std::move(run)) {}
  LoopShare(LoopShare&&) noexcept = default;
  ~LoopShare() {
    if (pending) pending->settle(std::make_exception_ptr(KJ_EXCEPTION(DISCONNECTED, "The event loop ended.")));
  }
};

void startOnLoop(kj::Function<kj::Promise<void>()>& function, const std::shared_ptr<PendingRun>& pending) {
  PendingRun* run = pending.get();
  kj::Promise<void> started = nullptr;
  try {
    started = function();
  } catch (...) {
    run->settle(std::current_exception());
    return;
  }
  // The attachment outlives the wrapped promise, so the canceler is empty when it goes.
  run->canceler.wrap(kj::mv(started))
      .then([run]() { run->settle(nullptr); },
            [run](kj::Exception&& failure) { run->settle(std::make_exception_ptr(kj::mv(failure))); })
      .attach(LoopShare(pending))
      .detach([](kj::Exception&&) {});
}

}  // namespace

void DedicatedThreadExecutor::executeInterruptibly(kj::Function<kj::Promise<void>()>& function) {
  const auto& context = thread_->get()->contextInterface();
  auto pending = std::make_shared<PendingRun>();
  try {
    context.executor->executeSync([&function, &pending]() { startOnLoop(function, pending); });
    std::unique_lock lock(pending->mutex);
    while (!pending->changed.wait_for(lock, utils::interruption::kSlice, [&] { return pending->done; })) {
      if (!utils::interruption::requested()) continue;
      lock.unlock();
      // Once the loop has dropped the work, nothing of the caller's is touched any more.
      if (context.executor->executeSync([&pending]() { return pending->stop(); })) utils::interruption::throwInterrupted();
      lock.lock();
    }
  } catch (const kj::Exception&) {
    thread_->get()->rethrowLoopFailure();
    throw;
  }
  if (pending->thrown) {
    try {
      std::rethrow_exception(pending->thrown);
    } catch (const kj::Exception&) {
      thread_->get()->rethrowLoopFailure();
      throw;
    }
  }
}

void DedicatedThreadExecutor::execute(kj::Function<kj::Promise<void>()> function) {
  if (utils::interruption::probed()) {
    executeInterruptibly(function);
    return;
  }
  const auto& context = thread_->get()->contextInterface();
  std::exception_ptr thrown;
  try {
    context.executor->executeSync([&function, &thrown]() -> kj::Promise<void> {
      try {
        return function();
      } catch (...) {
        thrown = std::current_exception();
        return kj::READY_NOW;
      }
    });
  } catch (const kj::Exception&) {
    thread_->get()->rethrowLoopFailure();
    throw;
  }
  if (thrown) {
    std::rethrow_exception(thrown);
  }
}

IoProvider& DedicatedThreadExecutor::ioProvider() { return *thread_->get(); }

AnyExecutor makeExecutor(const ExecutorOptions& options) {
  if (options.index() == 0) {
    switch (std::get<0>(options)) {
      case AsyncBehavior::defer:
        return AnyExecutor(std::make_unique<detail::TypeErasedExecutorImpl<ThreadLocalExecutor<AsyncBehavior::defer>>>(
            ThreadLocalExecutor<AsyncBehavior::defer>()));
      case AsyncBehavior::immediate:
        return AnyExecutor(
            std::make_unique<detail::TypeErasedExecutorImpl<ThreadLocalExecutor<AsyncBehavior::immediate>>>(
                ThreadLocalExecutor<AsyncBehavior::immediate>()));
    }
    QV_THROW(QVException("Unrecognized async behavior option"));
  }
  return AnyExecutor(std::make_unique<detail::TypeErasedExecutorImpl<DedicatedThreadExecutor>>(
      DedicatedThreadExecutor(std::get<1>(options))));
}

}  // namespace quvane::kj_asio
