// Demodulator samples per second streamed from the simulated data server's Cap'n Proto side
// through a CapnProtoConnection subscription into polled events (the values copied out of their
// RPC messages into a queue, then filled into QVEvent records as a poll does), against a plain
// Cap'n Proto client of our own that subscribes the same node and only receives and drops the
// same messages, in the same run. The server streams unpaced, flow-controlled by the client, so
// the client side sets the pace. The counter ratio_vs_baseline is the median over rounds, taking
// turns, of poll samples per second / plain client samples per second (ratio_min/ratio_max the
// spread, ratio_cold the first round's, without warm-up).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <capnp/rpc-twoparty.h>

#include "quvane/capnp/capnp_connection.hpp"
#include "quvane/capnp/event_filling.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/kj_asio/rpc_client.hpp"
#include "quvane/nodes/qv_event.h"
#include "bench_bound.hpp"
#include "round_stats.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;
using quvane::bench::median;

const std::string kPath = "/dev2345/demods/0/sample";
constexpr uint64_t kSampleBytes = sizeof(QVDemodSample);

sim::CapnpServerSim& server() {
  static sim::CapnpServerSim* instance = [] {
    sim::CapnpSimOptions options;
    options.unpaced = true;
    auto* made = new sim::CapnpServerSim(options);
    made->start();
    return made;
  }();
  return *instance;
}

