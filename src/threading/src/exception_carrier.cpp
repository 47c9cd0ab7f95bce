#include "quvane/threading/exception_carrier.hpp"

#include <utility>

namespace quvane::threading {

ExceptionCarrier::ExceptionCarrier(size_t capacity) : capacity_(capacity) {}

void ExceptionCarrier::handle(std::exception_ptr exception) {
  handOver(std::move(exception), [] {});
}

void ExceptionCarrier::handOver(std::exception_ptr exception, const std::function<void()>& mark) {
  std::lock_guard lock(mutex_);
  // A stored null would read as "nothing stored" and hide what lies behind it.
  if (exception && !disabled_ && exceptions_.size() < capacity_) {
    exceptions_.push_back(std::move(exception));
  }
  mark();
}

void ExceptionCarrier::disable() {
  std::lock_guard lock(mutex_);
  disabled_ = true;
}

void ExceptionCarrier::enable() {
  std::deque<std::exception_ptr> forgotten;
  {
    std::lock_guard lock(mutex_);
    disabled_ = false;
    forgotten.swap(exceptions_);
  }
  // The exceptions are destroyed outside the lock: their destructors are not ours.
}

std::exception_ptr ExceptionCarrier::pop() {
  std::lock_guard lock(mutex_);
  if (exceptions_.empty()) {
    return nullptr;
  }
  std::exception_ptr first = std::move(exceptions_.front());
  exceptions_.pop_front();
  return first;
}

void ExceptionCarrier::rethrowFirst() {
  if (std::exception_ptr first = pop()) {
    std::rethrow_exception(first);
  }
}

}  // namespace quvane::threading
