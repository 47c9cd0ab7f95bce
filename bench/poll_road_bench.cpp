// The poll road from the socket to the node tree, against a replay sender that is faster than the
// client, each figure with its baseline from the same run:
// - BM_PollRoad: samples per second of ApiSession::poll into a node tree ÷ BinmsgConnection::poll
//   of the same stream, in alternating rounds (ratio = median, ratio_min/ratio_max = spread).
// - BM_PollLength: samples per second of polls of 0.01, 0.3 and 3 s, alternating, with each
//   length's peak resident memory (peak_rss_bytes_*) and its growth during one poll over the bytes
//   of samples that poll holds (peak_rss_over_data_*).
// - BM_PollPaths/N: N subscribed paths streaming at once: time of the N subscribes, nanoseconds per
//   sample through ApiSession::poll and through BinmsgConnection::poll.
// The test suite's smoke run (QUVANE_BENCH_SMOKE set) shortens every duration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

void BM_PollRoad(benchmark::State& state) {
  bench::ReplaySender sender;
  SessionClient session(sender.port(), 1);
  RawClient raw(sender.port(), 1);
  session.run(span(0.1), 0.05);
  raw.run(span(0.1));
  std::vector<double> ratios;
  double sessionRate = 0, rawRate = 0;
  for (auto _ : state) {
    const Rate r = raw.run(span(0.5));
    const Rate s = session.run(span(0.5), 0.05);
    ratios.push_back(s.perSecond() / r.perSecond());
    sessionRate += s.perSecond();
    rawRate += r.perSecond();
  }
  const auto rounds = static_cast<double>(ratios.size());
  state.counters["samples_per_second"] = sessionRate / rounds;
  state.counters["baseline_samples_per_second"] = rawRate / rounds;
  state.counters["ratio_vs_baseline"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

void BM_PollLength(benchmark::State& state) {
  bench::ReplaySender sender;
  SessionClient session(sender.port(), 1);
  session.run(span(0.1), 0.05);
  const double lengths[] = {0.01, 0.3, 3.0};
  const char* names[] = {"10ms", "300ms", "3s"};
  Rate totals[3];
  double peakOverData[3] = {0, 0, 0};
  double peakRss[3] = {0, 0, 0};
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      // Several short polls per round, so that each length gets comparable time.
      const int polls = static_cast<int>(std::max(1.0, 1.0 / lengths[i]));
      // A poll of the length first, so that each is measured as a program that keeps polling
      // meets it, not as the first poll of its size.
      double warmGrowth = 0;
      session.once(span(lengths[i]), warmGrowth);
      for (int p = 0; p < (bench::smokeRun() ? 1 : polls); ++p) {
        double growth = 0;
        const Rate r = session.once(span(lengths[i]), growth);
        totals[i].samples += r.samples;
        totals[i].seconds += r.seconds;
        const double data = static_cast<double>(r.samples) * sizeof(CoreDemodSample);
        if (data > 0) peakOverData[i] = std::max(peakOverData[i], growth / data);
        peakRss[i] = std::max(peakRss[i], statusBytes("VmHWM"));
      }
    }
  }
  double slowest = totals[0].perSecond(), fastest = slowest;
  for (int i = 0; i < 3; ++i) {
    state.counters[std::string("samples_per_second_") + names[i]] = totals[i].perSecond();
    state.counters[std::string("peak_rss_over_data_") + names[i]] = peakOverData[i];
    state.counters[std::string("peak_rss_bytes_") + names[i]] = peakRss[i];
    slowest = std::min(slowest, totals[i].perSecond());
    fastest = std::max(fastest, totals[i].perSecond());
  }
  state.counters["ratio_slowest_vs_fastest"] = fastest > 0 ? slowest / fastest : 0;
}

void BM_PollPaths(benchmark::State& state) {
  const auto paths = static_cast<size_t>(state.range(0));
  bench::ReplaySender sender(static_cast<uint32_t>(std::max<size_t>(16, 16384 / paths)));
  SessionClient session(sender.port(), paths);
  RawClient raw(sender.port(), paths);
  session.run(span(0.1), 0.05);
  raw.run(span(0.1));
  Rate s, r;
  for (auto _ : state) {
    const Rate rr = raw.run(span(0.5));
    const Rate ss = session.run(span(0.5), 0.05);
    r.samples += rr.samples;
    r.seconds += rr.seconds;
    s.samples += ss.samples;
    s.seconds += ss.seconds;
  }
  state.counters["subscribe_seconds"] = session.subscribeSeconds();
  state.counters["ns_per_sample"] = s.samples > 0 ? s.seconds * 1e9 / static_cast<double>(s.samples) : 0;
  state.counters["baseline_ns_per_sample"] = r.samples > 0 ? r.seconds * 1e9 / static_cast<double>(r.samples) : 0;
  state.counters["ratio_vs_baseline"] = s.perSecond() / std::max(r.perSecond(), 1.0);
}

BENCHMARK(BM_PollRoad)->Iterations(7)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollLength)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollPaths)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
