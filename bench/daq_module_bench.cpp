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
// - steady_*: from the step of the module's progress that completes its first grid to the last
//   step before the one that finishes it (the benchmark notes CPU time and the sender's count at
//   each step). The window leaves out the first grid's, which holds the first buffer period (a
//   second of the stream taken in before any row is cut) and most of the module's fresh memory,
//   and the last step's, whose switch cuts only the rows still missing. At memory speed a switch
//   cuts up to the rows of the history (8 grids) and the stream brings as many or more per
//   period, so the module counts 40 grids: with only 8, one or two switches completed all the
//   grids after the first and the window held none, one or two periods of the stream, so that
//   rounds differed eightfold. Rounds with fewer than three steps have no steady figure
//   (steady_rounds counts those that have).
// - steady_kept_fraction: the window's cells per sample the sender wrote meanwhile. Below 1 the
//   module dropped rows: those a switch found beyond its history, and the continuous events queued
//   beyond its backlog when a period brought more than twice the one before, as the memory-speed
//   stream's periods do. The window's rows were taken in up to a period before it, so a round may
//   show a little above 1. steady_cpu_ns_per_sample_taken_in and steady_intake_cpu_ratio_vs_poll
//   are the window's CPU per sample taken in.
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
#include <cmath>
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
/// nor count in its CPU time. Each byte sent down the pipe asks for the samples it has written so
/// far; the child ends when the pipe to it closes.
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
          const uint64_t sent = sender.samplesSent();
          (void)!::write(fromChild[1], &sent, sizeof sent);
        }
      }
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    keepAlive_ = toChild[1];
    answers_ = fromChild[0];
    if (::read(answers_, &port_, sizeof port_) != sizeof port_) {
      bench::endChild(pid_, keepAlive_);
      ::close(answers_);
      throw std::runtime_error("the replay sender did not start");
    }
  }
  ~ForkedSender() {
    bench::endChild(pid_, keepAlive_);
    ::close(answers_);
  }
  ForkedSender(const ForkedSender&) = delete;
  ForkedSender& operator=(const ForkedSender&) = delete;
  uint16_t port() const { return port_; }
  /// Samples written to the client sockets so far; those still in the sockets' buffers are a few
  /// megabytes at most.
  uint64_t samplesSent() const {
    const char ask = 1;
    uint64_t sent = 0;
    if (::write(keepAlive_, &ask, 1) != 1 || ::read(answers_, &sent, sizeof sent) != sizeof sent) {
      throw std::runtime_error("the replay sender does not answer");
    }
    return sent;
  }

 private:
  pid_t pid_ = -1;
  int keepAlive_ = -1;
  int answers_ = -1;
  uint16_t port_ = 0;
};

struct GridShape {
  int64_t rows;
  int64_t columns;
  int64_t count;
  int64_t history;         // grids the module keeps, and so the rows it cuts per buffer switch
  double refreshRate = 0;  // the module's "refreshrate" in Hz; 0 keeps a new module's
  uint64_t gridCells() const { return static_cast<uint64_t>(rows * columns); }
  uint64_t samples() const { return gridCells() * static_cast<uint64_t>(count); }
  uint64_t keptCells() const { return gridCells() * static_cast<uint64_t>(std::min(count, history)); }
};

struct Round {
  double total = 0;        // execute to finished, or the poll's seconds
  double cpu = 0;          // process CPU seconds
  // Module only, between the first and the last but one steps of its progress (see the top).
  double steady = 0;       // seconds
  double steadyCpu = 0;    // CPU seconds
  uint64_t steadyCells = 0;
  uint64_t steadyTakenIn = 0;  // samples the sender wrote meanwhile
  uint64_t steadySteps = 0;
};

void checkBound(const char* what) {
  if (secondsLeft() <= 0) {
    throw std::runtime_error(std::string(what) + " did not finish within the benchmark's bound (QUVANE_BENCH_BOUND_S)");
  }
}

/// Where the module's progress stood when the benchmark saw it change.
struct ProgressStep {
  double at = 0;
  double cpu = 0;
  uint64_t grids = 0;
  uint64_t sent = 0;
};

/// The steady window of a round from its progress steps; none with fewer than three steps.
void steadyWindow(const std::vector<ProgressStep>& steps, const GridShape& shape, Round& round) {
  if (steps.size() < 3) return;
  const ProgressStep& first = steps.front();
  const ProgressStep& last = steps[steps.size() - 2];
  round.steady = last.at - first.at;
  round.steadyCpu = last.cpu - first.cpu;
  round.steadyCells = (last.grids - first.grids) * shape.gridCells();
  round.steadyTakenIn = last.sent - first.sent;
  round.steadySteps = steps.size() - 2;
}

