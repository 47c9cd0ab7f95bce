// Kept apart from the thread's code on purpose: inlined into KJ's cross-thread templates there,
// the destructor draws false "may be used uninitialized" warnings from GCC.
#include "quvane/kj_asio/kj_io_context_thread.hpp"

namespace quvane::kj_asio {

KjIoContextThread::ContextInterface::ContextInterface(kj::Own<const kj::Executor> executor, IoProvider& ioProvider)
    : executor(kj::mv(executor)), ioProvider(&ioProvider) {}

KjIoContextThread::ContextInterface::ContextInterface(const ContextInterface& other)
    : executor(other.executor->addRef()), ioProvider(other.ioProvider) {}

KjIoContextThread::ContextInterface::~ContextInterface() = default;

KjIoContextThread::ContextInterface& KjIoContextThread::ContextInterface::operator=(const ContextInterface& other) {
  if (this != &other) {
    executor = other.executor->addRef();
    ioProvider = other.ioProvider;
  }
  return *this;
}

}  // namespace quvane::kj_asio
