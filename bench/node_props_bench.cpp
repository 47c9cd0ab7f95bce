// Cost of a node-properties lookup of one path: the first one, which matches the path against the
// rules, and a cached one, each reported against a std::unordered_map lookup of the same path
// measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_props_context.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "quvane/node_props/standard_node_props.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPath = "/dev8/demods/3/rate";

std::shared_ptr<quvane::GenericNodePropsContext> deviceContext() {
  // A file name that is not in the working directory: the compiled-in document is read.
  return std::make_shared<quvane::GenericNodePropsContext>("no_such_dir/node_props.xml",
                                                           quvane::deviceNodePropsDocument());
}

// Nanoseconds of one unordered_map lookup of the path, best of five rounds.
double baselineNanoseconds() {
  static const double ns = [] {
    std::unordered_map<std::string, std::string> map;
    for (int i = 0; i < 1000; ++i) {
      map.emplace("/dev8/demods/" + std::to_string(i) + "/rate", "rate");
    }
    constexpr int kIterations = 1 << 20;
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
      const auto start = Clock::now();
      for (int i = 0; i < kIterations; ++i) {
        const auto it = map.find(kPath);
        benchmark::DoNotOptimize(it);
      }
      const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
      best = std::min(best, elapsed.count() / kIterations);
    }
    return std::max(best, 1e-3);
  }();
  return ns;
}

void report(benchmark::State& state, double nanoseconds) {
  const double baseline = baselineNanoseconds();
  state.counters["ns_per_lookup"] = nanoseconds;
  state.counters["baseline_unordered_map_ns"] = baseline;
  state.counters["ratio_vs_baseline"] = nanoseconds / baseline;
}

void BM_UnorderedMapBaseline(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  for (int i = 0; i < 1000; ++i) {
    map.emplace("/dev8/demods/" + std::to_string(i) + "/rate", "rate");
  }
  int64_t n = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(kPath));
    ++n;
  }
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  report(state, elapsed.count() / static_cast<double>(std::max<int64_t>(n, 1)));
}
BENCHMARK(BM_UnorderedMapBaseline);

// The first lookup of a path: a fresh object per iteration (made outside the timing) matches the
// path against the rules and makes its item.
void BM_FirstLookup(benchmark::State& state) {
  const auto context = deviceContext();
  const quvane::NodeProps loaded(context);
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto props = std::make_unique<quvane::NodeProps>(loaded);  // shares the rules, caches nothing new
    const std::string path = "/dev8/demods/" + std::to_string(n % 1000) + "/rate";
    state.ResumeTiming();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(props->getItemValue(path, "unit"));
    total += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    ++n;
    state.PauseTiming();
    props.reset();
    state.ResumeTiming();
  }
  report(state, total / static_cast<double>(std::max<int64_t>(n, 1)));
}
BENCHMARK(BM_FirstLookup);

// A lookup of a path that is already cached.
void BM_CachedLookup(benchmark::State& state) {
  const quvane::NodeProps props(deviceContext());
  props.getItemValue(kPath, "unit");
  int64_t n = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(props.getItemValue(kPath, "unit"));
    ++n;
  }
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  report(state, elapsed.count() / static_cast<double>(std::max<int64_t>(n, 1)));
}
BENCHMARK(BM_CachedLookup);

// The cached item itself, without the copy of the value text.
void BM_CachedGetItem(benchmark::State& state) {
  const quvane::NodeProps props(deviceContext());
  props.getItem(kPath);
  int64_t n = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(&props.getItem(kPath));
    ++n;
  }
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  report(state, elapsed.count() / static_cast<double>(std::max<int64_t>(n, 1)));
}
BENCHMARK(BM_CachedGetItem);

}  // namespace
