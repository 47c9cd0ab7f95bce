// The poll road from the socket to the node tree, against a replay sender that is faster than the
// client, each figure with its baseline from the same run, in rounds that take turns so that both
// sides meet the same load; figures are medians over the rounds with their spread (_min, _max):
// - BM_PollRoad: samples per second of ApiSession::poll into a node tree ÷ BinmsgConnection::poll
//   of the same stream (ratio_vs_baseline), and the client's CPU per sample, the process's CPU
//   without the sender's threads (cpu_ratio_vs_baseline = the raw connection's CPU per sample ÷
//   the session's). The _cold figures come from the first round, before any warm-up.
//   BM_PollRoad/8 is the same with poll flag 8, as a program that looks for sample loss polls.
// - BM_PollLength: polls of 0.01, 0.3, 1, 0.1 and 0.5 s taking turns in each round (a long poll
//   followed by shorter ones, each round starting at another length): samples per second of
//   each length, the slowest ÷ the fastest per round (ratio_slowest_vs_fastest), the same of the
//   first poll of each length (_cold: a new size, no warm-up); peak_rss_over_data is, round by
//   round, the peak resident memory above the size before the first poll ÷ the bytes of samples
//   of the round's largest poll (its spread over the rounds, the first round as _cold), and
//   peak_rss_growth_over_data the largest growth during one poll ÷ its own samples, the same way;
//   poll_overrun_seconds how much longer than its recording time each poll took.
//   A 1 s poll holds a GB or more, as fast as the client takes it: more than any poll before it,
//   so part of its buffer is memory new to the process. ratio_1s_vs_fresh_memory sets it against
//   plain stores into fresh memory (fresh_memory_samples_per_second, measured in each round, with
//   warm_memory_samples_per_second, the same stores into the same memory again, beside it), so
//   the longest polls are bound by memory, not by the client's speed. BM_PollLength/8 is the same as a user
//   meets it: eight paths streaming at the simulated devices' fastest demodulator rate, each length
//   timed by the clock over its polls and the gaps between them (stream_samples_per_second is what
//   the sender sends).
//   The session's first poll, which returns with the first value, is reported apart
//   (first_poll_*): it carries what a session does once for a new device, such as asking for its
//   time base behind a full stream, which made the cold 10 ms figure one of the session's start
//   rather than of the poll's length.
// - BM_PollPaths/N: N subscribed paths streaming at once: time of the N subscribes through each
//   (each reply waits behind the stream already sent), nanoseconds per sample through
//   ApiSession::poll and through BinmsgConnection::poll, rounds as BM_PollRoad.
// Each benchmark has a bound of its own and stops the program with a message when it passes it.
// The test suite's smoke run (QUVANE_BENCH_SMOKE set) shortens every duration.
#include <benchmark/benchmark.h>
#include <time.h>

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
#include "bench_bound.hpp"
#include "measure.hpp"
#include "poll_lengths.hpp"
#include "replay_sender.hpp"
#include "round_stats.hpp"
#include "session_polls.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;
using quvane::bench::median;
using quvane::bench::reportSpread;

using bench::bound;
using bench::processCpuSeconds;
using bench::seconds;
using bench::span;
using bench::statusBytes;

// `cpu` of a Rate here is the client's: the process's without the sender's threads.
using bench::Rate;

/// The process's CPU seconds without the sender's. The sender runs on while they are read: its
/// readings before and after the process's are averaged.
double clientCpuSeconds(const bench::ReplaySender& sender) {
  const double before = sender.cpuSeconds();
  const double process = processCpuSeconds();
  return process - 0.5 * (before + sender.cpuSeconds());
}

/// Times `run` (which returns its samples) by the clock and by the client's CPU.
template <typename Run>
Rate measure(const bench::ReplaySender& sender, Run run) {
  Rate rate;
  const double cpuBefore = clientCpuSeconds(sender);
  const auto start = Clock::now();
  rate.samples = run();
  rate.seconds = seconds(start);
  rate.cpu = clientCpuSeconds(sender) - cpuBefore;
  return rate;
}

class RawClient {
 public:
  RawClient(uint16_t port, size_t paths) : event_(std::make_unique<QVEvent>()) {
    connection_.connect("127.0.0.1", port, QV_API_LEVEL6);
    const auto start = Clock::now();
    for (size_t i = 0; i < paths; ++i) connection_.subscribe(NodePath(bench::ReplaySender::samplePath(i)));
    subscribeSeconds_ = seconds(start);
  }
  double subscribeSeconds() const { return subscribeSeconds_; }
  uint64_t run(double duration) {
    uint64_t samples = 0;
    const auto start = Clock::now();
    while (seconds(start) < duration) {
      connection_.poll(*event_, std::chrono::seconds(1));
      samples += event_->count;
    }
    return samples;
  }

