// The poll road from the socket to the node tree, against a replay sender that is faster than the
// client, each figure with its baseline from the same run:
// - BM_PollRoad: samples per second of ApiSession::poll into a node tree ÷ BinmsgConnection::poll
//   of the same stream, in alternating rounds after a warm-up (ratio = median, ratio_min/ratio_max
//   = spread).
// - BM_PollLength: samples per second of polls of 0.01, 0.3 and 3 s, each length measured after
//   warm-up polls of its own (min/max over its polls = spread), with its peak resident memory
//   (peak_rss_bytes_*) and the growth during one poll over the bytes of samples that poll holds
//   (peak_rss_over_data_*). A 3 s poll holds several GB, as fast as the client takes it.
// - BM_PollPaths/N: N subscribed paths streaming at once: time of the N subscribes, nanoseconds per
//   sample through ApiSession::poll and through BinmsgConnection::poll, rounds as BM_PollRoad.
// The test suite's smoke run (QUVANE_BENCH_SMOKE set) shortens every duration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_event.h"
#include "demod_sample_count.hpp"
#include "replay_sender.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;

/// Seconds scaled down for the smoke run.
double span(double seconds) { return bench::smokeRun() ? std::min(seconds, 0.01) : seconds; }

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

/// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
double statusBytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key + ":") {
      double kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

/// Starts a new peak of resident memory at the current size.
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Rate {
  uint64_t samples = 0;
  double seconds = 0;
  double perSecond() const { return seconds > 0 ? static_cast<double>(samples) / seconds : 0; }
};

class RawClient {
 public:
  RawClient(uint16_t port, size_t paths) : event_(std::make_unique<QVEvent>()) {
    connection_.connect("127.0.0.1", port, QV_API_LEVEL6);
    for (size_t i = 0; i < paths; ++i) connection_.subscribe(NodePath(bench::ReplaySender::samplePath(i)));
  }
  Rate run(double duration) {
    Rate rate;
    const auto start = Clock::now();
    while (seconds(start) < duration) {
      connection_.poll(*event_, std::chrono::seconds(1));
      rate.samples += event_->count;
    }
    rate.seconds = seconds(start);
    return rate;
  }

 private:
  BinmsgConnection connection_;
  std::unique_ptr<QVEvent> event_;
};

class SessionClient {
 public:
  SessionClient(uint16_t port, size_t paths) {
    api_.connect("127.0.0.1", port, QV_API_LEVEL6, "");
    const auto start = Clock::now();
    for (size_t i = 0; i < paths; ++i) api_.subscribe(bench::ReplaySender::samplePath(i));
    subscribeSeconds_ = seconds(start);
  }
  /// Polls of `pollSeconds` for about `duration`.
  Rate run(double duration, double pollSeconds) {
    Rate rate;
    const auto start = Clock::now();
    do {
      CoreNodeTree tree = api_.poll(pollSeconds, 1000, 0);
      rate.samples += bench::countDemodSamples(tree);
    } while (seconds(start) < duration);
    rate.seconds = seconds(start);
    return rate;
  }
  /// One poll; `peakGrowth` is the peak resident memory during it above the size before it.
  Rate once(double pollSeconds, double& peakGrowth) {
    const double before = statusBytes("VmRSS");
    resetPeakRss();
    Rate rate;
    const auto start = Clock::now();
    {
      CoreNodeTree tree = api_.poll(pollSeconds, 1000, 0);
      rate.samples = bench::countDemodSamples(tree);
      rate.seconds = seconds(start);
    }
    peakGrowth = statusBytes("VmHWM") - before;
    return rate;
  }
  double subscribeSeconds() const { return subscribeSeconds_; }

 private:
  ApiSession api_;
  double subscribeSeconds_ = 0;
};

/// Rates of the session and of the raw connection in alternating rounds, after both have warmed
/// up (the connections' windows and the memory that polls reuse settle over the first second).
struct Comparison {
  Rate session, raw;
  std::vector<double> ratios;

  void report(benchmark::State& state) const {
    state.counters["ratio_vs_baseline"] = median(ratios);
    state.counters["ratio_min"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
  }
};

Comparison compare(SessionClient& session, RawClient& raw, int rounds) {
  session.run(span(1.5), 0.05);
  raw.run(span(1.5));
  Comparison c;
  for (int i = 0; i < rounds; ++i) {
    const Rate r = raw.run(span(0.4));
    const Rate s = session.run(span(0.4), 0.05);
    c.ratios.push_back(s.perSecond() / std::max(r.perSecond(), 1.0));
    c.raw.samples += r.samples;
    c.raw.seconds += r.seconds;
    c.session.samples += s.samples;
    c.session.seconds += s.seconds;
  }
  return c;
}

void BM_PollRoad(benchmark::State& state) {
  bench::ReplaySender sender;
  SessionClient session(sender.port(), 1);
  RawClient raw(sender.port(), 1);
  for (auto _ : state) {
    const Comparison c = compare(session, raw, 7);
    state.counters["samples_per_second"] = c.session.perSecond();
    state.counters["baseline_samples_per_second"] = c.raw.perSecond();
    c.report(state);
  }
}

void BM_PollLength(benchmark::State& state) {
  bench::ReplaySender sender;
  SessionClient session(sender.port(), 1);
  const double lengths[] = {0.01, 0.3, 3.0};
  const char* names[] = {"10ms", "300ms", "3s"};
  for (auto _ : state) {
    double slowest = 0, fastest = 0;
    for (int i = 0; i < 3; ++i) {
      const double length = span(lengths[i]);
      // Measured as a program that keeps polling meets it: the connection's window and the
      // memory that polls of this length reuse settle over the first polls. Memory touched for
      // the first time is slow to come by on virtual machines, so a poll that brings more than the
      // one before is slower: the warm-up lasts until two polls in a row agree.
      int warm = 0;
      const auto warming = Clock::now();
      double growth = 0, before = 0, rate = 0;
      while (warm < 3 || seconds(warming) < span(3.0) || (warm < 8 && std::abs(rate - before) > 0.1 * rate)) {
        before = rate;
        rate = session.once(length, growth).perSecond();
        ++warm;
      }
      state.counters["warm_up_polls_" + std::string(names[i])] = warm;
      Rate total;
      double peakOverData = 0, peakRss = 0, minRate = 0, maxRate = 0;
      const auto measuring = Clock::now();
      for (int p = 0; p < 2 || seconds(measuring) < span(1.5); ++p) {
        const Rate r = session.once(length, growth);
        total.samples += r.samples;
        total.seconds += r.seconds;
        minRate = p == 0 ? r.perSecond() : std::min(minRate, r.perSecond());
        maxRate = std::max(maxRate, r.perSecond());
        const double data = static_cast<double>(r.samples) * sizeof(CoreDemodSample);
        if (data > 0) peakOverData = std::max(peakOverData, growth / data);
        peakRss = std::max(peakRss, statusBytes("VmHWM"));
      }
      const std::string name = names[i];
      state.counters["samples_per_second_" + name] = total.perSecond();
      state.counters["samples_per_second_min_" + name] = minRate;
      state.counters["samples_per_second_max_" + name] = maxRate;
      state.counters["peak_rss_over_data_" + name] = peakOverData;
      state.counters["peak_rss_bytes_" + name] = peakRss;
      slowest = i == 0 ? total.perSecond() : std::min(slowest, total.perSecond());
      fastest = std::max(fastest, total.perSecond());
    }
    state.counters["ratio_slowest_vs_fastest"] = fastest > 0 ? slowest / fastest : 0;
  }
}

void BM_PollPaths(benchmark::State& state) {
  // A smoke run keeps the road of many paths working with a hundred: under the sanitizers the
  // thousand subscriptions alone took half a minute.
  const auto paths = std::min<size_t>(static_cast<size_t>(state.range(0)), bench::smokeRun() ? 100 : SIZE_MAX);
  bench::ReplaySender sender(static_cast<uint32_t>(std::max<size_t>(16, 16384 / paths)));
  SessionClient session(sender.port(), paths);
  RawClient raw(sender.port(), paths);
  for (auto _ : state) {
    const Comparison c = compare(session, raw, 5);
    const auto nsPerSample = [](const Rate& r) {
      return r.samples > 0 ? r.seconds * 1e9 / static_cast<double>(r.samples) : 0;
    };
    state.counters["subscribe_seconds"] = session.subscribeSeconds();
    state.counters["ns_per_sample"] = nsPerSample(c.session);
    state.counters["baseline_ns_per_sample"] = nsPerSample(c.raw);
    c.report(state);
  }
}

BENCHMARK(BM_PollRoad)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollLength)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollPaths)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
