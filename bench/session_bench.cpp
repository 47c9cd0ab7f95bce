// The API session over loopback, each figure with its baseline measured in the same run:
// - BM_GetDoubleLatency: p50 and p99 of one ApiSession::getDouble round trip to the replay sender,
//   against plain TCP round trips of the same request and reply sizes to a loopback echo server of
//   ours, in alternating rounds (ratio_vs_baseline = p50 / baseline p50 over all rounds,
//   ratio_min/ratio_max = the spread of that ratio per round). The replay sender answers from the
//   thread that read the request, as the echo server does; the simulated server's own handling of
//   a request costs about as much as the whole client side, and would be measured with it.
// - BM_ApiSessionPoll: demodulator samples per second through ApiSession::poll into a
//   CoreNodeTree, against BinmsgConnection::poll on the same unpaced stream (ratio_vs_baseline =
//   poll samples per second / raw samples per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/api_session/api_session.hpp"
#include "demod_sample_count.hpp"
#include "loopback_echo.hpp"
#include "replay_sender.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;

const std::string kRatePath = "/dev2345/demods/0/rate";
const std::string kSamplePath = "/dev2345/demods/0/sample";

sim::DataServerSim& unpacedServer() {
  static sim::DataServerSim* instance = [] {
    sim::SimOptions options;
    options.unpaced = true;
    auto* made = new sim::DataServerSim(options);
    made->start();
    return made;
  }();
  return *instance;
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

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

void BM_GetDoubleLatency(benchmark::State& state) {
  const auto [requestSize, replySize] = getDoubleFrameSizes(kRatePath);
  bench::ReplaySender sender;
  ApiSession api;
  api.connect("127.0.0.1", sender.port(), QV_API_LEVEL6, "");
  bench::LoopbackEchoServer echo(requestSize, replySize);
  bench::LoopbackPingClient ping(echo.port(), requestSize, replySize);
  const auto getDouble = [&api] { benchmark::DoNotOptimize(api.getDouble(kRatePath)); };
  const auto pingPong = [&ping] { ping.roundTrip(); };
  const size_t perRound = bench::smokeRun() ? 10 : 500;
  std::vector<double> warmUp;
  timeRoundTrips(perRound, warmUp, getDouble);
  timeRoundTrips(perRound, warmUp, pingPong);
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
}

/// Samples per second of BinmsgConnection::poll on the unpaced stream over `duration`.
double rawSamplesPerSecond(std::chrono::duration<double> duration) {
  BinmsgConnection connection;
  connection.connect("127.0.0.1", unpacedServer().port(), QV_API_LEVEL6);
  connection.subscribe(NodePath(kSamplePath));
  auto event = std::make_unique<QVEvent>();
  for (int i = 0; i < 8; ++i) connection.poll(*event, std::chrono::seconds(1));
  uint64_t samples = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < duration) {
    connection.poll(*event, std::chrono::seconds(1));
    samples += event->count;
  }
  return static_cast<double>(samples) / seconds(start);
}

void BM_ApiSessionPoll(benchmark::State& state) {
  ApiSession api;
  api.connect("127.0.0.1", unpacedServer().port(), QV_API_LEVEL6, "");
  api.subscribe(kSamplePath);
  benchmark::DoNotOptimize(api.poll(0.05, 1000, 0));
  uint64_t samples = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    CoreNodeTree tree = api.poll(0.05, 1000, 0);
    samples += bench::countDemodSamples(tree);
  }
  const double elapsed = seconds(start);
  const double rate = static_cast<double>(samples) / elapsed;
  api.unsubscribe(kSamplePath);
  const double baseline = rawSamplesPerSecond(std::chrono::duration<double>(std::max(elapsed, 0.2)));
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["samples_per_second"] = rate;
  state.counters["baseline_samples_per_second"] = baseline;
  state.counters["ratio_vs_baseline"] = baseline > 0 ? rate / baseline : 0;
}

// One iteration is one round of each kind: short rounds, so that both kinds meet the same load.
BENCHMARK(BM_GetDoubleLatency)->UseRealTime()->Iterations(30);
BENCHMARK(BM_ApiSessionPoll)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
