// The API session over loopback, each figure with its baseline measured in the same run:
// - BM_GetDoubleLatency: p50 and p99 of one ApiSession::getDouble round trip to the replay sender,
//   against plain TCP round trips of the same request and reply sizes to a loopback echo server of
//   ours, in alternating rounds, each client on one CPU and each server on another (ratio_vs_baseline = p50 / baseline p50 over all rounds,
//   ratio_min/ratio_max = the spread of that ratio per round). The replay sender answers from the
//   thread that read the request, as the echo server does; the simulated server's own handling of
//   a request costs about as much as the whole client side, and would be measured with it.
// - BM_ApiSessionPoll: demodulator samples per second through ApiSession::poll into a
//   CoreNodeTree, against BinmsgConnection::poll of the same stream from the replay sender, in
//   rounds that take turns (ratio_vs_baseline = the median of session ÷ raw per round, ratio_min
//   and ratio_max the spread, ratio_cold the first round's, before any warm-up).
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/api_session/api_session.hpp"
#include "bench_bound.hpp"
#include "loopback_echo.hpp"
#include "measure.hpp"
#include "replay_sender.hpp"
#include "session_polls.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;

const std::string kRatePath = "/dev2345/demods/0/rate";

using bench::seconds;

/// The value at the fraction `q` of the sorted latencies, in microseconds.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(q * static_cast<double>(values.size() - 1));
  return values[index];
}

/// Bytes of the GET_DOUBLE request for `path` and of its reply, as the client's frame builder makes
/// them.
std::pair<size_t, size_t> getDoubleFrameSizes(const std::string& path) {
  binmsg::FrameBuilder request(binmsg::MessageCode::getDouble, 0);
  request.str(NodePath(path).string());
  binmsg::FrameBuilder reply(binmsg::replyCode(binmsg::MessageCode::getDouble), 0);
  reply.f64(0);
  return {std::move(request).finish().size(), std::move(reply).finish().size()};
}

/// Appends the latencies of `count` calls of `roundTrip`, in microseconds.
template <typename RoundTrip>
void timeRoundTrips(size_t count, std::vector<double>& latencies, RoundTrip roundTrip) {
  for (size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    roundTrip();
    latencies.push_back(seconds(start) * 1e6);
  }
}

/// Runs the calling thread on one CPU of those it may use, and threads it starts on another, until
/// its end. A round trip's wake-ups cost what the scheduler's placement of the two ends makes them:
/// on a virtual machine a wake-up on another CPU can take 70 µs, one on the same CPU a few. Placed
/// alike, the session and the plain client pay the same, and the ratio shows the client's own cost.
class PlacedEnds {
 public:
  PlacedEnds() {
    if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    int found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
      if (CPU_ISSET(cpu, &allowed_)) cpus_[found++] = cpu;
    }
    if (found == 1) cpus_[1] = cpus_[0];
    placed_ = found > 0 && pin(cpus_[1]);
  }
  ~PlacedEnds() {
    if (placed_) ::sched_setaffinity(0, sizeof allowed_, &allowed_);
  }
  /// Threads started from here on stay where they were placed; the caller moves to its own CPU.
  void moveCaller() {
    if (placed_) pin(cpus_[0]);
  }

 private:
  static bool pin(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  cpu_set_t allowed_{};
  int cpus_[2] = {0, 0};
  bool placed_ = false;
};

