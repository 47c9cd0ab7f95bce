// Polls of several lengths in interleaved rounds, as the poll-length benchmarks run them: the
// throughput of each length with its spread and cold figure, and peak memory over the data.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "quvane/nodes/sample_records.hpp"
#include "bench_bound.hpp"
#include "measure.hpp"
#include "round_stats.hpp"

namespace quvane::bench {

struct PollLengthFigures {
  /// Per length, the samples per second of each round.
  std::vector<std::vector<double>> rates;
  std::vector<double> cold;
  std::vector<double> coldGrowthOverData;
  std::vector<double> cpuNsPerSample;
  double highest = 0;
  double largestData = 0;
  double growthOverData = 0;
};

/// Runs `rounds` rounds of about 0.9 s of polls per length. `pollOnce(length, peak, growth)` makes
/// one poll and returns its Rate (samples, seconds, perSecond, cpuNsPerSample, add); `peak` and
/// `growth` are its resident memory. `highest` is the peak memory seen before.
template <typename Rate, typename PollOnce>
PollLengthFigures pollLengthRounds(Bound& limit, const std::vector<double>& lengths,
                                   const std::vector<std::string>& names, int rounds, double highest,
                                   PollOnce pollOnce) {
  PollLengthFigures f;
  f.highest = highest;
  f.rates.resize(lengths.size());
  f.cold.assign(lengths.size(), 0);
  f.coldGrowthOverData.assign(lengths.size(), 0);
  std::vector<Rate> total(lengths.size());
  for (int r = 0; r < rounds; ++r) {
    // Each round starts with another length, so that no length always follows the longest.
    for (size_t k = 0; k < lengths.size(); ++k) {
      const size_t i = (k + static_cast<size_t>(r)) % lengths.size();
      const double length = span(lengths[i]);
      limit.step("round " + std::to_string(r + 1) + ", polls of " + names[i]);
      Rate rate;
      const auto start = std::chrono::steady_clock::now();
      do {
        double peak = 0, growth = 0;
        const Rate one = pollOnce(length, peak, growth);
        const double data = static_cast<double>(one.samples) * sizeof(CoreDemodSample);
        f.highest = std::max(f.highest, peak);
        f.largestData = std::max(f.largestData, data);
        if (data > 0) f.growthOverData = std::max(f.growthOverData, growth / data);
        if (r == 0 && rate.samples == 0 && rate.seconds == 0) {
          f.cold[i] = one.perSecond();
          f.coldGrowthOverData[i] = data > 0 ? growth / data : 0;
        }
        rate.add(one);
      } while (seconds(start) < span(0.9));
      f.rates[i].push_back(rate.perSecond());
      total[i].add(rate);
    }
  }
  for (const Rate& rate : total) f.cpuNsPerSample.push_back(rate.cpuNsPerSample());
  return f;
}

/// The per-length counters and peak memory over the data; `base` is the resident size before.
inline void reportPollLengths(benchmark::State& state, const std::vector<std::string>& names,
                              const PollLengthFigures& f, double base) {
  for (size_t i = 0; i < names.size(); ++i) {
    reportSpread(state, "samples_per_second_" + names[i], f.rates[i]);
    state.counters["samples_per_second_cold_" + names[i]] = f.cold[i];
    state.counters["cpu_ns_per_sample_" + names[i]] = f.cpuNsPerSample[i];
    state.counters["peak_rss_growth_over_data_cold_" + names[i]] = f.coldGrowthOverData[i];
  }
  state.counters["peak_rss_over_data"] = f.largestData > 0 ? (f.highest - base) / f.largestData : 0;
  state.counters["peak_rss_growth_over_data"] = f.growthOverData;
  state.counters["peak_rss_bytes"] = f.highest;
}

}  // namespace quvane::bench
