// `luac5.4 -p` on a file, run as a child process: the yardstick the Kadrel benchmarks compare
// with (the Lua compiler checking the same statements, process start included).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace quvane::bench {

// A file in /tmp that lives as long as the object; an empty path when it could not be made.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    std::string pattern = "/tmp/kadrel_bench_XXXXXX.lua";
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
      return;
    }
    ::close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempFile() { discard(); }
  void discard() {
    if (!path_.empty()) {
      std::remove(path_.c_str());
      path_.clear();
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string luacProgram() {
  const char* configured = std::getenv("QUVANE_LUAC");
  return configured != nullptr && *configured != '\0' ? configured : "luac5.4";
}

// Seconds for `luac -p file`; a negative result when it could not run or refused the file.
inline double runLuac(const std::string& file) {
  const std::string program = luacProgram();
  std::string option = "-p";
  std::string path = file;
  char* argv[] = {const_cast<char*>(program.c_str()), option.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return -1;
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quvane::bench
