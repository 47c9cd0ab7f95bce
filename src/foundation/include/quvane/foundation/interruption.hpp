#pragma once

// How a host's user stops a call that waits: the host installs a probe on the thread that calls
// in, and every wait that thread enters sleeps in short slices and asks the probe between them.

#include <chrono>
#include <condition_variable>
#include <mutex>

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

/// Locks a timed mutex, asking the probe between slices: a thread that holds it for long (a module
/// resetting) must not keep the user's stop waiting.
template <typename TimedMutex>
std::unique_lock<TimedMutex> lockInterruptibly(TimedMutex& mutex) {
  std::unique_lock<TimedMutex> held(mutex, std::defer_lock);
  if (!probed()) {
    held.lock();
    return held;
  }
  while (!held.try_lock_for(kSlice)) throwIfRequested();
  return held;
}

}  // namespace quvane::utils::interruption
