// Cost of the node containers' bulk paths, each against a plain memcpy of the same bytes timed in the
// same iteration: appending 10^7 demodulator-sized (64-byte) records from full events, and putting
// 10^6 samples onto a grid of 10^4 columns. The counter ratio_vs_memcpy is container time / memcpy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/sample_records.hpp"

namespace {

// A demodulator-sized record of this benchmark's own, so that its container cannot clash with the
// system's demodulator container.
struct BenchRecord {
  quvane::CoreDemodSample sample;
};
static_assert(sizeof(BenchRecord) == 64);

}  // namespace

namespace quvane {

template <>
struct SampleTraits<BenchRecord> {
  static uint64_t timestamp(const BenchRecord& r) { return r.sample.timestamp; }
  static void setTimestamp(BenchRecord& r, uint64_t t) { r.sample.timestamp = t; }
  static BenchRecord defaultSample() { return {}; }
  static void decodeEvent(const QVEvent& event, std::vector<BenchRecord>& out) {
    const size_t count = checkedRecordCount(event, sizeof(QVDemodSample));
    reserveForAppend(out, count);
    for (size_t i = 0; i < count; ++i) {
      QVDemodSample record;
      std::memcpy(&record, event.data + i * sizeof(record), sizeof(record));
      out.push_back(BenchRecord{CoreDemodSample(record)});
    }
  }
  static BenchRecord interpolate(const BenchRecord& previous, const BenchRecord&, uint64_t, int) { return previous; }
  static void addToMean(BenchRecord&, const BenchRecord&, uint64_t) {}
  static BenchRecord meanSample(const BenchRecord& mean, uint64_t) { return mean; }
  static void storeCell(BenchRecord& cell, const BenchRecord& value, uint32_t, bool) { cell = value; }
};

}  // namespace quvane

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr size_t kRecords = 10'000'000;
constexpr size_t kRecordsPerEvent = QV_EVENT_DATA_SIZE / sizeof(QVDemodSample);

void BM_AppendDemodSizedRecords(benchmark::State& state) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  std::strcpy(event->path, "/dev1/demods/0/sample");
  for (size_t i = 0; i < kRecordsPerEvent; ++i) {
    QVDemodSample record{i * 8, 1.0, 2.0, 3.0, 4.0, 5, 6, 7.0, 8.0};
    std::memcpy(event->data + i * sizeof(record), &record, sizeof(record));
  }
  double appendSeconds = 0;
  double memcpySeconds = 0;
  for (auto _ : state) {
    // The baseline copies into fresh memory, as the container must: first touches of new pages are a
    // large part of the cost of both.
    auto start = Clock::now();
    std::unique_ptr<uint8_t[]> copy(new uint8_t[kRecords * sizeof(QVDemodSample)]);
    for (size_t done = 0; done < kRecords; done += kRecordsPerEvent) {
      const size_t n = std::min(kRecordsPerEvent, kRecords - done);
      std::memcpy(copy.get() + done * sizeof(QVDemodSample), event->data, n * sizeof(QVDemodSample));
    }
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
    memcpySeconds += secondsSince(start);
    copy.reset();

    quvane::qvData<BenchRecord> node(true);
    node.resize(1);
    start = Clock::now();
    for (size_t done = 0; done < kRecords; done += kRecordsPerEvent) {
      event->count = static_cast<uint32_t>(std::min(kRecordsPerEvent, kRecords - done));
      node.appendData(*event);
    }
    const double seconds = secondsSince(start);
    appendSeconds += seconds;
    state.SetIterationTime(seconds);
    if (node.lastChunk().samples.size() != kRecords) {
      state.SkipWithError("records went missing");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecords * sizeof(QVDemodSample)));
  state.counters["memcpy_seconds"] = memcpySeconds / static_cast<double>(state.iterations());
  state.counters["ratio_vs_memcpy"] = appendSeconds / memcpySeconds;
}
BENCHMARK(BM_AppendDemodSizedRecords)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr size_t kSamples = 1'000'000;
constexpr size_t kColumns = 10'000;

void BM_ResampleOntoGrid(benchmark::State& state) {
  // Samples every 10 ticks with a little jitter, 100 per column: every column averages a window.
  quvane::qvData<quvane::CoreDouble> source(true);
  source.resize(1);
  auto& samples = source.lastChunk().samples;
  samples.reserve(kSamples);
  for (size_t i = 0; i < kSamples; ++i) {
    samples.emplace_back(1'000'000 + i * 10 + (i * 7) % 3, std::sin(static_cast<double>(i) * 1e-3));
  }
  source.setLastTimestamp(samples.back().timestamp);
  const uint64_t start = 1'000'000;
  const uint64_t delta = kSamples * 10 / kColumns;
  std::vector<quvane::CoreDouble> copy(kSamples);
  double resampleSeconds = 0;
  double memcpySeconds = 0;
  for (auto _ : state) {
    auto begin = Clock::now();
    std::memcpy(copy.data(), samples.data(), kSamples * sizeof(quvane::CoreDouble));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    memcpySeconds += secondsSince(begin);

    quvane::qvData<quvane::CoreDouble> grid(true);
    quvane::ResampleGrid cells;
    begin = Clock::now();
    grid.makeDataChunkResampled(&source, cells, start, delta, 0, kColumns, quvane::kGridModeLinear, 0, true, 0, 1, 0);
    const double seconds = secondsSince(begin);
    resampleSeconds += seconds;
    state.SetIterationTime(seconds);
    if (cells.maxCellCount != 1) {
      state.SkipWithError("grid not written");
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
  state.counters["memcpy_seconds"] = memcpySeconds / static_cast<double>(state.iterations());
  state.counters["ratio_vs_memcpy"] = resampleSeconds / memcpySeconds;
}
BENCHMARK(BM_ResampleOntoGrid)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
