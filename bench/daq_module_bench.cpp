// Samples per second through the data acquisition module, from a subscribed demodulator stream into
// continuous grids, against ApiSession::poll of the same stream in the same run. Both read from a
// replay sender that streams from memory faster than either client takes it, so that neither side
// waits for the server; each side gets a fresh client per round, so that no idle stream loads the
// other side's round.
// - module_samples_per_s: from execute until the module has finished its grids. It includes the
//   module's latency: rows are cut only at buffer switches, at least 0.1 s of wall time apart, once
//   a row lies behind the oldest buffer, so that a run of any size pays about a second.
// - module_steady_samples_per_s: the grids after the first, from the first grid's completion to the
//   last one's: the rate at which the module keeps up with a stream once it runs.
// The ratios divide each by poll_samples_per_s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "quvane/api_session/api_session.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "demod_sample_count.hpp"
#include "replay_sender.hpp"
#include "smoke_run.hpp"

namespace quvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct GridShape {
  int64_t rows;
  int64_t columns;
  int64_t count;
  uint64_t samples() const { return static_cast<uint64_t>(rows * columns * count); }
};

struct ModuleTimes {
  double total = 0;   // execute to finished
  double steady = 0;  // first grid complete to finished
};

/// The times of a module that runs `shape.count` continuous grids; checks that the grids hold
/// every cell.
ModuleTimes moduleRound(uint16_t port, const GridShape& shape) {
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
  api.moduleSubscribe(handle, signal);
  const auto start = Clock::now();
  api.moduleExecute(handle);
  // Progress counts whole grids in steps of 1 / count.
  const double firstGrid = 1.0 / static_cast<double>(shape.count);
  double firstGridDone = -1;
  while (!api.moduleFinished(handle)) {
    if (seconds(start) > 600) throw std::runtime_error("the acquisition did not finish");
    if (firstGridDone < 0 && api.moduleProgress(handle) >= firstGrid) firstGridDone = seconds(start);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ModuleTimes times;
  times.total = seconds(start);
  times.steady = times.total - (firstGridDone < 0 ? times.total : firstGridDone);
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
  return times;
}

/// Seconds that ApiSession::poll takes to bring `samples` samples of the same stream.
double pollRound(uint16_t port, uint64_t samples) {
  ApiSession api;
  api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
  api.subscribe(ReplaySender::samplePath(0));
  uint64_t got = 0;
  const auto start = Clock::now();
  while (got < samples) {
    CoreNodeTree tree = api.poll(0.01, 1000, 0);
    got += countDemodSamples(tree);
  }
  return seconds(start);
}

void BM_DaqModuleContinuousGrids(benchmark::State& state) {
  const GridShape shape = smokeRun() ? GridShape{2, 64, 2} : GridShape{64, state.range(0), 8};
  ReplaySender sender;
  double moduleSeconds = 0;
  double steadySeconds = 0;
  double pollSeconds = 0;
  for (auto _ : state) {
    const ModuleTimes times = moduleRound(sender.port(), shape);
    moduleSeconds += times.total;
    steadySeconds += times.steady;
    pollSeconds += pollRound(sender.port(), shape.samples());
  }
  const double rounds = static_cast<double>(state.iterations());
  const double done = rounds * static_cast<double>(shape.samples());
  const double poll = done / pollSeconds;
  const double steadySamples = static_cast<double>(shape.samples() / shape.count * (shape.count - 1));
  const double steady = rounds * steadySamples / steadySeconds;
  state.SetItemsProcessed(static_cast<int64_t>(done));
  state.counters["module_samples_per_s"] = done / moduleSeconds;
  state.counters["module_steady_samples_per_s"] = steady;
  state.counters["poll_samples_per_s"] = poll;
  state.counters["ratio_vs_poll"] = done / moduleSeconds / poll;
  state.counters["steady_ratio_vs_poll"] = steady / poll;
}
BENCHMARK(BM_DaqModuleContinuousGrids)
    ->Arg(256)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace quvane::bench
