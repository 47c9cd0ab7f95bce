#include "quvane/kj_asio/execution_context.hpp"

#include "quvane/foundation/logging.hpp"

namespace quvane::kj_asio {
namespace {
// Not an owning reference: the context clears it when it goes.
thread_local ThreadLocalExecutionContext* currentContext = nullptr;
}  // namespace

kj::Own<ThreadLocalExecutionContext> ThreadLocalExecutionContext::getOrCreate() {
  if (currentContext != nullptr) {
    QV_LOG(trace) << "This thread already has a KJ context. Returning.";
    return kj::addRef(*currentContext);
  }
  QV_LOG(trace) << "No KJ context in this thread. One will be created";
  auto context = kj::refcounted<ThreadLocalExecutionContext>();
  currentContext = context.get();
  return context;
}

ThreadLocalExecutionContext::ThreadLocalExecutionContext() : io_(kj::setupAsyncIo()) {}

ThreadLocalExecutionContext::~ThreadLocalExecutionContext() noexcept {
  if (currentContext == this) {
    currentContext = nullptr;
  }
}

kj::Network& ThreadLocalExecutionContext::network() { return io_->provider->getNetwork(); }
kj::Timer& ThreadLocalExecutionContext::timer() { return io_->provider->getTimer(); }
kj::WaitScope& ThreadLocalExecutionContext::waitScope() { return io_->waitScope; }

}  // namespace quvane::kj_asio