 private:
  BinmsgConnection connection_;
  std::unique_ptr<QVEvent> event_;
  double subscribeSeconds_ = 0;
};

class SessionClient {
 public:
  SessionClient(uint16_t port, size_t paths, uint32_t flags = 0) : flags_(flags) {
    api_.connect("127.0.0.1", port, QV_API_LEVEL6, "");
    const auto start = Clock::now();
    for (size_t i = 0; i < paths; ++i) api_.subscribe(bench::ReplaySender::samplePath(i));
    subscribeSeconds_ = seconds(start);
  }
  uint64_t run(double duration, double pollSeconds) { return bench::pollFor(api_, duration, pollSeconds, flags_); }
  uint64_t once(double pollSeconds, double& peak, double& growth) {
    return bench::pollOnce(api_, pollSeconds, peak, growth);
  }
  double subscribeSeconds() const { return subscribeSeconds_; }

 private:
  ApiSession api_;
  uint32_t flags_;
  double subscribeSeconds_ = 0;
};

/// The session's and the raw connection's rates in rounds of `roundSeconds` each, taking turns
/// (which goes first changes every round). Ratios are ours ÷ the baseline's, per round; the CPU
/// ratio is the baseline's CPU per sample ÷ ours, so that both read better when higher.
struct Comparison {
  Rate session, raw;
  std::vector<double> ratios, cpuRatios, sessionCpuNs, rawCpuNs;

  void round(const bench::ReplaySender& sender, SessionClient& s, RawClient& r, double roundSeconds, bool rawFirst) {
    Rate sr, rr;
    const auto runRaw = [&] { rr = measure(sender, [&] { return r.run(roundSeconds); }); };
    const auto runSession = [&] { sr = measure(sender, [&] { return s.run(roundSeconds, 0.05); }); };
    if (rawFirst) {
      runRaw();
      runSession();
    } else {
      runSession();
      runRaw();
    }
    ratios.push_back(sr.perSecond() / std::max(rr.perSecond(), 1.0));
    cpuRatios.push_back(sr.cpuNsPerSample() > 0 ? rr.cpuNsPerSample() / sr.cpuNsPerSample() : 0);
    sessionCpuNs.push_back(sr.cpuNsPerSample());
    rawCpuNs.push_back(rr.cpuNsPerSample());
    session.add(sr);
    raw.add(rr);
  }

  void report(benchmark::State& state) const {
    reportSpread(state, "ratio_vs_baseline", ratios);
    reportSpread(state, "cpu_ratio_vs_baseline", cpuRatios);
    reportSpread(state, "cpu_ns_per_sample", sessionCpuNs);
    reportSpread(state, "baseline_cpu_ns_per_sample", rawCpuNs);
  }
};

Comparison compare(const bench::ReplaySender& sender, SessionClient& session, RawClient& raw, int rounds,
                   bench::Bound& limit, benchmark::State& state) {
  // The first round meets what a program meets on its first polls: no warm-up.
  limit.step("the cold round");
  Comparison cold;
  cold.round(sender, session, raw, span(0.4), false);
  state.counters["ratio_cold"] = cold.ratios.front();
  state.counters["cpu_ratio_cold"] = cold.cpuRatios.front();
  limit.step("the warm-up");
  session.run(span(1.0), 0.05);
  raw.run(span(1.0));
  Comparison c;
  for (int i = 0; i < rounds; ++i) {
    limit.step("round " + std::to_string(i + 1));
    c.round(sender, session, raw, span(0.4), i % 2 == 0);
  }
  return c;
}

void BM_PollRoad(benchmark::State& state) {
  bench::Bound limit("BM_PollRoad", bound(120));
  bench::ReplaySender sender;
  SessionClient session(sender.port(), 1, static_cast<uint32_t>(state.range(0)));
  RawClient raw(sender.port(), 1);
  for (auto _ : state) {
    const Comparison c = compare(sender, session, raw, 9, limit, state);
    state.counters["samples_per_second"] = c.session.perSecond();
    state.counters["baseline_samples_per_second"] = c.raw.perSecond();
    c.report(state);
  }
}

