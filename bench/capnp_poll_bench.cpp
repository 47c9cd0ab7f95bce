// Demodulator samples per second streamed from the simulated data server's Cap'n Proto side
// through a CapnProtoConnection subscription into polled events (the values copied out of their
// RPC messages into a queue, then filled into QVEvent records as a poll does), against a plain
// Cap'n Proto client of our own that subscribes the same node and only receives and drops the
// same messages, in the same run. The server streams unpaced, flow-controlled by the client, so
// the client side sets the pace. The counter ratio_vs_baseline is poll samples per second / plain
// client samples per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <capnp/rpc-twoparty.h>

#include "quvane/capnp/capnp_connection.hpp"
#include "quvane/capnp/event_filling.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/kj_asio/rpc_client.hpp"
#include "quvane/nodes/qv_event.h"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;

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

/// Samples per second of the plain client over about half a second.
double plainSamplesPerSecond() {
  PlainSubscriber plain;
  plain.receive(1u << 18);  // past the start-up
  const auto start = Clock::now();
  uint64_t received = 0;
  while (seconds(start) < 0.5) received += plain.receive(1u << 16);
  return static_cast<double>(received) / seconds(start);
}

void BM_PlainCapnpReceive(benchmark::State& state) {
  PlainSubscriber plain;
  plain.receive(1u << 18);
  uint64_t samples = 0;
  for (auto _ : state) {
    samples += plain.receive(1u << 16);
  }
  state.SetBytesProcessed(static_cast<int64_t>(samples * kSampleBytes));
  state.counters["samples_per_second"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}

void BM_CapnpSubscriptionPoll(benchmark::State& state) {
  const double baseline = plainSamplesPerSecond();
  PollQueue queue;
  CapnProtoConnection connection(loop().network(), loop().timer(), queue);
  connection.connect("127.0.0.1", server().port(), QV_API_LEVEL6).wait(loop().waitScope()).unwrap();
  connection.subscribe(NodePath(kPath)).wait(loop().waitScope()).unwrap();
  auto event = std::make_unique<QVEvent>();
  for (uint64_t warm = 0; warm < (1u << 18);) warm += queue.poll(*event);
  uint64_t samples = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    uint64_t polled = 0;
    while (polled == 0) polled = queue.poll(*event);
    samples += polled;
  }
  const double rate = static_cast<double>(samples) / seconds(start);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["samples_per_second"] = rate;
  state.counters["baseline_samples_per_second"] = baseline;
  state.counters["ratio_vs_baseline"] = rate / baseline;
}

BENCHMARK(BM_PlainCapnpReceive)->UseRealTime();
BENCHMARK(BM_CapnpSubscriptionPoll)->UseRealTime();

}  // namespace
