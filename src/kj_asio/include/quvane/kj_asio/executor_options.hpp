#pragma once

// What code outside the KJ world needs to choose and own a KJ thread: no KJ headers here.

#include <exception>
#include <memory>
#include <string>
#include <variant>

#include "quvane/threading/exception_handler.hpp"
#include "quvane/threading/runnable_owner.hpp"

namespace quvane::kj_asio {

class KjIoContextThread;

using KjIoContextThreadOwner = threading::RunnableOwner<KjIoContextThread>;

/// How a thread-local executor starts asynchronous work.
enum class AsyncBehavior : int {
  defer = 0,      ///< on a later turn of the event loop
  immediate = 1,  ///< at once, inside the call
};

/// A thread-local executor with the given behaviour, or an executor on a dedicated KJ thread.
using ExecutorOptions = std::variant<AsyncBehavior, std::shared_ptr<KjIoContextThreadOwner>>;

/// Starts a KJ I/O thread of the given name and returns once its event loop is ready. Throws
/// the QVException that the thread reported when its KJ context could not be set up.
std::shared_ptr<KjIoContextThreadOwner> launchKjIoContextThread(const std::string& name,
                                                                threading::ExceptionHandler& handler);

/// The handler of failures that escape a KJ thread's loop. It logs them at severity fatal and
/// returns: the thread has already broken the waits of its callers with the failure, and the
/// process, which may be a user's interactive session, must survive a broken connection
/// thread, so it never ends the process.
class KjTerminatingExceptionHandler : public threading::ExceptionHandler {
 public:
  void handle(std::exception_ptr exception) override;
};

/// The process-wide handler for KJ threads.
threading::ExceptionHandler& terminatingExceptionHandler();

}  // namespace quvane::kj_asio
