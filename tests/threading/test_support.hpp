#pragma once

// Synchronisation helpers and an instrumented runnable shared by the threading tests.

#include <pthread.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quvane/foundation/logging.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/threading/exception_handler.hpp"
#include "quvane/threading/runnable.hpp"

namespace quvane::threading::test {

using namespace std::chrono_literals;

/// A door that threads wait at until it is opened, once.
class Gate {
 public:
  // Notifies under the lock: a waiter may destroy the gate as soon as it wakes.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    condition_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, limit, [this] { return open_; });
  }
  bool isOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
};

/// A counter that can be waited on.
class Count {
 public:
  void increment() {
    std::lock_guard lock(mutex_);
    ++value_;
    condition_.notify_all();
  }
  bool waitAtLeast(int target, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, limit, [&] { return value_ >= target; });
  }
  int get() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int value_ = 0;
};

/// Keeps every exception it is handed and lets the test wait for them.
class RecordingHandler : public ExceptionHandler {
 public:
  void handle(std::exception_ptr exception) override {
    std::lock_guard lock(mutex_);
    exceptions_.push_back(std::move(exception));
    condition_.notify_all();
  }
  bool waitForCount(size_t count, std::chrono::milliseconds limit = 10000ms) {
    std::unique_lock lock(mutex_);
    return condition_.wait_for(lock, limit, [&] { return exceptions_.size() >= count; });
  }
  size_t count() {
    std::lock_guard lock(mutex_);
    return exceptions_.size();
  }
  std::exception_ptr at(size_t index) {
    std::lock_guard lock(mutex_);
    return exceptions_.at(index);
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  std::vector<std::exception_ptr> exceptions_;
};

/// A runnable whose hooks the test supplies; it counts and records what its loop does.
class Worker : public Runnable {
 public:
  using Body = std::function<void(Worker&)>;

  Worker(std::string name, ExceptionHandler& handler, std::chrono::milliseconds joinTimeout = 10000ms)
      : Runnable(std::move(name), handler, joinTimeout) {}

  Body onStartBody;
  Body runBody;
  Body onExitBody;

  Count starts;
  Count steps;
  Count exits;
  std::atomic<pid_t> tid{0};
  std::atomic<pthread_t> loopThread{0};
  std::atomic<std::thread::id> loopThreadId{};

 protected:
  void onStart() override {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    loopThread = pthread_self();
    loopThreadId = std::this_thread::get_id();
    starts.increment();
    if (onStartBody) {
      onStartBody(*this);
    }
  }
  void run() override {
    steps.increment();
    if (runBody) {
      runBody(*this);
    }
  }
  void onExit() override {
    exits.increment();
    if (onExitBody) {
      onExitBody(*this);
    }
  }
};

/// Polls a condition that nothing signals; true when it held before the limit.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

/// A runnable whose steps return at once; it may ask for a priority level when it starts.
class IdleRunnable : public Runnable {
 public:
  IdleRunnable(std::string name, ExceptionHandler& handler, std::optional<int> priorityLevel = std::nullopt)
      : Runnable(std::move(name), handler, 10000ms), priorityLevel_(priorityLevel) {}

  Gate started;
  std::atomic<pthread_t> loopThread{0};
  std::atomic<int> policy{-1};
  std::atomic<long> steps{0};

 protected:
  void onStart() override {
    if (priorityLevel_) {
      setPriority(*priorityLevel_);
    }
    int currentPolicy = -1;
    sched_param parameters{};
    pthread_getschedparam(pthread_self(), &currentPolicy, &parameters);
    policy = currentPolicy;
    loopThread = pthread_self();
    started.open();
  }
  void run() override { steps.fetch_add(1); }

 private:
  std::optional<int> priorityLevel_;
};

/// The share of one core that `thread` used while the caller waited for `window`.
inline double cpuShare(pthread_t thread, std::chrono::milliseconds window) {
  clockid_t clock{};
  if (pthread_getcpuclockid(thread, &clock) != 0) {
    return -1.0;
  }
  const auto seconds = [](const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; };
  timespec cpuBegin{};
  timespec cpuEnd{};
  clock_gettime(clock, &cpuBegin);
  const auto wallBegin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);  // the behaviour over time is what is measured
  clock_gettime(clock, &cpuEnd);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallBegin;
  return (seconds(cpuEnd) - seconds(cpuBegin)) / wall.count();
}

using quvane::test::LogCapture;

/// Sets or removes an environment variable for the lifetime of the object.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    apply(value);
  }
  ~EnvironmentOverride() { apply(old_); }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quvane::threading::test
