#pragma once

// Runs one of the Python references of these tests (/usr/bin/python3): requests written to a file,
// answers read back line by line. A failing interpreter fails the calling test.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "quvane/test/temp_dir.hpp"

namespace quvane::test {

/// Shortest text that reads back as the same double.
inline std::string exactNumber(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

/// The lines the script writes for `input`.
inline std::vector<std::string> runPythonReference(const std::string& script, const std::string& input) {
  TempDir dir;
  const auto requests = dir.path() / "requests.txt";
  const auto answers = dir.path() / "answers.txt";
  std::ofstream(requests.string()) << input;
  const std::string command = "/usr/bin/python3 " + script + " " + requests.string() + " " + answers.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command << " (needs /usr/bin/python3 with numpy)";
  std::vector<std::string> lines;
  std::ifstream in(answers.string());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace quvane::test
