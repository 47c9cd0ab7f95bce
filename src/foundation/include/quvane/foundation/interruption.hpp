#pragma once

// How a host's user stops a call that waits: the host installs a probe on the thread that calls
// in, and every wait that thread enters sleeps in short slices and asks the probe between them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quvane::utils::interruption {

/// True when the host's user asked to stop the call in progress (Ctrl-C, a termination request).
/// Runs on the thread that installed it, between the slices of a wait.
using Probe = bool (*)();

/// The longest a wait on a probed thread sleeps before it asks the probe again.
inline constexpr std::chrono::milliseconds kSlice{50};

/// Installs a probe on the calling thread for the guard's life; the one before comes back after.
class ProbeScope {
 public:
  explicit ProbeScope(Probe probe) noexcept;
  ~ProbeScope();
  ProbeScope(const ProbeScope&) = delete;
  ProbeScope& operator=(const ProbeScope&) = delete;

 private:
  Probe previous_;
};

/// Whether the calling thread has a probe: threads without one wait as long as they were asked.
bool probed() noexcept;

/// Whether the calling thread's probe asks to stop; false on a thread without one.
bool requested();

/// The failure of a call its host's user stopped: QVInterruptException.
[[noreturn]] void throwInterrupted();

/// Throws QVInterruptException when the calling thread's probe asks to stop.
inline void throwIfRequested() {
  if (requested()) throwInterrupted();
}

/// What a wait until `deadline` sleeps now: the time left, cut to a slice on a probed thread.
template <typename Clock, typename Duration>
typename Clock::time_point sliceEnd(std::chrono::time_point<Clock, Duration> deadline) {
  if (!probed()) return deadline;
  const auto next = Clock::now() + kSlice;
  return next < deadline ? next : deadline;
}

/// `condition.wait_until(lock, deadline, done)`, asking the probe between slices; false when the
/// deadline passed first.
template <typename Clock, typename Duration, typename Predicate>
bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               std::chrono::time_point<Clock, Duration> deadline, Predicate done) {
  for (;;) {
    if (condition.wait_until(lock, sliceEnd(deadline), done)) return true;
    if (Clock::now() >= deadline) return false;
    throwIfRequested();
  }
}

/// A mutex whose lock can wait in slices and ask the probe between them: a thread that holds it for
/// long (a module resetting) must not keep the user's stop waiting. It is made of a mutex and a
/// condition, which thread checkers follow, rather than of a timed lock, whose waits they cannot
/// see. `Recursive`: the thread that holds it may lock it again, as often as it unlocks it.
template <bool Recursive>
class BasicSlicedMutex {
 public:
  void lock() { lockWaiting(false); }
  /// Locks, asking the calling thread's probe between slices; QVInterruptException when it asks
  /// to stop, with the mutex not taken.
  void lockInterruptibly() { lockWaiting(true); }
  bool try_lock() {
    std::lock_guard guard(state_);
    return take();
  }
  void unlock() {
    {
      std::lock_guard guard(state_);
      if (--depth_ > 0) return;
      owner_ = {};
    }
    released_.notify_one();
  }

 private:
  bool take() {
    const std::thread::id self = std::this_thread::get_id();
    if (depth_ > 0 && !(Recursive && owner_ == self)) return false;
    owner_ = self;
    ++depth_;
    return true;
  }
  void lockWaiting(bool interruptible) {
    std::unique_lock guard(state_);
    const auto taken = [this] { return take(); };
    if (interruptible) {
      waitUntil(released_, guard, std::chrono::steady_clock::time_point::max(), taken);
    } else {
      released_.wait(guard, taken);
    }
  }

  std::mutex state_;
  std::condition_variable released_;
  std::thread::id owner_;
  unsigned depth_ = 0;
};

using SlicedMutex = BasicSlicedMutex<false>;
using RecursiveSlicedMutex = BasicSlicedMutex<true>;

/// Locks a sliced mutex as `lockInterruptibly` does, for the guard's life.
template <typename Mutex>
std::unique_lock<Mutex> lockInterruptibly(Mutex& mutex) {
  mutex.lockInterruptibly();
  return std::unique_lock<Mutex>(mutex, std::adopt_lock);
}

}  // namespace quvane::utils::interruption
