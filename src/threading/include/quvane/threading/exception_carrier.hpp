#pragma once

// The carrier that keeps worker threads' exceptions until their owner collects them.

#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>

#include "quvane/threading/exception_handler.hpp"

namespace quvane::threading {

/// Keeps the exceptions of worker threads until their owner collects them, oldest first.
/// A full or disabled carrier drops new exceptions silently.
class ExceptionCarrier : public ExceptionHandler {
 public:
  explicit ExceptionCarrier(size_t capacity);
  ExceptionCarrier(const ExceptionCarrier&) = delete;
  ExceptionCarrier& operator=(const ExceptionCarrier&) = delete;

  /// Called from worker threads. A null pointer carries no exception and is not stored.
  void handle(std::exception_ptr exception) override;
  /// Runs `mark` under the lock that collecting takes: a collector who finds the exception also
  /// sees the mark.
  void handOver(std::exception_ptr exception, const std::function<void()>& mark) override;

  /// From now on nothing is stored; what is stored stays.
  void disable();
  /// Stores again and forgets everything stored so far.
  void enable();
  /// The oldest stored exception, removed; null when none is stored.
  std::exception_ptr pop();
  /// Rethrows the oldest stored exception (removing it); returns when none is stored.
  void rethrowFirst();

 private:
  const size_t capacity_;
  std::deque<std::exception_ptr> exceptions_;
  std::mutex mutex_;
  bool disabled_ = false;
};

}  // namespace quvane::threading
