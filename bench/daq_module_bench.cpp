// Samples per second through the data acquisition module, from a subscribed demodulator stream into
// continuous grids, against ApiSession::poll of the same number of samples of the same stream.
// - The replay sender streams from memory in a child process, so that the CPU figures hold only the
//   client's work: BM_DaqModuleContinuousGrids as fast as the socket takes the frames, so that
//   neither side waits for the server; BM_DaqModuleDeviceRate at the fastest demodulator rate of the
//   simulated devices, as a user's module takes a device's stream.
// - Module and poll alternate within each round (the order swaps every round), each with a fresh
//   client. The first round of a size is the cold figure; the later rounds give the warm median
//   with its spread (min and max).
// - module_*: from execute until the module has finished its grids. This includes the module's
//   latency: rows are cut at buffer switches once they lie behind the oldest buffer.
// - steady_*: the grids after the first, from the first grid's completion to the last one's. Their
//   CPU figure leaves out the first grid's, which holds the first buffer period (a second of the
//   stream taken in before any row is cut) and most of the module's fresh memory.
// - cpu_ns_per_sample: the process's CPU time (all threads but the sender's) per grid cell or
//   polled sample. The module's figure also leaves out the benchmark's thread that waits for it to
//   finish: on a virtual machine, its wake-ups every millisecond cost a quarter as much again as
//   the module's own work. The module takes in the whole stream until it finishes, so its figure
//   also holds the samples that arrive during its latency and never become cells; at memory speed
//   it also holds every row it drops because a period brought more rows than its history keeps.
// The whole program has a bound of its own (QUVANE_BENCH_BOUND_S, 300 s by default): a round that
// would pass it fails the benchmark with a message instead of hanging. QUVANE_BENCH_ROUNDS sets the
// rounds per size (7 by default at memory speed, 5 at the device rate).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "child_process.hpp"
#include "demod_sample_count.hpp"
#include "measure.hpp"
#include "replay_sender.hpp"
#include "smoke_run.hpp"

namespace quvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

using bench::seconds;

/// The bound of the whole program, from its start.
Clock::time_point deadline() {
  static const Clock::time_point at = [] {
    const char* text = std::getenv("QUVANE_BENCH_BOUND_S");
    const double bound = text != nullptr ? std::atof(text) : 300.0;
    return Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(bound * 1e3));
  }();
  return at;
}

double secondsLeft() { return std::chrono::duration<double>(deadline() - Clock::now()).count(); }

