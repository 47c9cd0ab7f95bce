#pragma once

// Runs octave-cli with the fixture MEX module and this folder's check scripts on its path.

#include <cstdlib>
#include <string>

namespace quvane::test {

/// Exit status of octave-cli evaluating `call`.
inline int runOctaveCheck(const std::string& call) {
  std::string command;
  const std::string preload = QUVANE_SANITIZER_PRELOAD;
  if (!preload.empty()) {
    // A sanitized MEX module needs its runtimes loaded before the host starts.
    command = "LD_PRELOAD='" + preload + "' ASAN_OPTIONS=detect_leaks=0 ";
  }
  command += "'" QUVANE_OCTAVE_CLI "' --norc --no-history --no-window-system --eval \"addpath('" QUVANE_MAT_FIXTURE_MEX_DIR
             "'); addpath('" QUVANE_MAT_CHECK_DIR "'); " + call + "\"";
  return std::system(command.c_str());
}

}  // namespace quvane::test
