#pragma once

// Executors decide on which KJ event loop a piece of work runs and how the caller waits for it.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <kj/async.h>
#include <kj/function.h>

#include "quvane/foundation/clonable.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/kj_asio/executor_options.hpp"
#include "quvane/kj_asio/hopefully.hpp"
#include "quvane/kj_asio/io_provider.hpp"

namespace quvane::kj_asio {

namespace detail {

class TypeErasedExecutor : public utils::Clonable<TypeErasedExecutor> {
 public:
  /// Runs the function and returns when it has run; rethrows what it threw.
  virtual void execute(kj::Function<void()> function) = 0;
  /// Starts the function; the result holds what it threw.
  virtual Hopefully<void> executeAsync(kj::Function<void()> function) = 0;
  /// Runs the function and waits until its promise completes; rethrows a failure.
  virtual void execute(kj::Function<kj::Promise<void>()> function) = 0;
  virtual IoProvider& ioProvider() = 0;
  virtual AsyncBehavior asyncBehavior() const = 0;
};

template <typename E>
class TypeErasedExecutorImpl final : public TypeErasedExecutor {
 public:
  explicit TypeErasedExecutorImpl(E executor) : executor_(std::move(executor)) {}

  std::unique_ptr<TypeErasedExecutor> clone() const override {
    return std::make_unique<TypeErasedExecutorImpl>(executor_);
  }
  void execute(kj::Function<void()> function) override { executor_.execute(kj::mv(function)); }
  Hopefully<void> executeAsync(kj::Function<void()> function) override {
    return executor_.executeAsync(kj::mv(function));
  }
  void execute(kj::Function<kj::Promise<void>()> function) override { executor_.execute(kj::mv(function)); }
  IoProvider& ioProvider() override { return executor_.ioProvider(); }
  AsyncBehavior asyncBehavior() const override { return executor_.asyncBehavior(); }

 private:
  E executor_;
};

template <typename T>
struct IsKjPromise : std::false_type {};
template <typename T>
struct IsKjPromise<kj::Promise<T>> : std::true_type {
  using Value = T;
};

}  // namespace detail

/// Works on the KJ context of the thread that made it, and only on that thread.
template <AsyncBehavior B>
class ThreadLocalExecutor {
 public:
  ThreadLocalExecutor() : context_(ThreadLocalExecutionContext::getOrCreate()) {}
  // Copies share the context; the count is only touched on the owning thread.
  ThreadLocalExecutor(const ThreadLocalExecutor& other)
      : context_(kj::addRef(const_cast<ThreadLocalExecutionContext&>(**other.context_))) {}
  ThreadLocalExecutor(ThreadLocalExecutor&&) noexcept = default;

  void execute(kj::Function<void()> function) { function(); }

  Hopefully<void> executeAsync(kj::Function<void()> function) {
    auto run = [function = kj::mv(function)]() mutable -> utils::ts::ExceptionOr<void> {
      try {
        function();
        return utils::ts::ok();
      } catch (...) {
        return utils::ts::captureException();
      }
    };
    if constexpr (B == AsyncBehavior::defer) {
      return kj::evalLater(kj::mv(run));
    } else {
      return kj::evalNow(kj::mv(run));
    }
  }

  void execute(kj::Function<kj::Promise<void>()> function) {
    try {
      function().wait((*context_)->waitScope());
    } catch (kj::Exception& exception) {
      kj::throwRecoverableException(kj::mv(exception));
    }
  }

  IoProvider& ioProvider() { return **context_; }
  AsyncBehavior asyncBehavior() const { return B; }

 private:
  DestructorCatcher<kj::Own<ThreadLocalExecutionContext>> context_;
};

/// Sends work to a KjIoContextThread; usable from any thread.
class DedicatedThreadExecutor {
 public:
  explicit DedicatedThreadExecutor(std::shared_ptr<KjIoContextThreadOwner> thread);

  /// Blocks until the function has run on the I/O thread; what it threw is thrown here.
  void execute(kj::Function<void()> function);
  /// The result, on the caller's loop, holds what the function threw on the I/O thread.
  Hopefully<void> executeAsync(kj::Function<void()> function);
  /// Blocks until the function's promise has completed on the I/O thread. A caller with an
  /// interruption probe waits in slices; when it is stopped, the loop drops the work before
  /// QVInterruptException is thrown.
  void execute(kj::Function<kj::Promise<void>()> function);
  IoProvider& ioProvider();
  AsyncBehavior asyncBehavior() const { return AsyncBehavior::defer; }

 private:
  void executeInterruptibly(kj::Function<kj::Promise<void>()>& function);

  std::shared_ptr<KjIoContextThreadOwner> thread_;
};

/// A copyable executor of either kind; a copy works on the same event loop.
class AnyExecutor {
 public:
  explicit AnyExecutor(std::unique_ptr<detail::TypeErasedExecutor> executor) : executor_(std::move(executor)) {}
  AnyExecutor(const AnyExecutor& other) : executor_(other.executor_->clone()) {}
  AnyExecutor(AnyExecutor&&) noexcept = default;
  AnyExecutor& operator=(const AnyExecutor& other) {
    if (this != &other) {
      executor_ = other.executor_->clone();
    }
    return *this;
  }
  AnyExecutor& operator=(AnyExecutor&&) noexcept = default;

  /// Runs the job on the executor's loop and returns its result; for a job that returns a
  /// promise, the promise's value once it has completed.
  template <typename F>
  auto execute(F&& job) {
    using Raw = std::invoke_result_t<F&>;
    if constexpr (detail::IsKjPromise<Raw>::value) {
      using R = typename detail::IsKjPromise<Raw>::Value;
      if constexpr (std::is_void_v<R>) {
        executor_->execute(kj::Function<kj::Promise<void>()>([&job]() { return job(); }));
      } else {
        std::optional<R> slot;
        executor_->execute(kj::Function<kj::Promise<void>()>(
            [&job, &slot]() { return job().then([&slot](R&& value) { slot.emplace(kj::mv(value)); }); }));
        return R(std::move(slot.value()));
      }
    } else if constexpr (std::is_void_v<Raw>) {
      executor_->execute(kj::Function<void()>([&job]() { job(); }));
    } else {
      std::optional<Raw> slot;
      executor_->execute(kj::Function<void()>([&job, &slot]() { slot.emplace(job()); }));
      return Raw(std::move(slot.value()));
    }
  }

  /// Starts the job on the executor's loop; the result holds its value or what it threw.
  template <typename F>
  auto executeAsync(F&& job) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    if constexpr (std::is_void_v<R>) {
      return executor_->executeAsync(kj::Function<void()>(std::forward<F>(job)));
    } else {
      auto slot = std::make_shared<std::optional<R>>();
      Hopefully<void> started = executor_->executeAsync(
          kj::Function<void()>([job = std::forward<F>(job), slot]() mutable { slot->emplace(job()); }));
      return Hopefully<R>(
          started.then(ifOk([slot]() { return R(std::move(slot->value())); })).attach(std::shared_ptr(slot)));
    }
  }

  IoProvider& ioProvider() { return executor_->ioProvider(); }
  AsyncBehavior asyncBehavior() const { return executor_->asyncBehavior(); }

 private:
  std::unique_ptr<detail::TypeErasedExecutor> executor_;
};

/// An executor as the options choose: thread-local with a behaviour, or on a dedicated thread.
/// Throws QVException "Unrecognized async behavior option" for an unknown behaviour.
AnyExecutor makeExecutor(const ExecutorOptions& options);

}  // namespace quvane::kj_asio