/// A replay sender in a child process: its threads neither share the client's cores' accounting
/// nor count in its CPU time. The child ends when the pipe to it closes.
class ForkedSender {
 public:
  ForkedSender(uint32_t samplesPerFrame, double samplesPerSecond) {
    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("cannot open a pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot start the replay sender");
    if (pid_ == 0) {
      ::close(toChild[1]);
      ::close(fromChild[0]);
      {
        ReplaySender sender(samplesPerFrame, 32, samplesPerSecond);
        const uint16_t port = sender.port();
        (void)!::write(fromChild[1], &port, sizeof port);
        char byte = 0;
        while (::read(toChild[0], &byte, 1) > 0) {
        }
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    keepAlive_ = toChild[1];
    if (::read(fromChild[0], &port_, sizeof port_) != sizeof port_) {
      ::close(fromChild[0]);
      throw std::runtime_error("the replay sender did not start");
    }
    ::close(fromChild[0]);
  }
  ~ForkedSender() { bench::endChild(pid_, keepAlive_); }
  ForkedSender(const ForkedSender&) = delete;
  ForkedSender& operator=(const ForkedSender&) = delete;
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int keepAlive_ = -1;
  uint16_t port_ = 0;
};

struct GridShape {
  int64_t rows;
  int64_t columns;
  int64_t count;
  double refreshRate = 0;  // the module's "refreshrate" in Hz; 0 keeps a new module's
  uint64_t samples() const { return static_cast<uint64_t>(rows * columns * count); }
};

struct Round {
  double total = 0;      // execute to finished, or the poll's seconds
  double steady = 0;     // first grid complete to finished (module only)
  double cpu = 0;        // process CPU seconds
  double steadyCpu = 0;  // of them, from the first grid's completion on (module only)
};

void checkBound(const char* what) {
  if (secondsLeft() <= 0) {
    throw std::runtime_error(std::string(what) + " did not finish within the benchmark's bound (QUVANE_BENCH_BOUND_S)");
  }
}

/// A module that runs `shape.count` continuous grids; checks that the grids hold every cell.
Round moduleRound(uint16_t port, const GridShape& shape) {
  ApiSession api;
  api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule("dataAcquisitionModule");
  const std::string signal = ReplaySender::samplePath(0) + ".x";
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  api.setModuleParameter<int64_t>(handle, "type", 0);
  api.setModuleParameter<int64_t>(handle, "grid/cols", shape.columns);
  api.setModuleParameter<int64_t>(handle, "grid/rows", shape.rows);
  api.setModuleParameter<int64_t>(handle, "count", shape.count);
  api.setModuleParameter<int64_t>(handle, "historylength", shape.count);
  if (shape.refreshRate > 0) api.setModuleParameter<double>(handle, "refreshrate", shape.refreshRate);
  api.moduleSubscribe(handle, signal);
  // The CPU of all threads but this one, which only waits.
  const auto moduleCpu = [] { return processCpuSeconds() - threadCpuSeconds(); };
  const double cpu0 = moduleCpu();
  const auto start = Clock::now();
  api.moduleExecute(handle);
  // Progress counts whole grids in steps of 1 / count.
  const double firstGrid = 1.0 / static_cast<double>(shape.count);
  double firstGridDone = -1;
  double firstGridCpu = 0;
  while (!api.moduleFinished(handle)) {
    checkBound("the acquisition");
    if (firstGridDone < 0 && api.moduleProgress(handle) >= firstGrid) {
      firstGridDone = seconds(start);
      firstGridCpu = moduleCpu();
    }
    // A millisecond keeps the figures' timing error far below their spread; the CPU time of these
    // wake-ups is left out of the module's figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Round round;
  round.total = seconds(start);
  const double cpu1 = moduleCpu();
  round.cpu = cpu1 - cpu0;
  round.steady = round.total - (firstGridDone < 0 ? round.total : firstGridDone);
  round.steadyCpu = firstGridDone < 0 ? 0 : cpu1 - firstGridCpu;
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  const auto found = tree.find(signal);
  uint64_t cells = 0;
  if (found != tree.end()) {
    for (const auto& chunk : dynamic_cast<qvData<CoreDouble>&>(*found->second).chunkList()) {
      cells += chunk->samples.size();
    }
  }
  if (cells != shape.samples()) {
    throw std::runtime_error("the grids hold " + std::to_string(cells) + " cells, not " +
                             std::to_string(shape.samples()));
  }
  api.moduleClear(handle);
  return round;
}

/// ApiSession::poll bringing `samples` samples of the same stream.
Round pollRound(uint16_t port, uint64_t samples) {
  ApiSession api;
  api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
  api.subscribe(ReplaySender::samplePath(0));
  uint64_t got = 0;
  const double cpu0 = processCpuSeconds();
  const auto start = Clock::now();
  while (got < samples) {
    checkBound("the poll");
    CoreNodeTree tree = api.poll(0.01, 1000, 0);
    got += countDemodSamples(tree);
  }
  Round round;
  round.total = seconds(start);
  round.cpu = processCpuSeconds() - cpu0;
  return round;
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

Spread spreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
  return {median, values.front(), values.back()};
}

void report(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  const Spread s = spreadOf(values);
  state.counters[name] = s.median;
  state.counters[name + "_min"] = s.min;
  state.counters[name + "_max"] = s.max;
}

void runRounds(benchmark::State& state, GridShape shape, uint32_t samplesPerFrame, double samplesPerSecond,
               int defaultRounds) {
  const bool smoke = smokeRun();
  if (smoke) shape = GridShape{2, 64, 2, shape.refreshRate};
  const char* roundsText = std::getenv("QUVANE_BENCH_ROUNDS");
  const int rounds = smoke ? 1 : std::max(1, roundsText != nullptr ? std::atoi(roundsText) : defaultRounds);
  const double samples = static_cast<double>(shape.samples());
  const double steadySamples = static_cast<double>(shape.samples() / shape.count * (shape.count - 1));
  std::vector<double> module, steady, poll, ratio, steadyRatio, moduleCpu, pollCpu, cpuRatio, steadyCpu, steadyCpuRatio;
  try {
    ForkedSender sender(samplesPerFrame, samplesPerSecond);
    for (auto _ : state) {
      for (int r = 0; r < rounds; ++r) {
        Round m, p;
        if (r % 2 == 0) {
          m = moduleRound(sender.port(), shape);
          p = pollRound(sender.port(), shape.samples());
        } else {
          p = pollRound(sender.port(), shape.samples());
          m = moduleRound(sender.port(), shape);
        }
        const double mRate = samples / m.total;
        const double pRate = samples / p.total;
        const double mCpu = 1e9 * m.cpu / samples;
        const double pCpu = 1e9 * p.cpu / samples;
        if (r == 0) {
          state.counters["cold_ratio_vs_poll"] = mRate / pRate;
          state.counters["cold_module_samples_per_s"] = mRate;
          state.counters["cold_poll_samples_per_s"] = pRate;
          state.counters["cold_module_cpu_ns_per_sample"] = mCpu;
          state.counters["cold_poll_cpu_ns_per_sample"] = pCpu;
          if (rounds > 1) continue;
        }
        module.push_back(mRate);
        poll.push_back(pRate);
        ratio.push_back(mRate / pRate);
        if (m.steady > 0) {
          steady.push_back(steadySamples / m.steady);
          steadyRatio.push_back(steadySamples / m.steady / pRate);
          steadyCpu.push_back(1e9 * m.steadyCpu / steadySamples);
          steadyCpuRatio.push_back(steadyCpu.back() / pCpu);
        }
        moduleCpu.push_back(mCpu);
        pollCpu.push_back(pCpu);
        cpuRatio.push_back(mCpu / pCpu);
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("daq_module_bench: ") + e.what()).c_str());
    return;
  }
  state.SetItemsProcessed(static_cast<int64_t>(samples * static_cast<double>(rounds)));
  report(state, "ratio_vs_poll", ratio);
  report(state, "steady_ratio_vs_poll", steadyRatio);
  report(state, "module_samples_per_s", module);
  report(state, "module_steady_samples_per_s", steady);
  report(state, "poll_samples_per_s", poll);
  report(state, "module_cpu_ns_per_sample", moduleCpu);
  report(state, "poll_cpu_ns_per_sample", pollCpu);
  report(state, "cpu_ratio_vs_poll", cpuRatio);
  report(state, "steady_module_cpu_ns_per_sample", steadyCpu);
  report(state, "steady_cpu_ratio_vs_poll", steadyCpuRatio);
}

void BM_DaqModuleContinuousGrids(benchmark::State& state) {
  runRounds(state, GridShape{64, state.range(0), 8, static_cast<double>(state.range(1))}, 16384, 0, 7);
}
// A new module's refresh rate, and the highest, whose short buffer periods cut rows sooner.
BENCHMARK(BM_DaqModuleContinuousGrids)
    ->ArgNames({"cols", "refreshrate"})
    ->Args({256, 0})
    ->Args({4096, 0})
    ->Args({4096, 200})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// About two seconds of the stream per side and round. The module's total holds its latency: at a
// new module's refresh rate its first buffer period lasts a second from execute (later ones a
// fifth once the run step sets the size); at 200 Hz each lasts 0.1 s. A row is cut at a switch once
// it lies behind the switch before. steady_* leaves the latency out.
void BM_DaqModuleDeviceRate(benchmark::State& state) {
  runRounds(state, GridShape{64, 4096, 14, static_cast<double>(state.range(0))}, 4096, kDeviceSamplesPerSecond, 5);
}
BENCHMARK(BM_DaqModuleDeviceRate)
    ->ArgName("refreshrate")
    ->Arg(0)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace quvane::bench
