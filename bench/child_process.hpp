// A benchmark's helper process watches a pipe and ends when the benchmark closes it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quvane::bench {

/// Closes the pipe that `pid` watches and waits for it to end; one still running after 10 s is
/// killed, so that no benchmark leaves its helper behind.
inline void endChild(pid_t pid, int keepAlive) noexcept {
  ::close(keepAlive);
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quvane::bench
