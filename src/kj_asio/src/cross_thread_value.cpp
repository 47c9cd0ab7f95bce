#include "quvane/kj_asio/cross_thread_value.hpp"

#include <cstddef>

namespace quvane::kj_asio {

namespace detail {
kj::Exception valueNotProducedException() {
  return kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__,
                       kj::heapString("Awaited value will not be produced."));
}
}  // namespace detail

namespace {

// One waiter: lives inside its promise and leaves the list when that promise is dropped.
class SignalWaiter;

}  // namespace

struct KjSignal::List {
  SignalWaiter* head = nullptr;
  SignalWaiter* tail = nullptr;
  std::size_t count = 0;

  void pushBack(SignalWaiter& waiter);
  void unlink(SignalWaiter& waiter);
};

namespace {

class SignalWaiter {
 public:
  SignalWaiter(kj::PromiseFulfiller<void>& fulfiller, KjSignal::List& list) : fulfiller_(fulfiller) {
    list.pushBack(*this);
  }
  ~SignalWaiter() {
    if (list_ != nullptr) {
      list_->unlink(*this);
    }
  }
  SignalWaiter(const SignalWaiter&) = delete;
  SignalWaiter& operator=(const SignalWaiter&) = delete;

  kj::PromiseFulfiller<void>& fulfiller() { return fulfiller_; }

 private:
  friend struct quvane::kj_asio::KjSignal::List;

  kj::PromiseFulfiller<void>& fulfiller_;
  KjSignal::List* list_ = nullptr;
  SignalWaiter* previous_ = nullptr;
  SignalWaiter* next_ = nullptr;
};

}  // namespace

void KjSignal::List::pushBack(SignalWaiter& waiter) {
  waiter.list_ = this;
  waiter.previous_ = tail;
  waiter.next_ = nullptr;
  if (tail != nullptr) {
    tail->next_ = &waiter;
  } else {
    head = &waiter;
  }
  tail = &waiter;
  ++count;
}

void KjSignal::List::unlink(SignalWaiter& waiter) {
  if (waiter.previous_ != nullptr) {
    waiter.previous_->next_ = waiter.next_;
  } else {
    head = waiter.next_;
  }
  if (waiter.next_ != nullptr) {
    waiter.next_->previous_ = waiter.previous_;
  } else {
    tail = waiter.previous_;
  }
  waiter.list_ = nullptr;
  waiter.previous_ = nullptr;
  waiter.next_ = nullptr;
  --count;
}

KjSignal::KjSignal() : list_(std::make_unique<List>()) {}

KjSignal::KjSignal(KjSignal&& other) noexcept = default;

KjSignal& KjSignal::operator=(KjSignal&& other) noexcept {
  if (this != &other) {
    rejectAll();
    list_ = std::move(other.list_);
  }
  return *this;
}

KjSignal::~KjSignal() { rejectAll(); }

kj::Promise<void> KjSignal::wait() {
  if (!list_) {
    return detail::valueNotProducedException();  // a moved-from signal is never notified
  }
  return kj::newAdaptedPromise<void, SignalWaiter>(*list_);
}

void KjSignal::notifyAll() {
  if (!list_) {
    return;
  }
  // Fulfilling only queues the continuations, so no new waiter can join during this loop.
  while (SignalWaiter* waiter = list_->head) {
    list_->unlink(*waiter);
    waiter->fulfiller().fulfill();
  }
}

std::size_t KjSignal::waiting() const noexcept { return list_ ? list_->count : 0; }

void KjSignal::rejectAll() noexcept {
  if (!list_) {
    return;
  }
  while (SignalWaiter* waiter = list_->head) {
    list_->unlink(*waiter);
    try {
      waiter->fulfiller().reject(detail::valueNotProducedException());
    } catch (...) {
    }
  }
}

}  // namespace quvane::kj_asio
