// The clocks and memory figures the benchmarks read, one home for each.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <string>

#include "smoke_run.hpp"

namespace quvane::bench {

/// Seconds scaled down for the smoke run.
inline double span(double seconds) { return smokeRun() ? std::min(seconds, 0.01) : seconds; }

/// A benchmark's bound: generous, as the smoke run goes through the sanitizers on a loaded machine.
inline std::chrono::seconds bound(int seconds) { return std::chrono::seconds(smokeRun() ? 600 : seconds); }

inline double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double cpuSeconds(clockid_t clock) {
  timespec used{};
  clock_gettime(clock, &used);
  return static_cast<double>(used.tv_sec) + 1e-9 * static_cast<double>(used.tv_nsec);
}

inline double processCpuSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double threadCpuSeconds() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

/// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
inline double statusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key + ":") {
      double kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

/// Starts a new peak of resident memory at the current size.
inline void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// Samples taken in a time, with the CPU seconds they cost.
struct Rate {
  uint64_t samples = 0;
  double seconds = 0;
  double cpu = 0;
  double perSecond() const { return seconds > 0 ? static_cast<double>(samples) / seconds : 0; }
  double cpuNsPerSample() const { return samples > 0 ? cpu * 1e9 / static_cast<double>(samples) : 0; }
  void add(const Rate& r) {
    samples += r.samples;
    seconds += r.seconds;
    cpu += r.cpu;
  }
};

}  // namespace quvane::bench
