// Cost of a log record below the thresholds (must stay near zero: no formatting, no record in
// the logging core) and of a record written to the log file, each against baselines measured in
// the same run: an empty loop and an ostringstream write of the same text.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include <boost/filesystem.hpp>

#include "quvane/foundation/logging.hpp"

namespace {

using quvane::logging::Severity;
using Clock = std::chrono::steady_clock;

const std::string kName = "demods/0/sample";

// Swallows what the console sink writes, so that the run measures formatting, not a terminal.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A private log directory for the run; removed at exit, after logging has shut down.
class LogSetup {
 public:
  LogSetup() {
    std::string pattern = "/tmp/qvlogbench_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      dir_ = pattern;
    }
    previous_ = std::clog.rdbuf(&null_);
    quvane::logging::initLogging("qvbench", dir_, !dir_.empty());
    quvane::logging::setLogLevel(Severity::status);
  }
  ~LogSetup() {
    quvane::logging::shutdownLogging();
    std::clog.rdbuf(previous_);
    if (!dir_.empty()) {
      boost::system::error_code ignored;
      boost::filesystem::remove_all(dir_, ignored);
    }
  }

 private:
  std::string dir_;
  NullBuffer null_;
  std::streambuf* previous_ = nullptr;
};

void ensureLogging() {
  static LogSetup setup;
}

template <typename Body>
double nanosecondsPerIteration(int64_t iterations, Body body) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    for (int64_t i = 0; i < iterations; ++i) {
      body(i);
    }
    const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
    best = std::min(best, elapsed.count() / static_cast<double>(iterations));
  }
  return best;
}

double emptyLoopNanoseconds() {
  static const double ns = nanosecondsPerIteration(1 << 22, [](int64_t i) { benchmark::DoNotOptimize(i); });
  return std::max(ns, 1e-3);
}

double formattingNanoseconds() {
  static const double ns = nanosecondsPerIteration(1 << 16, [](int64_t i) {
    std::ostringstream out;
    out << "value " << i << " of " << kName;
    benchmark::DoNotOptimize(out);
  });
  return ns;
}

// Times the benchmark loop itself and reports it against the baselines.
template <typename Body>
void measure(benchmark::State& state, Body body) {
  const double empty = emptyLoopNanoseconds();
  const double formatting = formattingNanoseconds();
  int64_t i = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    body(i++);
  }
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  const double perRecord = elapsed.count() / static_cast<double>(std::max<int64_t>(i, 1));
  state.counters["ns_per_record"] = perRecord;
  state.counters["baseline_empty_loop_ns"] = empty;
  state.counters["baseline_formatting_ns"] = formatting;
  state.counters["ratio_vs_empty_loop"] = perRecord / empty;
  state.counters["ratio_vs_baseline"] = perRecord / formatting;
}

void BM_FormattingBaseline(benchmark::State& state) {
  measure(state, [](int64_t i) {
    std::ostringstream out;
    out << "value " << i << " of " << kName;
    benchmark::DoNotOptimize(out);
  });
}
BENCHMARK(BM_FormattingBaseline);

void BM_RecordBelowThreshold(benchmark::State& state) {
  ensureLogging();
  quvane::logging::setLogLevel(Severity::status);
  measure(state, [](int64_t i) { QV_LOG(debug) << "value " << i << " of " << kName; });
}
BENCHMARK(BM_RecordBelowThreshold);

void BM_RecordWrittenToFile(benchmark::State& state) {
  ensureLogging();
  quvane::logging::setLogLevel(Severity::status);
  measure(state, [](int64_t i) { QV_LOG(status) << "value " << i << " of " << kName; });
}
BENCHMARK(BM_RecordWrittenToFile);

}  // namespace
