// Cost of turning a poll result into MATLAB values: 10^6 demodulator samples spread over 100 paths
// become one nested struct of Octave arrays (the result tree of "poll"), against the same bytes
// copied natively, timed in the same iteration: the baseline creates the same nine Octave arrays per
// path and fills each with one memcpy from a column that was laid out beforehand. The counter
// ratio_vs_native_copy is conversion time / native copy time; both include freeing the arrays.
// Freed memory stays with the process, and both run once before timing: otherwise whichever runs
// first in an iteration pays the first touch of pages the allocator had given back to the system,
// a cost of the machine (large on virtual machines) and not of either copy.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/matlab/mat_tree.hpp"
#include "quvane/matlab/mx_arrays.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "demod_poll_result.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPaths = 100;
constexpr size_t kSamplesPerPath = 10'000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The samples of one path as the nine columns of the MATLAB struct, in field order.
struct Columns {
  std::vector<std::vector<uint8_t>> fields;
};

constexpr mxClassID kFieldClasses[] = {mxUINT64_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS, mxDOUBLE_CLASS,
                                       mxDOUBLE_CLASS, mxUINT32_CLASS, mxUINT32_CLASS, mxDOUBLE_CLASS,
                                       mxDOUBLE_CLASS};

template <typename T, typename Get>
std::vector<uint8_t> column(const std::vector<quvane::CoreDemodSample>& samples, Get get) {
  std::vector<uint8_t> bytes(samples.size() * sizeof(T));
  for (size_t k = 0; k < samples.size(); ++k) {
    const T value = get(samples[k]);
    std::memcpy(bytes.data() + k * sizeof(T), &value, sizeof(T));
  }
  return bytes;
}

std::vector<Columns> columnsOf(const quvane::CoreNodeTree& tree) {
  using S = quvane::CoreDemodSample;
  std::vector<Columns> all;
  for (const auto& [path, node] : tree) {
    const auto& samples = static_cast<const quvane::qvData<S>&>(*node).lastChunk().samples;
    Columns c;
    c.fields.push_back(column<uint64_t>(samples, [](const S& s) { return s.timestamp; }));
    c.fields.push_back(column<double>(samples, [](const S& s) { return s.x; }));
    c.fields.push_back(column<double>(samples, [](const S& s) { return s.y; }));
    c.fields.push_back(column<double>(samples, [](const S& s) { return s.frequency; }));
    c.fields.push_back(column<double>(samples, [](const S& s) { return s.phase; }));
    c.fields.push_back(column<uint32_t>(samples, [](const S& s) { return s.bits; }));
    c.fields.push_back(column<uint32_t>(samples, [](const S& s) { return s.trigger; }));
    c.fields.push_back(column<double>(samples, [](const S& s) { return s.auxin0; }));
    c.fields.push_back(column<double>(samples, [](const S& s) { return s.auxin1; }));
    all.push_back(std::move(c));
  }
  return all;
}

std::vector<quvane::MxArrayPtr> nativeCopy(const std::vector<Columns>& columns) {
  std::vector<quvane::MxArrayPtr> copies;
  copies.reserve(kPaths * 9);
  for (const Columns& c : columns) {
    for (size_t f = 0; f < c.fields.size(); ++f) {
      copies.push_back(quvane::createNumeric(1, kSamplesPerPath, kFieldClasses[f]));
      std::memcpy(mxGetData(copies.back().get()), c.fields[f].data(), c.fields[f].size());
    }
  }
  return copies;
}

void BM_PollResultToMatlab(benchmark::State& state) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 28);
  const quvane::CoreNodeTree tree = quvane::bench::demodPollResult(kPaths, kSamplesPerPath);
  const std::vector<Columns> columns = columnsOf(tree);
  nativeCopy(columns);
  quvane::nodeMapToMatlab(tree);
  double convertSeconds = 0;
  double nativeSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      const std::vector<quvane::MxArrayPtr> copies = nativeCopy(columns);
      benchmark::DoNotOptimize(copies.data());
    }
    nativeSeconds += secondsSince(start);

    start = Clock::now();
    {
      quvane::MxArrayPtr result = quvane::nodeMapToMatlab(tree);
      benchmark::DoNotOptimize(result.get());
    }
    convertSeconds += secondsSince(start);
  }
  state.counters["convert_ms"] = 1e3 * convertSeconds / static_cast<double>(state.iterations());
  state.counters["native_copy_ms"] = 1e3 * nativeSeconds / static_cast<double>(state.iterations());
  state.counters["ratio_vs_native_copy"] = convertSeconds / nativeSeconds;
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(kPaths * kSamplesPerPath) * static_cast<double>(state.iterations()) /
                         convertSeconds);
}
BENCHMARK(BM_PollResultToMatlab)->Unit(benchmark::kMillisecond);

}  // namespace
