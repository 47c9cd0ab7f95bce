// Sweep points per second: the sweep module stepping an oscillator of the simulated lock-in over a
// grid (settling time 0, the demodulator's own short filter, one sample per point) against the plain way a user would do the same
// points through ApiSession in the same run: set the frequency, then poll until a demodulator sample
// at that frequency arrives.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"
#include "measure.hpp"
#include "smoke_run.hpp"

namespace quvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

using bench::seconds;

constexpr const char* kSample = "/dev2345/demods/0/sample";

/// Sets each frequency and polls until a sample shows it.
void setThenPoll(ApiSession& api, const std::vector<double>& grid, QVEvent& event) {
  for (const double f : grid) {
    api.setDouble("/dev2345/oscs/0/freq", f);
    for (bool seen = false; !seen;) {
      api.pollDataEx(event, 500);
      for (uint32_t i = 0; i < event.count && event.valueType == QV_VALUE_TYPE_DEMOD_SAMPLE; ++i) {
        seen = seen || std::fabs(readEventRecord<QVDemodSample>(event, i).frequency - f) < 1e-6;
      }
    }
  }
}

void BM_SweepPoints(benchmark::State& state) {
  const int64_t points = smokeRun() ? 5 : state.range(0);
  sim::SimOptions options;
  options.devices = std::set<std::string>{"dev2345"};
  options.streamInterval = std::chrono::milliseconds(1);
  sim::DataServerSim server(options);
  server.start();
  ApiSession api;
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  api.setDouble("/dev2345/demods/0/rate", static_cast<double>(state.range(1)));
  // A filter that settles within a sample: the sweep waits for no more than the loop does.
  api.setDouble("/dev2345/demods/0/timeconstant", 1e-5);
  const uint64_t sweeper = api.createModule("sweep");
  api.setModuleParameter(sweeper, "device", std::string("dev2345"));
  api.setModuleParameter(sweeper, "start", 1e4);
  api.setModuleParameter(sweeper, "stop", 2e4);
  api.setModuleParameter(sweeper, "samplecount", points);
  api.setModuleParameter(sweeper, "settling/time", 0.0);
  api.setModuleParameter(sweeper, "bandwidthcontrol", int64_t{0});
  api.setModuleParameter(sweeper, "averaging/time", 0.0);
  api.setModuleParameter(sweeper, "averaging/tc", 0.0);
  api.moduleSubscribe(sweeper, kSample);
  std::vector<double> grid;
  for (int64_t i = 0; i < points; ++i) grid.push_back(1e4 + 1e4 * static_cast<double>(i) / (points - 1) + 0.5);
  auto event = std::make_unique<QVEvent>();
  double sweepSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    api.subscribe(kSample);
    auto start = Clock::now();
    setThenPoll(api, grid, *event);
    plainSeconds += seconds(start);
    api.unsubscribe(kSample);
    start = Clock::now();
    api.moduleExecute(sweeper);
    while (!api.moduleFinished(sweeper)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    sweepSeconds += seconds(start);
  }
  api.moduleClear(sweeper);
  const double done = static_cast<double>(state.iterations()) * static_cast<double>(points);
  state.SetItemsProcessed(static_cast<int64_t>(done));
  state.counters["sweep_points_per_s"] = done / sweepSeconds;
  state.counters["baseline_points_per_s"] = done / plainSeconds;
  state.counters["ratio_vs_baseline"] = plainSeconds / sweepSeconds;
}
// The sweep counts a point from the first sample after the filter has settled past the one that
// shows the new frequency; the plain loop takes that first sample. At 2 kSa/s the settled sample
// mostly comes with the next 1 ms stream batch, so that run measures the sample spacing as much as
// the module; at 20 kSa/s both find their sample in the same batch.
BENCHMARK(BM_SweepPoints)->Args({200, 2000})->Args({200, 20000})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quvane::bench
