// Waveform generation of the Kadrel compiler against numpy computing the same formulas, both
// measured in the same run (numpy through /usr/bin/python3, timing only its own computation).
// Reports samples per second of each and the ratio of our time to numpy's; below 1 is faster.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane::kadrel;

uint32_t sampleCount() { return quvane::bench::smokeRun() ? 10000 : 4000000; }

struct Workload {
  const char* function;
  std::vector<Value> (*args)(uint32_t n);
  // Python lines that compute `out` from n and i = arange(n) as doubles.
  const char* numpy;
};

const Workload workloads[] = {
    {"sine", [](uint32_t n) { return std::vector<Value>{Value(n), Value(0.8), Value(0.3), Value(1000.0)}; },
     "W = (1000.0 + 1000.0) * np.pi\nout = np.sin(i * W / n + 0.3) * 0.8\n"},
    {"gauss", [](uint32_t n) { return std::vector<Value>{Value(n), Value(0.8), Value(n / 2.0), Value(n / 8.0)}; },
     "mu = n / 2.0\ns = n / 8.0\nD = s * s + s * s\nt = i - mu\nout = np.exp((-t) * t / D) * 0.8\n"},
    {"chirp", [](uint32_t n) { return std::vector<Value>{Value(n), Value(0.001), Value(0.2), Value(0.1)}; },
     "w0 = 0.001 * 2 * np.pi\nw1 = (((0.2 - 0.001) / n) * 2 * np.pi) * 0.5\n"
     "out = np.sin(i * i * w1 + (0.1 + i * w0))\nout = np.concatenate([out, np.zeros((-n) % 16)])\n"},
    {"blackman", [](uint32_t n) { return std::vector<Value>{Value(n), Value(0.16)}; },
     "M = n - 1.0\na0 = (1 - 0.16) * 0.5\na2 = 0.16 * 0.5\n"
     "out = (a0 - 0.5 * np.cos((i * 2 * np.pi) / M)) + a2 * np.cos((i * 4 * np.pi) / M)\n"},
    {"randomUniform", [](uint32_t n) { return std::vector<Value>{Value(n), Value(0.5)}; },
     "rng = np.random.Generator(np.random.MT19937(5489))\nout = rng.random(n) * (0.5 * 2) - 0.5\n"},
};

/// Seconds numpy takes for the same samples (best of three), or a negative value when python fails.
double numpySeconds(const Workload& work, uint32_t n) {
  const std::string script = std::string("import sys, time\nimport numpy as np\nn = ") + std::to_string(n) +
                             "\nbest = None\nfor _ in range(3):\n    t0__ = time.perf_counter()\n"
                             "    i = np.arange(n, dtype=np.float64)\n" +
                             [&] {
                               std::string body;
                               for (const char* p = work.numpy; *p;) {
                                 const char* end = p;
                                 while (*end && *end != '\n') ++end;
                                 body += "    " + std::string(p, end) + "\n";
                                 p = *end ? end + 1 : end;
                               }
                               return body;
                             }() +
                             "    took = time.perf_counter() - t0__\n    best = took if best is None else min(best, took)\n"
                             "assert out.size >= n\nprint(best)\n";
  char path[] = "/tmp/quvane-kadrel-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  const bool written = write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  close(fd);
  double seconds = -1;
  if (written) {
    const std::string command = std::string("/usr/bin/python3 ") + path;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
      if (pclose(pipe) != 0) seconds = -1;
    }
  }
  unlink(path);
  return seconds;
}

void BM_KadrelWaveform(benchmark::State& state) {
  const Workload& work = workloads[state.range(0)];
  state.SetLabel(work.function);
  const uint32_t n = sampleCount();
  const DeviceConstants constants = getDeviceConstants(8);
  const std::vector<Value> args = work.args(n);
  double ours = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh table each run: an equal call would otherwise reuse the first waveform.
    auto table = std::make_shared<Wavetable>(constants, 0, 0, "");
    WaveformGenerator generator(table, [](const std::string&) {});
    getRandomEngine().seed(5489);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto wave = generator.call(work.function, args);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(wave->signal.samples.data());
    ++runs;
  }
  const double numpy = numpySeconds(work, n);
  const double perRun = ours / static_cast<double>(runs);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["ours_samples_per_s"] = static_cast<double>(n) / perRun;
  if (numpy > 0) {
    state.counters["numpy_samples_per_s"] = static_cast<double>(n) / numpy;
    state.counters["ratio_ours_to_numpy"] = perRun / numpy;
  } else {
    state.SkipWithError("/usr/bin/python3 with numpy did not run");
  }
}
BENCHMARK(BM_KadrelWaveform)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
