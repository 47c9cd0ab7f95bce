#pragma once

// Runs a shell command and keeps what it prints, for checks made by another program.

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace quvane::test {

struct CommandOutput {
  int status = -1;
  std::string output;
};

/// The command's standard output and exit status (-1 when it could not be started).
inline CommandOutput commandOutput(const std::string& command) {
  CommandOutput result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    result.output.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quvane::test
