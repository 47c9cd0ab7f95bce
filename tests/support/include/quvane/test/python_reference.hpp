#pragma once

// Reference values computed by a Python script (numpy) from the same input as the code under test:
// the input goes to a file, /usr/bin/python3 runs the script on it, and the output file comes back.
// A missing interpreter or module fails the test instead of skipping it.

#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/test/temp_dir.hpp"

namespace quvane::test {

/// The text the script writes to OUTPUT when run as `/usr/bin/python3 script INPUT OUTPUT`.
inline std::string runPythonReference(const std::string& script, const std::string& input) {
  TempDir dir;
  const auto inputFile = dir.path() / "input.txt";
  const auto outputFile = dir.path() / "output.txt";
  std::ofstream(inputFile.string()) << input;
  const std::string command = "/usr/bin/python3 " + script + " " + inputFile.string() + " " + outputFile.string();
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command << " (needs /usr/bin/python3 with numpy)";
  return readFile(outputFile);
}

/// The lines the script writes, for scripts that answer one request per line.
inline std::vector<std::string> runPythonReferenceLines(const std::string& script, const std::string& input) {
  std::vector<std::string> lines;
  std::istringstream in(runPythonReference(script, input));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

/// Shortest text that reads back as the same double, for the input of a script.
inline std::string exactNumber(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

/// Records of a word and a count, each followed by count lines "re im".
inline std::vector<std::vector<std::complex<double>>> parseBinRecords(const std::string& text) {
  std::vector<std::vector<std::complex<double>>> records;
  std::istringstream in(text);
  std::string word;
  size_t count = 0;
  while (in >> word >> count) {
    std::vector<std::complex<double>> bins(count);
    for (auto& b : bins) {
      double re = 0;
      double im = 0;
      in >> re >> im;
      b = {re, im};
    }
    records.push_back(std::move(bins));
  }
  return records;
}

}  // namespace quvane::test
