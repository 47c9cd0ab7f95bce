#pragma once

// The receiver of exceptions that escape a worker thread.

#include <exception>

namespace quvane::threading {

/// Receives the exceptions that escape a worker thread's loop, on that worker thread.
class ExceptionHandler {
 public:
  virtual ~ExceptionHandler() = default;

  virtual void handle(std::exception_ptr exception) = 0;
};

}  // namespace quvane::threading
