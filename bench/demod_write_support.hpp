// Shared by the file-writer benchmarks: a demodulator node of n samples in one chunk, the same
// samples as numpy arrays in a Python snippet, and a Python run that reports its own seconds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "quvane/nodes/qv_data_scalar.hpp"

namespace quvane::bench {

inline std::shared_ptr<qvData<CoreDemodSample>> demodNode(uint64_t n) {
  auto node = std::make_shared<qvData<CoreDemodSample>>(true);
  node->growBy(1);
  auto& samples = node->lastChunk().samples;
  samples.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    CoreDemodSample s;
    s.timestamp = 1000 + 448 * i;
    s.x = 1e-3 * static_cast<double>(i % 1000) + 1e-7;
    s.y = -2e-5 * static_cast<double>(i % 777);
    s.frequency = 1234567.891234;
    s.phase = 0.001 * static_cast<double>(i % 6283);
    s.bits = static_cast<uint32_t>(i & 0xff);
    s.trigger = 0;
    s.auxin0 = 0.5;
    s.auxin1 = -0.25;
    samples.push_back(s);
  }
  return node;
}

/// Python lines that build the fields of `demodNode(n)` as numpy arrays: i, timestamp, x, y,
/// frequency, phase, dio, trigger, auxin0, auxin1.
inline std::string numpyDemodArrays(uint64_t n) {
  return "import numpy as np\n"
         "n = " + std::to_string(n) + "\n"
         "i = np.arange(n, dtype=np.uint64)\n"
         "timestamp = (1000 + 448 * i).astype(np.uint64)\n"
         "x = 1e-3 * (i % 1000) + 1e-7\n"
         "y = -2e-5 * (i % 777)\n"
         "frequency = np.full(n, 1234567.891234)\n"
         "phase = 0.001 * (i % 6283)\n"
         "dio = (i & 0xff).astype(np.uint64)\n"
         "trigger = np.zeros(n, dtype=np.uint64)\n"
         "auxin0 = np.full(n, 0.5)\n"
         "auxin1 = np.full(n, -0.25)\n";
}

/// Runs `script` with /usr/bin/python3 and `argument`; the script prints the seconds it timed.
/// A negative value when python fails.
inline double pythonSeconds(const std::string& script, const boost::filesystem::path& folder,
                            const std::string& argument) {
  const boost::filesystem::path scriptPath = folder / "bench.py";
  if (FILE* f = std::fopen(scriptPath.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  const std::string command = "/usr/bin/python3 '" + scriptPath.string() + "' '" + argument + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double seconds = -1;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  if (pclose(pipe) != 0) seconds = -1;
  return seconds;
}

}  // namespace quvane::bench
