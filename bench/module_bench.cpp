// Parameter round trips to a module: a set followed by a get that sees it, through the API session
// to the test module's thread (which applies queued sets at the top of its run step), against the
// plain way to hand a value to another thread and wait until it has taken it (a mutex, a condition
// variable and a worker that waits on it), in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quvane/api_session/api_session.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "measure.hpp"
#include "smoke_run.hpp"
#include "test_module.hpp"

namespace quvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

using bench::seconds;

/// A worker thread that takes one value at a time; `roundTrip` returns once it has taken it.
class Mailbox {
 public:
  Mailbox() : worker_([this] { serve(); }) {}
  ~Mailbox() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    posted_.notify_one();
    worker_.join();
  }

  int64_t roundTrip(int64_t value) {
    std::unique_lock lock(mutex_);
    pending_ = value;
    full_ = true;
    posted_.notify_one();
    taken_.wait(lock, [this] { return !full_; });
    return applied_;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      posted_.wait(lock, [this] { return full_ || stop_; });
      if (stop_) return;
      applied_ = pending_;
      full_ = false;
      taken_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::condition_variable taken_;
  int64_t pending_ = 0;
  int64_t applied_ = 0;
  bool full_ = false;
  bool stop_ = false;
  std::thread worker_;
};

void BM_ModuleParameterRoundTrips(benchmark::State& state) {
  const int64_t trips = smokeRun() ? 10 : state.range(0);
  sim::DataServerSim server;
  server.start();
  test::TestModuleMaker maker;
  ApiSession api(maker);
  api.connect("127.0.0.1", server.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule(test::TestModule::kName);
  Mailbox mailbox;
  double moduleSeconds = 0;
  double plainSeconds = 0;
  int64_t seen = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int64_t i = 0; i < trips; ++i) {
      api.setModuleParameter(handle, "narrow", i);
      seen += api.moduleGetInt(handle, "narrow");
    }
    moduleSeconds += seconds(start);
    start = Clock::now();
    for (int64_t i = 0; i < trips; ++i) {
      seen += mailbox.roundTrip(i);
    }
    plainSeconds += seconds(start);
  }
  benchmark::DoNotOptimize(seen);
  const double done = static_cast<double>(state.iterations()) * static_cast<double>(trips);
  state.SetItemsProcessed(static_cast<int64_t>(done));
  state.counters["module_trips_per_s"] = done / moduleSeconds;
  state.counters["baseline_trips_per_s"] = done / plainSeconds;
  state.counters["ratio_vs_baseline"] = moduleSeconds / plainSeconds;
}
BENCHMARK(BM_ModuleParameterRoundTrips)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quvane::bench
