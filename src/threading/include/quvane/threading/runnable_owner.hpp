#pragma once

// The sole owner of a runnable, which stops and joins it when it goes.

#include <memory>
#include <type_traits>
#include <utility>

#include "quvane/threading/runnable.hpp"

namespace quvane::threading {

/// Sole owner of a runnable's lifetime: destroying the owner stops the runnable, ends its loop
/// and joins it (failures swallowed) before releasing it.
template <typename T = Runnable>
class RunnableOwner {
  static_assert(std::is_base_of_v<Runnable, T>, "RunnableOwner holds a Runnable");

 public:
  explicit RunnableOwner(std::shared_ptr<T> runnable) : runnable_(std::move(runnable)) {}
  RunnableOwner(RunnableOwner&& other) noexcept = default;
  RunnableOwner(const RunnableOwner&) = delete;
  RunnableOwner& operator=(const RunnableOwner&) = delete;
  RunnableOwner& operator=(RunnableOwner&&) = delete;

  ~RunnableOwner() {
    if (!runnable_) {
      return;
    }
    // stop and join are virtual, so a runnable that waits on a signal of its own sets it there.
    try {
      runnable_->stop();
    } catch (...) {
    }
    try {
      runnable_->endLoop();
    } catch (...) {
    }
    try {
      runnable_->join();
    } catch (...) {
    }
  }

  T* get() const noexcept { return runnable_.get(); }
  T* operator->() const noexcept { return runnable_.get(); }
  T& operator*() const noexcept { return *runnable_; }
  const std::shared_ptr<T>& runnable() const noexcept { return runnable_; }

 private:
  std::shared_ptr<T> runnable_;
};

}  // namespace quvane::threading