void BM_PollLength(benchmark::State& state) {
  // range(0) paths streaming at a device's rate each, in frames of about a millisecond as a device
  // sends them; 0: one path as fast as the client takes it.
  const auto pacedPaths = static_cast<size_t>(state.range(0));
  const double pathRate = pacedPaths > 0 ? bench::kDeviceSamplesPerSecond : 0;
  bench::Bound limit("BM_PollLength/" + std::to_string(pacedPaths), bound(240));
  // A backlog from before a length's polls (the memory writes between rounds) would count for it.
  bench::ReplaySender sender(pacedPaths > 0 ? 2048 : 16384, 32, pathRate, 0.02);
  SessionClient session(sender.port(), std::max<size_t>(pacedPaths, 1));
  state.SetLabel(pacedPaths > 0 ? std::to_string(pacedPaths) + " paths at a device's rate" : "memory speed");
  const std::vector<double> lengths = {0.01, 0.3, 1.0, 0.1, 0.5};
  const std::vector<std::string> names = {"10ms", "300ms", "1s", "100ms", "500ms"};
  const int rounds = bench::smokeRun() ? 1 : 5;
  for (auto _ : state) {
    const double base = statusBytes("VmRSS");
    double highest = base;
    {
      limit.step("the session's first poll");
      double peak = 0, growth = 0;
      const Rate first = measure(sender, [&] { return session.once(0.001, peak, growth); });
      highest = std::max(highest, peak);
      state.counters["first_poll_ms"] = first.seconds * 1e3;
      state.counters["first_poll_samples"] = static_cast<double>(first.samples);
      state.counters["peak_rss_growth_over_data_cold_first_poll"] =
          first.samples > 0 ? growth / (static_cast<double>(first.samples) * sizeof(CoreDemodSample)) : 0;
    }
    std::vector<double> overruns;
    const bench::PollLengthFigures figures = bench::pollLengthRounds<Rate>(
        limit, lengths, names, rounds, highest,
        pacedPaths > 0 ? bench::PollTiming::kClock : bench::PollTiming::kPollsAlone,
        [&](double length, double& peak, double& growth) {
          const Rate rate = measure(sender, [&] { return session.once(length, peak, growth); });
          overruns.push_back(rate.seconds - length);
          return rate;
        });
    reportSpread(state, "poll_overrun_seconds", overruns);
    if (pacedPaths > 0) state.counters["stream_samples_per_second"] = pathRate * static_cast<double>(pacedPaths);
    bench::reportPollLengths(state, names, figures, base);
    std::vector<double> roundRatios;
    for (int r = 0; r < rounds; ++r) {
      double slowest = figures.rates[0][r], fastest = slowest;
      for (const auto& rates : figures.rates) {
        slowest = std::min(slowest, rates[r]);
        fastest = std::max(fastest, rates[r]);
      }
      roundRatios.push_back(fastest > 0 ? slowest / fastest : 0);
    }
    reportSpread(state, "ratio_slowest_vs_fastest", roundRatios);
    const auto [coldSlowest, coldFastest] = std::minmax_element(figures.cold.begin(), figures.cold.end());
    state.counters["ratio_slowest_vs_fastest_cold"] = *coldFastest > 0 ? *coldSlowest / *coldFastest : 0;
  }
}

void BM_PollPaths(benchmark::State& state) {
  // A smoke run keeps the road of many paths working with a hundred: under the sanitizers the
  // thousand subscriptions alone took half a minute.
  const auto paths = std::min<size_t>(static_cast<size_t>(state.range(0)), bench::smokeRun() ? 100 : SIZE_MAX);
  bench::Bound limit("BM_PollPaths/" + std::to_string(paths), bound(180));
  bench::ReplaySender sender(static_cast<uint32_t>(std::max<size_t>(16, 16384 / paths)));
  limit.step("subscribing");
  SessionClient session(sender.port(), paths);
  RawClient raw(sender.port(), paths);
  for (auto _ : state) {
    const Comparison c = compare(sender, session, raw, 5, limit, state);
    const auto nsPerSample = [](const Rate& r) {
      return r.samples > 0 ? r.seconds * 1e9 / static_cast<double>(r.samples) : 0;
    };
    state.counters["subscribe_seconds"] = session.subscribeSeconds();
    state.counters["baseline_subscribe_seconds"] = raw.subscribeSeconds();
    state.counters["ns_per_sample"] = nsPerSample(c.session);
    state.counters["baseline_ns_per_sample"] = nsPerSample(c.raw);
    c.report(state);
  }
}

BENCHMARK(BM_PollRoad)->Arg(0)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollLength)->Arg(0)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollPaths)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
