// The Cap'n Proto stream sender (capnp_stream_sender.cpp) as a child process of a benchmark: its
// CPU and memory stay out of the benchmark's own figures, and neither side takes the other's CPU.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

extern char** environ;

namespace quvane::bench {

class CapnpSenderProcess {
 public:
  /// Starts the sender at `program` with `samplesPerValue` samples in each streamed value and waits
  /// for its port; std::runtime_error when it does not start or does not tell its port in time.
  explicit CapnpSenderProcess(const std::string& program, uint32_t samplesPerValue = 16384) {
    int input[2], output[2];
    if (::pipe(input) != 0 || ::pipe(output) != 0) throw std::runtime_error("Cannot make the sender's pipes.");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    std::string name = program, samples = std::to_string(samplesPerValue);
    std::vector<char*> argv{name.data(), samples.data(), nullptr};
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    if (failed != 0) {
      pid_ = -1;
      ::close(output[0]);
      throw std::runtime_error("Cannot start the stream sender " + program + ".");
    }
    port_ = readPort(output[0]);
    ::close(output[0]);
    if (port_ == 0) {
      ::close(input_);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error("The stream sender " + program + " did not tell its port.");
    }
  }

  ~CapnpSenderProcess() {
    endChild(pid_, input_);  // the sender ends when its input closes
  }

  CapnpSenderProcess(const CapnpSenderProcess&) = delete;
  CapnpSenderProcess& operator=(const CapnpSenderProcess&) = delete;

  uint16_t port() const noexcept { return port_; }

  /// CPU seconds the sender has used so far; 0 when they cannot be read.
  double cpuSeconds() const {
    clockid_t clock;
    timespec used{};
    if (clock_getcpuclockid(pid_, &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) + 1e-9 * static_cast<double>(used.tv_nsec);
  }

 private:
  /// The port of the first line, "listening on 127.0.0.1:<port>"; 0 when none comes within 30 s.
  static uint16_t readPort(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      line.append(buffer, static_cast<size_t>(got));
    }
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) return 0;
    return static_cast<uint16_t>(std::stoul(line.substr(prefix.size())));
  }

  pid_t pid_ = -1;
  int input_ = -1;
  uint16_t port_ = 0;
};

}  // namespace quvane::bench