kj_asio::ThreadLocalExecutionContext& loop() {
  static auto* context = new kj::Own<kj_asio::ThreadLocalExecutionContext>(
      kj_asio::ThreadLocalExecutionContext::getOrCreate());
  return **context;
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Wakes one waiter at the next arrival. Waiting on it lets the loop run only until something
/// arrives: pumping the loop until it is idle would never end while the server streams unpaced.
class Arrival {
 public:
  void wait() {
    auto paf = kj::newPromiseAndFulfiller<void>();
    *fulfiller_ = kj::mv(paf.fulfiller);
    paf.promise.wait(loop().waitScope());
  }
  void notify() {
    if (fulfiller_->get() != nullptr) {
      (*fulfiller_)->fulfill();
      *fulfiller_ = nullptr;
    }
  }

 private:
  DestructorCatcher<kj::Own<kj::PromiseFulfiller<void>>> fulfiller_;
};

/// Counts the samples of each batch and drops them.
class DroppingHandle final : public quvane_capnp::StreamingHandle::Server {
 public:
  DroppingHandle(uint64_t& samples, Arrival& arrival) : samples_(samples), arrival_(arrival) {}

 protected:
  kj::Promise<void> sendValues(SendValuesContext context) override {
    for (const auto value : context.getParams().getValues()) {
      samples_ += value.getValue().getVectorData().getData().size() / kSampleBytes;
    }
    arrival_.notify();
    return kj::READY_NOW;
  }

 private:
  uint64_t& samples_;
  Arrival& arrival_;
};

/// The plain client: the hello, one subscribe call with its own handle, then only receiving.
class PlainSubscriber {
 public:
  PlainSubscriber() {
    capnp::ReaderOptions options;
    options.traversalLimitInWords = CapnProtoConnection::traversalLimitWords;
    rpc_ = kj_asio::RpcClient::launch(loop().network(), "127.0.0.1", server().port(), options, helloSize)
               .wait(loop().waitScope());
    auto request = rpc_->bootstrap().castAs<quvane_capnp::Session>().subscribeRequest();
    auto subscription = request.initRequest();
    subscription.setPath(kPath);
    subscription.setHandle(kj::heap<DroppingHandle>(samples_, arrival_));
    subscription.initClient(16);
    request.send().wait(loop().waitScope());
  }

  /// Receives until `count` more samples have arrived; returns how many did.
  uint64_t receive(uint64_t count) {
    const uint64_t start = samples_;
    while (samples_ - start < count) {
      arrival_.wait();
    }
    return samples_ - start;
  }

 private:
  uint64_t samples_ = 0;
  Arrival arrival_;
  std::unique_ptr<kj_asio::RpcClient> rpc_;
};

/// The connection's sink as a poll sees it: private copies, queued until filled into events.
class PollQueue final : public AnnotatedValueSink {
 public:
  void push(quvane_capnp::AnnotatedValue::Reader value) override {
    values_.push_back(std::make_unique<OwnedStreamValue>(value));
    arrival_.notify();
  }

  /// Fills the next event, if any value waits; returns its samples.
  uint64_t poll(QVEvent& event) {
    if (values_.empty()) {
      arrival_.wait();
      return 0;
    }
    const std::size_t used = fillEventFromStreamValues(kPath, values_.begin(), values_.end(), event);
    values_.erase(values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(used));
    return event.count;  // sample records, each of kSampleBytes
  }

 private:
  std::deque<std::unique_ptr<StreamValue>> values_;
  Arrival arrival_;
};

/// Samples per second of a new plain client over about `round` seconds, after `warm` samples.
double plainRound(double round, uint64_t warm) {
  PlainSubscriber plain;
  if (warm > 0) plain.receive(warm);
  const auto start = Clock::now();
  uint64_t received = 0;
  do {
    received += plain.receive(1u << 16);
  } while (seconds(start) < round);
  return static_cast<double>(received) / seconds(start);
}

/// Samples per second of a new connection's subscription polled into events over about `round`
/// seconds, after `warm` samples.
double pollRound(double round, uint64_t warm) {
  PollQueue queue;
  CapnProtoConnection connection(loop().network(), loop().timer(), queue);
  connection.connect("127.0.0.1", server().port(), QV_API_LEVEL6).wait(loop().waitScope()).unwrap();
  connection.subscribe(NodePath(kPath)).wait(loop().waitScope()).unwrap();
  auto event = std::make_unique<QVEvent>();
  for (uint64_t taken = 0; taken < warm;) taken += queue.poll(*event);
  uint64_t samples = 0;
  const auto start = Clock::now();
  do {
    samples += queue.poll(*event);
  } while (seconds(start) < round);
  return static_cast<double>(samples) / seconds(start);
}

void BM_PlainCapnpReceive(benchmark::State& state) {
  bench::Bound limit("BM_PlainCapnpReceive", std::chrono::seconds(bench::smokeRun() ? 600 : 120));
  PlainSubscriber plain;
  plain.receive(1u << 18);
  uint64_t samples = 0;
  for (auto _ : state) {
    samples += plain.receive(1u << 16);
  }
  state.SetBytesProcessed(static_cast<int64_t>(samples * kSampleBytes));
  state.counters["samples_per_second"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

// One iteration is one round of each side, taking turns which goes first. Each round has a client
// of its own, so that the side not measured receives nothing meanwhile: both share one event loop.
void BM_CapnpSubscriptionPoll(benchmark::State& state) {
  bench::Bound limit("BM_CapnpSubscriptionPoll", std::chrono::seconds(bench::smokeRun() ? 600 : 180));
  const double round = bench::smokeRun() ? 0.01 : 0.3;
  const uint64_t warm = bench::smokeRun() ? 0 : 1u << 18;
  // The cold figure: each side's first samples, without warm-up.
  const double coldPlain = plainRound(round, 0);
  const double coldPoll = pollRound(round, 0);
  std::vector<double> ratios, rates, baselines;
  bool plainFirst = true;
  for (auto _ : state) {
    double base = 0, rate = 0;
    if (plainFirst) {
      base = plainRound(round, warm);
      rate = pollRound(round, warm);
    } else {
      rate = pollRound(round, warm);
      base = plainRound(round, warm);
    }
    plainFirst = !plainFirst;
    ratios.push_back(base > 0 ? rate / base : 0);
    rates.push_back(rate);
    baselines.push_back(base);
  }
  state.counters["samples_per_second"] = median(rates);
  state.counters["baseline_samples_per_second"] = median(baselines);
  state.counters["ratio_vs_baseline"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["ratio_cold"] = coldPlain > 0 ? coldPoll / coldPlain : 0;
}

BENCHMARK(BM_PlainCapnpReceive)->UseRealTime();
BENCHMARK(BM_CapnpSubscriptionPoll)->UseRealTime()->Iterations(9);

}  // namespace
