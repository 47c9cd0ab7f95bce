// A benchmark that waits on a peer can hang; a bound of its own ends the program with a message
// instead of leaving it to a runner's timeout that says nothing about where it stood.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace quvane::bench {

class Bound {
 public:
  Bound(std::string what, std::chrono::seconds limit) : what_(std::move(what)), limit_(limit) {
    watch_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!done_.wait_for(lock, limit_, [this] { return finished_; })) {
        std::fprintf(stderr, "%s did not finish within its bound of %lld s (last step: %s); stopped.\n", what_.c_str(),
                     static_cast<long long>(limit_.count()), step_.c_str());
        std::fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~Bound() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    watch_.join();
  }
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  /// Names what the benchmark does now, for the message if the bound is reached.
  void step(std::string what) {
    std::lock_guard lock(mutex_);
    step_ = std::move(what);
  }

 private:
  std::string what_;
  std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::string step_ = "starting";
  std::thread watch_;
};

}  // namespace quvane::bench
