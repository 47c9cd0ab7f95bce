// Polls of several lengths in interleaved rounds, as the poll-length benchmarks run them: the
// throughput of each length with its spread and cold figure, and peak memory over the data.
// Each round also writes a block of memory the process never had, as fast as plain stores go: a
// long poll at the client's full speed needs more memory than any poll before it, and where fresh
// pages are slow (a virtual machine backs each on its first write) that rate bounds its throughput.
#pragma once

#include <sys/mman.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "quvane/nodes/sample_records.hpp"
#include "bench_bound.hpp"
#include "measure.hpp"
#include "round_stats.hpp"

namespace quvane::bench {

/// Samples per second that plain stores write into memory new to the process (mapped, written
/// once and given back, as a poll's buffer beyond any kept one is), and into the same memory again;
/// std::runtime_error when the memory cannot be mapped.
struct MemoryWriteRates {
  double fresh = 0, warm = 0;
};
inline MemoryWriteRates memoryWriteRates(std::size_t bytes) {
  MemoryWriteRates rates;
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A figure of 0 would pass for a measurement.
  if (block == MAP_FAILED) throw std::runtime_error("Cannot map " + std::to_string(bytes) + " bytes of fresh memory.");
  const auto write = [&](int value) {
    const auto start = std::chrono::steady_clock::now();
    std::memset(block, value, bytes);
    benchmark::ClobberMemory();
    const double elapsed = seconds(start);
    return elapsed > 0 ? static_cast<double>(bytes) / sizeof(CoreDemodSample) / elapsed : 0;
  };
  rates.fresh = write(1);
  rates.warm = write(2);
  ::munmap(block, bytes);
  return rates;
}

struct PollLengthFigures {
  /// Per length, the samples per second of each round.
  std::vector<std::vector<double>> rates;
  /// Per round, memoryWriteRates.
  std::vector<double> freshMemoryRates, warmMemoryRates;
  std::vector<double> cold;
  std::vector<double> coldGrowthOverData;
  std::vector<double> cpuNsPerSample;
  /// The index of the longest length.
  size_t longest = 0;
  double highest = 0;
  /// Per round, the peak resident memory of its polls, their largest data and their largest
  /// growth over their own data: the spread of the peak over rounds that start with other lengths.
  std::vector<double> roundHighest, roundLargestData, roundGrowthOverData;
};

/// How a length's rate is timed: by its polls alone (a sender faster than the client, which waits
/// while the client is not polling), or by the clock over its polls and what lies between them (a
/// stream at a device's pace, whose samples arrive between polls too and are taken by the next).
enum class PollTiming { kPollsAlone, kClock };

/// Runs `rounds` rounds of about 0.9 s of polls per length. `pollOnce(length, peak, growth)` makes
/// one poll and returns its Rate (samples, seconds, perSecond, cpuNsPerSample, add); `peak` and
/// `growth` are its resident memory. `highest` is the peak memory seen before.
template <typename Rate, typename PollOnce>
PollLengthFigures pollLengthRounds(Bound& limit, const std::vector<double>& lengths,
                                   const std::vector<std::string>& names, int rounds, double highest,
                                   PollTiming timing, PollOnce pollOnce) {
  PollLengthFigures f;
  f.highest = highest;
  f.longest = static_cast<size_t>(std::max_element(lengths.begin(), lengths.end()) - lengths.begin());
  f.rates.resize(lengths.size());
  f.cold.assign(lengths.size(), 0);
  f.coldGrowthOverData.assign(lengths.size(), 0);
  std::vector<Rate> total(lengths.size());
  for (int r = 0; r < rounds; ++r) {
    // The first round's peak counts what came before it, as the process's own first polls.
    double roundHighest = r == 0 ? highest : 0, roundLargest = 0, roundGrowth = 0;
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
        roundHighest = std::max(roundHighest, peak);
        roundLargest = std::max(roundLargest, data);
        if (data > 0) roundGrowth = std::max(roundGrowth, growth / data);
        if (r == 0 && rate.samples == 0 && rate.seconds == 0) {
          f.cold[i] = one.perSecond();
          f.coldGrowthOverData[i] = data > 0 ? growth / data : 0;
        }
        rate.add(one);
      } while (seconds(start) < span(0.9));
      const double elapsed = seconds(start);
      f.rates[i].push_back(timing == PollTiming::kClock ? static_cast<double>(rate.samples) / elapsed
                                                        : rate.perSecond());
      total[i].add(rate);
    }
    f.roundHighest.push_back(roundHighest);
    f.roundLargestData.push_back(roundLargest);
    f.roundGrowthOverData.push_back(roundGrowth);
    f.highest = std::max(f.highest, roundHighest);
    limit.step("round " + std::to_string(r + 1) + ", writes to fresh memory");
    const MemoryWriteRates memory = memoryWriteRates(smokeRun() ? std::size_t{1} << 20 : std::size_t{256} << 20);
    f.freshMemoryRates.push_back(memory.fresh);
    f.warmMemoryRates.push_back(memory.warm);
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
  reportSpread(state, "fresh_memory_samples_per_second", f.freshMemoryRates);
  reportSpread(state, "warm_memory_samples_per_second", f.warmMemoryRates);
  // The longest polls against the rate of fresh memory, round by round.
  std::vector<double> longestOverFresh;
  for (size_t r = 0; r < f.freshMemoryRates.size(); ++r) {
    const double fresh = f.freshMemoryRates[r];
    longestOverFresh.push_back(fresh > 0 ? f.rates[f.longest][r] / fresh : 0);
  }
  reportSpread(state, "ratio_" + names[f.longest] + "_vs_fresh_memory", longestOverFresh);
  state.counters["ratio_" + names[f.longest] + "_vs_fresh_memory_cold"] =
      longestOverFresh.empty() ? 0 : longestOverFresh.front();
  // Round by round, and the first (cold) round, whose polls are the process's first.
  std::vector<double> peakOverData;
  for (size_t r = 0; r < f.roundHighest.size(); ++r) {
    peakOverData.push_back(f.roundLargestData[r] > 0 ? (f.roundHighest[r] - base) / f.roundLargestData[r] : 0);
  }
  reportSpread(state, "peak_rss_over_data", peakOverData);
  state.counters["peak_rss_over_data_cold"] = peakOverData.empty() ? 0 : peakOverData.front();
  reportSpread(state, "peak_rss_growth_over_data", f.roundGrowthOverData);
  state.counters["peak_rss_growth_over_data_cold"] =
      f.roundGrowthOverData.empty() ? 0 : f.roundGrowthOverData.front();
  state.counters["peak_rss_bytes"] = f.highest;
}

}  // namespace quvane::bench
