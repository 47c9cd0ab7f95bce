// Cost of turning a poll result into MATLAB values: 10^6 demodulator samples over 1 and over 100
// paths become one nested struct of MATLAB arrays (the result tree of "poll"), against the same
// bytes copied natively: the baseline creates the same nine arrays per path and fills each with one
// memcpy from a column laid out beforehand. Both include freeing the arrays, with the allocator's
// defaults. Outside an interpreter the arrays are the MEX interface's own, as MATLAB and Octave's
// small columns have them; Octave's copy of such arrays when the MEX function returns, and the
// columns its interpreter makes instead, are measured by bench/poll_convert_bench.m.
// The two are timed in alternating rounds; the counters are the ratio native copy time /
// conversion time (above 1: the conversion is faster): the median over the warm rounds with min
// and max, and the cold first round, in which each pays the first touch of its memory.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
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
#include "round_stats.hpp"
#include "smoke_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using quvane::bench::median;
using quvane::bench::warmRounds;

size_t sampleCount() { return quvane::bench::smokeRun() ? 10'000 : 1'000'000; }
int roundCount() { return quvane::bench::smokeRun() ? 2 : 15; }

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
  copies.reserve(columns.size() * 9);
  for (const Columns& c : columns) {
    const size_t n = c.fields.front().size() / sizeof(uint64_t);
    for (size_t f = 0; f < c.fields.size(); ++f) {
      copies.push_back(quvane::createUninitNumeric(1, n, kFieldClasses[f]));
      std::memcpy(mxGetData(copies.back().get()), c.fields[f].data(), c.fields[f].size());
    }
  }
  return copies;
}

void BM_PollResultToMatlab(benchmark::State& state) {
  const size_t paths = static_cast<size_t>(state.range(0));
  const quvane::CoreNodeTree tree = quvane::bench::demodPollResult(paths, sampleCount() / paths);
  const std::vector<Columns> columns = columnsOf(tree);
  std::vector<double> convert;
  std::vector<double> native;
  auto timeNative = [&] {
    const auto start = Clock::now();
    {
      const std::vector<quvane::MxArrayPtr> copies = nativeCopy(columns);
      benchmark::DoNotOptimize(copies.data());
    }
    native.push_back(secondsSince(start));
  };
  auto timeConvert = [&] {
    const auto start = Clock::now();
    {
      quvane::MxArrayPtr result = quvane::nodeMapToMatlab(tree);
      benchmark::DoNotOptimize(result.get());
    }
    convert.push_back(secondsSince(start));
  };
  for (auto _ : state) {
    for (int k = 0; k < roundCount() + 1; ++k) {
      if (k == 0) {
        // The cold round: the memory freed so far goes back to the system before each side, so
        // that both pay the first touch of their pages and neither reuses what the other freed.
        malloc_trim(0);
        timeNative();
        malloc_trim(0);
        timeConvert();
      } else if (k % 2 == 0) {
        timeNative();
        timeConvert();
      } else {
        timeConvert();
        timeNative();
      }
    }
  }
  std::vector<double> ratios;
  for (size_t k = 1; k < convert.size(); ++k) ratios.push_back(native[k] / convert[k]);
  state.counters["convert_p50_ms"] = 1e3 * median(warmRounds(convert));
  state.counters["native_copy_p50_ms"] = 1e3 * median(warmRounds(native));
  state.counters["ratio_native_vs_convert"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["ratio_cold"] = native.front() / convert.front();
  state.counters["samples"] = static_cast<double>(paths * (sampleCount() / paths));
}
BENCHMARK(BM_PollResultToMatlab)->ArgName("paths")->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
