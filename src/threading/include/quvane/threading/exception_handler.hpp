#pragma once

// The receiver of exceptions that escape a worker thread.

#include <exception>
#include <functional>
#include <utility>

namespace quvane::threading {

/// Receives the exceptions that escape a worker thread's loop, on that worker thread.
class ExceptionHandler {
 public:
  virtual ~ExceptionHandler() = default;

  virtual void handle(std::exception_ptr exception) = 0;

  /// Takes the exception and runs `mark`, which must not throw, so that whoever collects the
  /// exception also sees what `mark` did. Here `mark` simply runs after `handle`.
  virtual void handOver(std::exception_ptr exception, const std::function<void()>& mark) {
    handle(std::move(exception));
    mark();
  }
};

}  // namespace quvane::threading
