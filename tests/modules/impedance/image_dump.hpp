#pragma once

// A calibration image decoded by read_calibration_image.py (a reader written with Python's struct
// module from the documented offsets alone, run by /usr/bin/python3; a missing interpreter fails
// the test): one line of values per field name.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/test/command_output.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::impedance::test {

// Lines of the reader by name; a name that repeats (per trace) keeps every line in order.
using Dump = std::multimap<std::string, std::vector<std::string>>;

inline Dump decode(const std::vector<uint8_t>& image) {
  quvane::test::TempDir dir;
  const std::string file = (dir.path() / "image.bin").string();
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                               static_cast<std::streamsize>(image.size()));
  const auto result = quvane::test::commandOutput("/usr/bin/python3 " + std::string(QUVANE_IMAGE_READER) + " " + file + " 2>&1");
  EXPECT_EQ(result.status, 0) << result.output;
  Dump dump;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::vector<std::string> values;
    for (std::string v; words >> v;) values.push_back(v);
    dump.emplace(name, values);
  }
  return dump;
}

inline std::vector<double> numbers(const std::vector<std::string>& words) {
  std::vector<double> values;
  for (const std::string& w : words) values.push_back(std::strtod(w.c_str(), nullptr));
  return values;
}

// The n-th line of a name as numbers.
inline std::vector<double> field(const Dump& dump, const std::string& name, size_t n = 0) {
  auto [first, last] = dump.equal_range(name);
  for (size_t i = 0; first != last; ++first, ++i) {
    if (i == n) return numbers(first->second);
  }
  ADD_FAILURE() << "no line " << n << " of " << name;
  return {};
}

}  // namespace quvane::impedance::test
