#pragma once

// The simulated data server (or another program) as a child process of a test.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace quvane::test {

/// A program running as a child, with its standard input and output as pipes; ended by closing its
/// input (SIGKILL by its pid when it does not end then).
class SimProcess {
 public:
  SimProcess(const std::string& program, std::vector<std::string> args) {
    int input[2];
    int output[2];
    EXPECT_EQ(::pipe(input), 0);
    EXPECT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdin_ = input[1];
    stdout_ = output[0];
  }

  ~SimProcess() {
    closeInput();
    if (pid_ > 0 && !waitForExit(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
  }

  /// The next line the program prints, or "" when none comes within the limit. A line that is
  /// still incomplete at the limit is kept for the next call.
  std::string firstLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      using std::chrono::milliseconds;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) return {};
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(std::min<milliseconds::rep>(left.count(), 50))) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(stdout_, buffer, sizeof buffer);
      if (got <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  /// Writes one line to the program's standard input.
  void writeLine(const std::string& line) {
    const std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t wrote = ::write(stdin_, text.data() + done, text.size() - done);
      ASSERT_GT(wrote, 0) << "the program's input is closed";
      done += static_cast<std::size_t>(wrote);
    }
  }

  /// The port of the "listening on" line; read it once.
  uint16_t port() {
    const std::string line = firstLine(std::chrono::seconds(5));
    const std::string prefix = "listening on 127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    return line.size() > prefix.size() ? static_cast<uint16_t>(std::stoul(line.substr(prefix.size()))) : 0;
  }

  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  void signal(int number) { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }
  /// Ends the program at once (SIGKILL by its pid) and reaps it.
  void killNow() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
  }

  /// Waits for the program to end; its exit status is kept.
  bool waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  int status() const { return status_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int status_ = 0;
  std::string pending_;
};

}  // namespace quvane::test
