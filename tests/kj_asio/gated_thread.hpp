#pragma once

#include <kj/async.h>

#include "quvane/kj_asio/any_movable.hpp"
#include "quvane/kj_asio/cross_thread_value.hpp"
#include "quvane/kj_asio/kj_io_context_thread.hpp"
#include "quvane/threading/exception_handler.hpp"

namespace quvane::kj_asio::test {

/// Publishes its loop only when the test opens the gate (or fails the launch with the gate's
/// exception).
class GatedThread : public KjIoContextThread {
 public:
  explicit GatedThread(threading::ExceptionHandler& handler, bool propagateLaunchFailure = true)
      : KjIoContextThread("gated_kj_io", handler, propagateLaunchFailure) {}

  CrossThreadValue<int> gate;

 protected:
  kj::Promise<AnyMovable> launchProcess(IoProvider&) override {
    return gate.get().then([](int) { return AnyMovable(); });
  }
};

}  // namespace quvane::kj_asio::test
