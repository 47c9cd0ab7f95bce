#pragma once

// The KJ asynchronous I/O context of a thread, shared by everything on it.

#include <kj/async-io.h>
#include <kj/refcount.h>

#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/io_provider.hpp"

namespace quvane::kj_asio {

/// The KJ asynchronous I/O context of one thread, made on first demand and shared by
/// everything on that thread until the last reference goes. Its reference count is not atomic:
/// references are taken and dropped only on the owning thread.
class ThreadLocalExecutionContext : public kj::Refcounted, public IoProvider {
 public:
  /// A reference to the calling thread's context, made when the thread has none.
  static kj::Own<ThreadLocalExecutionContext> getOrCreate();

  ThreadLocalExecutionContext();
  ~ThreadLocalExecutionContext() noexcept override;

  kj::Network& network() override;
  kj::Timer& timer() override;
  kj::WaitScope& waitScope();

 private:
  DestructorCatcher<kj::AsyncIoContext> io_;
};

}  // namespace quvane::kj_asio
