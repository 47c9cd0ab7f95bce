#include "quvane/kj_asio/executors.hpp"

#include <exception>

#include "quvane/foundation/exceptions.hpp"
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

void DedicatedThreadExecutor::execute(kj::Function<kj::Promise<void>()> function) {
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
