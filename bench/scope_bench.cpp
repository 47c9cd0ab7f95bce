// Scope shots per second through the scope module's intake and processors (events decoded into
// blocks, assembled into shots, processed in the mode given and written into the history), against
// a bare copy of the same shots' samples out of the same events, both timed in the same iteration
// on the same events held in memory. The counter ratio_vs_copy is (module shots per second) /
// (copied shots per second): 1 would mean the module costs no more than copying the samples.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/module_scope/scope_intake.hpp"
#include "smoke_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// One type-36 event per shot: one block, two int16 channels in channel blocks.
std::vector<std::unique_ptr<QVEvent>> makeShots(size_t shots, uint32_t samples) {
  std::vector<std::unique_ptr<QVEvent>> events;
  for (size_t s = 0; s < shots; ++s) {
    auto event = std::make_unique<QVEvent>();
    quvane::clearEvent(*event);
    quvane::setEventPath(*event, "/dev2345/scopes/0/wave");
    event->valueType = QV_VALUE_TYPE_SCOPE_WAVE_EX;
    event->count = 1;
    QVScopeWaveExHeader header{};
    header.base.timestamp = 1000000 + s * 100000;
    header.base.triggerTimestamp = header.base.timestamp - samples * 4 + 2;
    header.base.dt = 4 / 60e6;
    header.base.channelEnable[0] = header.base.channelEnable[1] = 1;
    header.base.channelScaling[0] = header.base.channelScaling[1] = NAN;
    header.base.sequenceNumber = static_cast<uint32_t>(s);
    header.base.totalSamples = samples;
    header.base.blockMarker = 1;
    header.base.sampleCount = samples;
    header.totalSegments = 1;
    std::memcpy(event->data, &header, sizeof(header));
    auto* out = reinterpret_cast<int16_t*>(event->data + sizeof(header));
    for (uint32_t i = 0; i < 2 * samples; ++i) out[i] = static_cast<int16_t>(16000 * std::sin(0.01 * i + s));
    events.push_back(std::move(event));
  }
  return events;
}

// state.range(0): samples per channel; state.range(1): the module's mode (0, 1 or 3).
void BM_ScopeShots(benchmark::State& state) {
  const bool smoke = quvane::bench::smokeRun();
  const auto samples = static_cast<uint32_t>(smoke ? 256 : state.range(0));
  const size_t shotCount = smoke ? 4 : 32;
  const auto events = makeShots(shotCount, samples);

  quvane::ScopeModuleSettings settings;
  settings.mode = static_cast<int32_t>(state.range(1));
  settings.historylength = 2;
  quvane::StatusTimes statusTimes;
  auto history = std::make_shared<quvane::detail::ScopeHistory>(true);
  quvane::detail::NodeDataProcessor processor(history, &settings, &statusTimes, 6, quvane::TimeTracker::make(),
                                              1 / 60e6, std::make_shared<quvane::ChunkNameGenerator>());
  std::vector<int16_t> copy;
  double bare = 0;
  double ours = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& event : events) {
      const auto record = quvane::readScopeWaveExRecord(*event);
      copy.assign(reinterpret_cast<const int16_t*>(record.sampleBytes.data()),
                  reinterpret_cast<const int16_t*>(record.sampleBytes.data()) + 2 * samples);
      benchmark::DoNotOptimize(copy.data());
    }
    bare += secondsSince(start);
    start = Clock::now();
    for (const auto& event : events) {
      quvane::detail::QvEventHolder holder(*event);
      benchmark::DoNotOptimize(processor.process(holder));
    }
    ours += secondsSince(start);
  }
  const double shots = static_cast<double>(state.iterations() * shotCount);
  state.counters["shots_per_second"] = shots / ours;
  state.counters["copied_shots_per_second"] = shots / bare;
  state.counters["ratio_vs_copy"] = bare / ours;
}

BENCHMARK(BM_ScopeShots)->Args({4096, 0})->Args({4096, 1})->Args({4096, 3})->Args({65536, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
