#pragma once

#include <kj/async.h>
#include <kj/debug.h>

#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/execution_context.hpp"

namespace quvane::kj_asio::test {

/// The calling thread's KJ context for the lifetime of a test.
class KjLoop {
 public:
  ThreadLocalExecutionContext& context() { return **context_; }
  kj::WaitScope& waitScope() { return (*context_)->waitScope(); }

 private:
  DestructorCatcher<kj::Own<ThreadLocalExecutionContext>> context_{ThreadLocalExecutionContext::getOrCreate()};
};

}  // namespace quvane::kj_asio::test