void BM_GetDoubleLatency(benchmark::State& state) {
  bench::Bound limit("BM_GetDoubleLatency", std::chrono::seconds(bench::smokeRun() ? 600 : 120));
  const auto [requestSize, replySize] = getDoubleFrameSizes(kRatePath);
  PlacedEnds ends;
  bench::ReplaySender sender;
  ApiSession api;
  api.connect("127.0.0.1", sender.port(), QV_API_LEVEL6, "");
  bench::LoopbackEchoServer echo(requestSize, replySize);
  bench::LoopbackPingClient ping(echo.port(), requestSize, replySize);
  ends.moveCaller();
  const auto getDouble = [&api] { benchmark::DoNotOptimize(api.getDouble(kRatePath)); };
  const auto pingPong = [&ping] { ping.roundTrip(); };
  const size_t perRound = bench::smokeRun() ? 10 : 500;
  // The first round trips of both: the cold figure.
  std::vector<double> coldSession, coldRaw;
  timeRoundTrips(perRound, coldSession, getDouble);
  timeRoundTrips(perRound, coldRaw, pingPong);
  std::vector<double> latencies, baseline, ratios;
  for (auto _ : state) {
    std::vector<double> session, raw;
    timeRoundTrips(perRound, raw, pingPong);
    timeRoundTrips(perRound, session, getDouble);
    ratios.push_back(quantile(session, 0.5) / quantile(raw, 0.5));
    latencies.insert(latencies.end(), session.begin(), session.end());
    baseline.insert(baseline.end(), raw.begin(), raw.end());
  }
  const double p50 = quantile(latencies, 0.5);
  const double baselineP50 = quantile(baseline, 0.5);
  state.counters["request_bytes"] = static_cast<double>(requestSize);
  state.counters["reply_bytes"] = static_cast<double>(replySize);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = quantile(latencies, 0.99);
  state.counters["baseline_p50_us"] = baselineP50;
  state.counters["baseline_p99_us"] = quantile(baseline, 0.99);
  state.counters["ratio_vs_baseline"] = p50 / baselineP50;
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["ratio_cold"] = quantile(coldSession, 0.5) / quantile(coldRaw, 0.5);
}

/// Polls of the same replayed stream through ApiSession::poll into a tree and through
/// BinmsgConnection::poll, taking turns.
class PollRounds {
 public:
  PollRounds() : event_(std::make_unique<QVEvent>()) {
    api_.connect("127.0.0.1", sender_.port(), QV_API_LEVEL6, "");
    api_.subscribe(bench::ReplaySender::samplePath(0));
    raw_.connect("127.0.0.1", sender_.port(), QV_API_LEVEL6);
    raw_.subscribe(NodePath(bench::ReplaySender::samplePath(0)));
  }
  /// Samples per second of ApiSession::poll over about `duration`.
  double session(double duration) {
    const auto start = Clock::now();
    const uint64_t samples = bench::pollFor(api_, duration, 0.05);
    return static_cast<double>(samples) / seconds(start);
  }
  /// Samples per second of BinmsgConnection::poll over about `duration`.
  double raw(double duration) {
    uint64_t samples = 0;
    const auto start = Clock::now();
    do {
      raw_.poll(*event_, std::chrono::seconds(1));
      samples += event_->count;
    } while (seconds(start) < duration);
    return static_cast<double>(samples) / seconds(start);
  }

 private:
  bench::ReplaySender sender_;
  ApiSession api_;
  BinmsgConnection raw_;
  std::unique_ptr<QVEvent> event_;
};

void BM_ApiSessionPoll(benchmark::State& state) {
  bench::Bound limit("BM_ApiSessionPoll", std::chrono::seconds(bench::smokeRun() ? 600 : 120));
  PollRounds polls;
  const double round = bench::smokeRun() ? 0.01 : 0.2;
  // The first round of each, before any warm-up, is the cold figure.
  const double coldRaw = polls.raw(round);
  const double coldSession = polls.session(round);
  polls.raw(5 * round);
  polls.session(5 * round);
  std::vector<double> ratios, sessionRates, rawRates;
  bool rawFirst = true;
  for (auto _ : state) {
    double raw = 0, session = 0;
    if (rawFirst) {
      raw = polls.raw(round);
      session = polls.session(round);
    } else {
      session = polls.session(round);
      raw = polls.raw(round);
    }
    rawFirst = !rawFirst;
    ratios.push_back(raw > 0 ? session / raw : 0);
    sessionRates.push_back(session);
    rawRates.push_back(raw);
  }
  state.counters["samples_per_second"] = quantile(sessionRates, 0.5);
  state.counters["baseline_samples_per_second"] = quantile(rawRates, 0.5);
  state.counters["ratio_vs_baseline"] = quantile(ratios, 0.5);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["ratio_cold"] = coldRaw > 0 ? coldSession / coldRaw : 0;
}

// One iteration is one round of each kind: short rounds, so that both kinds meet the same load.
BENCHMARK(BM_GetDoubleLatency)->UseRealTime()->Iterations(30);
BENCHMARK(BM_ApiSessionPoll)->UseRealTime()->Iterations(15)->Unit(benchmark::kMillisecond);

}  // namespace
