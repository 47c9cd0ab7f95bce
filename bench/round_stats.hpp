// Figures over rounds: the median, with the spread beside it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quvane::bench {

/// The middle value, the mean of the two middle ones for an even count; 0 for none.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// The rounds after the first, which is the cold one; the only round when there is one.
inline std::vector<double> warmRounds(const std::vector<double>& rounds) {
  return rounds.size() > 1 ? std::vector<double>(rounds.begin() + 1, rounds.end()) : rounds;
}

/// The median of `values` as `name`, their least and greatest as `name`_min and `name`_max.
inline void reportSpread(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  state.counters[name] = median(values);
  state.counters[name + "_min"] = values.empty() ? 0 : *std::min_element(values.begin(), values.end());
  state.counters[name + "_max"] = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace quvane::bench