/// A module that runs `shape.count` continuous grids; checks that the grids hold every cell.
Round moduleRound(const ForkedSender& sender, const GridShape& shape) {
  ApiSession api;
  api.connect("127.0.0.1", sender.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule("dataAcquisitionModule");
  const std::string signal = ReplaySender::samplePath(0) + ".x";
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  api.setModuleParameter<int64_t>(handle, "type", 0);
  api.setModuleParameter<int64_t>(handle, "grid/cols", shape.columns);
  api.setModuleParameter<int64_t>(handle, "grid/rows", shape.rows);
  api.setModuleParameter<int64_t>(handle, "count", shape.count);
  api.setModuleParameter<int64_t>(handle, "historylength", shape.history);
  if (shape.refreshRate > 0) api.setModuleParameter<double>(handle, "refreshrate", shape.refreshRate);
  api.moduleSubscribe(handle, signal);
  // The CPU of all threads but this one, which only waits.
  const auto moduleCpu = [] { return processCpuSeconds() - threadCpuSeconds(); };
  const double cpu0 = moduleCpu();
  const auto start = Clock::now();
  api.moduleExecute(handle);
  std::vector<ProgressStep> steps;
  for (;;) {
    checkBound("the acquisition");
    const bool finished = api.moduleFinished(handle);
    // Progress counts whole grids in steps of 1 / count.
    const auto grids = static_cast<uint64_t>(std::lround(api.moduleProgress(handle) * static_cast<double>(shape.count)));
    if (grids > (steps.empty() ? 0 : steps.back().grids)) {
      steps.push_back({seconds(start), moduleCpu(), grids, sender.samplesSent()});
    }
    if (finished) break;
    // A millisecond keeps the figures' timing error far below their spread; the CPU time of these
    // wake-ups is left out of the module's figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Round round;
  round.total = seconds(start);
  round.cpu = moduleCpu() - cpu0;
  steadyWindow(steps, shape, round);
  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  const auto found = tree.find(signal);
  uint64_t cells = 0;
  if (found != tree.end()) {
    for (const auto& chunk : dynamic_cast<qvData<CoreDouble>&>(*found->second).chunkList()) {
      cells += chunk->samples.size();
    }
  }
  if (cells != shape.keptCells()) {
    throw std::runtime_error("the grids hold " + std::to_string(cells) + " cells, not " +
                             std::to_string(shape.keptCells()));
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
  if (smoke) shape = GridShape{2, 64, 2, 2, shape.refreshRate};
  const char* roundsText = std::getenv("QUVANE_BENCH_ROUNDS");
  const int rounds = smoke ? 1 : std::max(1, roundsText != nullptr ? std::atoi(roundsText) : defaultRounds);
  const double samples = static_cast<double>(shape.samples());
  std::vector<double> module, steady, poll, ratio, steadyRatio, moduleCpu, pollCpu, cpuRatio, steadyCpu, steadyCpuRatio,
      kept, intakeCpu, intakeCpuRatio, steps;
  try {
    ForkedSender sender(samplesPerFrame, samplesPerSecond);
    for (auto _ : state) {
      for (int r = 0; r < rounds; ++r) {
        Round m, p;
        if (r % 2 == 0) {
          m = moduleRound(sender, shape);
          p = pollRound(sender.port(), shape.samples());
        } else {
          p = pollRound(sender.port(), shape.samples());
          m = moduleRound(sender, shape);
        }
        const double mRate = samples / m.total;
        const double pRate = samples / p.total;
        const double mCpu = 1e9 * m.cpu / samples;
        const double pCpu = 1e9 * p.cpu / samples;
        const double cells = static_cast<double>(m.steadyCells);
        const double takenIn = static_cast<double>(m.steadyTakenIn);
        const bool hasSteady = m.steadyCells > 0 && m.steady > 0;
        if (r == 0) {
          state.counters["cold_ratio_vs_poll"] = mRate / pRate;
          state.counters["cold_module_samples_per_s"] = mRate;
          state.counters["cold_poll_samples_per_s"] = pRate;
          state.counters["cold_module_cpu_ns_per_sample"] = mCpu;
          state.counters["cold_poll_cpu_ns_per_sample"] = pCpu;
          state.counters["cold_cpu_ratio_vs_poll"] = mCpu / pCpu;
          if (hasSteady) {
            state.counters["cold_steady_cpu_ratio_vs_poll"] = 1e9 * m.steadyCpu / cells / pCpu;
            state.counters["cold_steady_ratio_vs_poll"] = cells / m.steady / pRate;
            if (takenIn > 0) state.counters["cold_steady_intake_cpu_ratio_vs_poll"] = 1e9 * m.steadyCpu / takenIn / pCpu;
          }
          if (rounds > 1) continue;
        }
        module.push_back(mRate);
        poll.push_back(pRate);
        ratio.push_back(mRate / pRate);
        if (hasSteady) {
          steady.push_back(cells / m.steady);
          steadyRatio.push_back(cells / m.steady / pRate);
          steadyCpu.push_back(1e9 * m.steadyCpu / cells);
          steadyCpuRatio.push_back(steadyCpu.back() / pCpu);
          steps.push_back(static_cast<double>(m.steadySteps));
          if (takenIn > 0) {
            kept.push_back(cells / takenIn);
            intakeCpu.push_back(1e9 * m.steadyCpu / takenIn);
            intakeCpuRatio.push_back(intakeCpu.back() / pCpu);
          }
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
  state.counters["steady_rounds"] = static_cast<double>(steadyCpu.size());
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
  report(state, "steady_steps", steps);
  report(state, "steady_kept_fraction", kept);
  report(state, "steady_cpu_ns_per_sample_taken_in", intakeCpu);
  report(state, "steady_intake_cpu_ratio_vs_poll", intakeCpuRatio);
}

void BM_DaqModuleContinuousGrids(benchmark::State& state) {
  runRounds(state, GridShape{64, state.range(0), 40, 8, static_cast<double>(state.range(1))}, 16384, 0, 7);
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
  runRounds(state, GridShape{64, 4096, 14, 14, static_cast<double>(state.range(0))}, 4096, kDeviceSamplesPerSecond, 5);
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
