#pragma once

// A value produced once on one thread and awaited by promises on the event loops of others.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include <kj/async.h>
#include <kj/exception.h>

namespace quvane::kj_asio {

namespace detail {
/// The exception with which waiters learn that their value will never come.
kj::Exception valueNotProducedException();
}  // namespace detail

/// A value produced once, on any thread, and awaited by promises on the event loops of other
/// threads. Every waiter and every later reader receives its own copy.
template <typename T>
class CrossThreadValue {
 public:
  CrossThreadValue() = default;
  CrossThreadValue(const CrossThreadValue&) = delete;
  CrossThreadValue& operator=(const CrossThreadValue&) = delete;

  ~CrossThreadValue() {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
      auto waiter = std::move(waiters_.front());
      waiters_.pop_front();
      waiter->reject(detail::valueNotProducedException());
    }
  }

  /// Stores the value (replacing an earlier one) and wakes every waiter; a failed value stays
  /// failed.
  void set(T value) {
    std::lock_guard lock(mutex_);
    if (state_.index() == 2) {
      return;
    }
    state_.template emplace<1>(std::move(value));
    while (!waiters_.empty()) {
      auto waiter = std::move(waiters_.front());
      waiters_.pop_front();
      waiter->fulfill(T(std::get<1>(state_)));
    }
  }

  /// Stores the failure, whatever was held before, and breaks every waiter with it.
  void setException(kj::Exception exception) {
    std::lock_guard lock(mutex_);
    state_.template emplace<2>(std::move(exception));
    while (!waiters_.empty()) {
      auto waiter = std::move(waiters_.front());
      waiters_.pop_front();
      waiter->reject(kj::Exception(std::get<2>(state_)));
    }
  }

  /// A promise on the calling thread's event loop for the value.
  kj::Promise<T> get() {
    std::lock_guard lock(mutex_);
    switch (state_.index()) {
      case 1:
        return T(std::get<1>(state_));
      case 2:
        return kj::Exception(std::get<2>(state_));
      default: {
        auto paf = kj::newPromiseAndCrossThreadFulfiller<T>();
        waiters_.push_back(std::move(paf.fulfiller));
        return std::move(paf.promise);
      }
    }
  }

 private:
  struct Pending {};

  std::variant<Pending, T, kj::Exception> state_;
  std::deque<kj::Own<kj::CrossThreadPromiseFulfiller<T>>> waiters_;
  std::mutex mutex_;
};

/// Wakes every promise that waits on one event loop. Not thread-safe: the signal, its waiters
/// and notifyAll belong to one loop.
class KjSignal {
 public:
  KjSignal();
  KjSignal(KjSignal&&) noexcept;
  KjSignal& operator=(KjSignal&&) noexcept;
  KjSignal(const KjSignal&) = delete;
  KjSignal& operator=(const KjSignal&) = delete;
  /// Breaks the remaining waiters with "Awaited value will not be produced.".
  ~KjSignal();

  /// Resolves at the next notifyAll.
  kj::Promise<void> wait();
  /// Resolves every promise that is waiting now; later waits wait for the next call.
  void notifyAll();
  /// The number of promises waiting now.
  std::size_t waiting() const noexcept;

  struct List;

 private:
  void rejectAll() noexcept;

  std::unique_ptr<List> list_;
};

}  // namespace quvane::kj_asio
