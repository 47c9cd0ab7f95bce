// The Cap'n Proto poll road against a stream sender in a process of its own (capnp_stream_sender)
// that sends pre-encoded demodulator samples as fast as the socket and the stream's flow control
// take them, so that the client, not the server, sets the pace:
// - BM_CapnpSessionPoll: samples per second of ApiSession::poll into a node tree, through the
//   broker's queue, ÷ a plain Cap'n Proto client that subscribes the same node and only receives
//   and drops the messages (ratio_vs_baseline), with the CPU per sample of each (the process's
//   CPU: the sender's is not in it) and cpu_ratio_vs_baseline = the plain client's CPU per sample
//   ÷ the session's. Rounds take turns (which side goes first changes every round); the side not
//   measured is unsubscribed meanwhile, so that it receives nothing. Figures are medians over the
//   rounds with their spread (_min, _max); the _cold figures come from a first round of new
//   clients without warm-up. sender_busy and baseline_sender_busy are the share of each side's
//   time that the sender was busy: near 1, the sender, not the client, set the pace;
//   baseline_sender_cpu_ns_per_sample beside the plain client's own shows how close it is to that.
// - BM_CapnpPollLength: one session's back-to-back polls of 0.01, 0.3, 1, 0.1 and 0.5 s in rounds
//   (a long poll followed by shorter ones), without warm-up: peak_rss_over_data is, round by
//   round, the peak resident memory above the size before the first poll ÷ the bytes of samples
//   of the round's largest poll, the queue's backlog included (spread, first round _cold);
//   peak_rss_growth_over_data the largest growth during one poll ÷ its own samples, the same way;
//   samples per second of each length beside, and the 1 s polls against
//   plain stores into fresh memory (ratio_1s_vs_fresh_memory). poll_overrun_seconds is how much
//   longer than its recording time a poll took, over all polls: a stream faster than the client
//   leaves a backlog behind each poll, which must wait for the next one.
// - BM_CapnpPollBehindBacklog: polls of 0.5 s, each after 0.5 s in which the program does other
//   work while the stream fills the session's queue: poll_overrun_seconds is how much longer than
//   its recording time each poll took (_cold: the first, whose buffer has no size to go by), with
//   the samples of each poll beside (samples_per_poll).
// Each benchmark has a bound of its own and stops the program with a message when it passes it.
// The test suite's smoke run (QUVANE_BENCH_SMOKE set) shortens every duration.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <capnp/rpc-twoparty.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/capnp/capnp_connection.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/kj_asio/rpc_client.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_event.h"
#include "bench_bound.hpp"
#include "capnp_sender_process.hpp"
#include "measure.hpp"
#include "poll_lengths.hpp"
#include "round_stats.hpp"
#include "session_polls.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;
using quvane::bench::reportSpread;

const std::string kPath = "/dev2345/demods/0/sample";
constexpr uint64_t kSampleBytes = sizeof(QVDemodSample);

using bench::bound;
using bench::processCpuSeconds;
using bench::seconds;
using bench::span;
using bench::statusBytes;

/// The sender, started once for the program.
const bench::CapnpSenderProcess& sender() {
  static auto* process = new bench::CapnpSenderProcess(QUVANE_CAPNP_SENDER);
  return *process;
}

kj_asio::ThreadLocalExecutionContext& loop() {
  static auto* context = new kj::Own<kj_asio::ThreadLocalExecutionContext>(
      kj_asio::ThreadLocalExecutionContext::getOrCreate());
  return **context;
}

struct Rate : bench::Rate {
  double senderCpu = 0;
  /// The share of the time the sender was busy: near 1, the sender set the pace.
  double senderBusy() const { return seconds > 0 ? senderCpu / seconds : 0; }
  double senderCpuNsPerSample() const { return samples > 0 ? 1e9 * senderCpu / static_cast<double>(samples) : 0; }
  void add(const Rate& r) {
    bench::Rate::add(r);
    senderCpu += r.senderCpu;
  }
};

/// Times `run` (which returns its samples) by the clock, by the process's CPU and by the sender's.
template <typename Run>
Rate measure(Run run) {
  Rate rate;
  const double cpuBefore = processCpuSeconds();
  const double senderBefore = sender().cpuSeconds();
  const auto start = Clock::now();
  rate.samples = run();
  rate.seconds = seconds(start);
  rate.cpu = processCpuSeconds() - cpuBefore;
  rate.senderCpu = sender().cpuSeconds() - senderBefore;
  return rate;
}

/// Wakes one waiter at the next arrival. Waiting on it lets the loop run only until something
/// arrives: pumping the loop until it is idle would never end while the sender streams.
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

/// The plain client: past the hello, a subscribe call with a handle of its own, then only
/// receiving.
class PlainSubscriber {
 public:
  PlainSubscriber() {
    capnp::ReaderOptions options;
    options.traversalLimitInWords = CapnProtoConnection::traversalLimitWords;
    rpc_ = kj_asio::RpcClient::launch(loop().network(), "127.0.0.1", sender().port(), options, helloSize)
               .wait(loop().waitScope());
    subscribe();
  }

  void subscribe() {
    auto request = session().subscribeRequest();
    auto subscription = request.initRequest();
    subscription.setPath(kPath);
    subscription.setHandle(kj::heap<DroppingHandle>(samples_, arrival_));
    subscription.initClient(16);
    request.send().wait(loop().waitScope());
  }

  /// Ends the stream; what is under way still arrives and is dropped.
  void unsubscribe() {
    auto request = session().unsubscribeRequest();
    request.initClient(16);
    request.initPaths(1).set(0, kPath);
    request.send().wait(loop().waitScope());
  }

  /// Receives until `count` more samples have arrived; returns how many did.
  uint64_t receive(uint64_t count) {
    const uint64_t start = samples_;
    while (samples_ - start < count) arrival_.wait();
    return samples_ - start;
  }

  /// Receives for about `duration`; returns the samples.
  uint64_t run(double duration) {
    uint64_t received = 0;
    const auto start = Clock::now();
    do {
      received += receive(1);
    } while (seconds(start) < duration);
    return received;
  }

 private:
  quvane_capnp::Session::Client session() { return rpc_->bootstrap().castAs<quvane_capnp::Session>(); }

  uint64_t samples_ = 0;
  Arrival arrival_;
  std::unique_ptr<kj_asio::RpcClient> rpc_;
};

/// The API session as a front end uses it: connected through the automatic detection, which
/// falls back to the broker for a Cap'n Proto server, one subscription, polls into node trees.
class SessionClient {
 public:
  SessionClient() {
    api_.connect("127.0.0.1", sender().port(), QV_API_LEVEL6, "");
    api_.subscribe(kPath);
  }
  void subscribe() { api_.subscribe(kPath); }
  void unsubscribe() { api_.unsubscribe(kPath); }
  uint64_t run(double duration, double pollSeconds) { return bench::pollFor(api_, duration, pollSeconds); }
  uint64_t once(double pollSeconds, double& peak, double& growth) {
    return bench::pollOnce(api_, pollSeconds, peak, growth);
  }

 private:
  ApiSession api_;
};

/// Rounds of each side. Between its rounds a side is unsubscribed, so that it receives nothing
/// while the other side is measured: both share the machine, and the session's queue would take in
/// the stream on a thread of its own.
struct Comparison {
  std::vector<double> ratios, cpuRatios, sessionCpuNs, plainCpuNs, sessionRates, plainRates, sessionSenderBusy,
      plainSenderBusy, plainSenderCpuNs;

  /// One round of each, `warm` seconds of receiving or polling before the timed part of each.
  void round(SessionClient& sessionClient, PlainSubscriber& plainClient, double roundSeconds, double warm,
             bool plainFirst) {
    Rate session, plain;
    const auto runPlain = [&] {
      if (warm > 0) plainClient.run(warm);
      plain = measure([&] { return plainClient.run(roundSeconds); });
    };
    const auto runSession = [&] {
      if (warm > 0) sessionClient.run(warm, 0.05);
      session = measure([&] { return sessionClient.run(roundSeconds, 0.05); });
    };
    if (plainFirst) {
      sessionClient.unsubscribe();
      runPlain();
      plainClient.unsubscribe();
      sessionClient.subscribe();
      runSession();
      plainClient.subscribe();
    } else {
      plainClient.unsubscribe();
      runSession();
      sessionClient.unsubscribe();
      plainClient.subscribe();
      runPlain();
      sessionClient.subscribe();
    }
    ratios.push_back(session.perSecond() / std::max(plain.perSecond(), 1.0));
    cpuRatios.push_back(session.cpuNsPerSample() > 0 ? plain.cpuNsPerSample() / session.cpuNsPerSample() : 0);
    sessionCpuNs.push_back(session.cpuNsPerSample());
    plainCpuNs.push_back(plain.cpuNsPerSample());
    sessionRates.push_back(session.perSecond());
    plainRates.push_back(plain.perSecond());
    sessionSenderBusy.push_back(session.senderBusy());
    plainSenderBusy.push_back(plain.senderBusy());
    plainSenderCpuNs.push_back(plain.senderCpuNsPerSample());
  }
};

void BM_CapnpSessionPoll(benchmark::State& state) {
  bench::Bound limit("BM_CapnpSessionPoll", bound(180));
  limit.step("starting the sender");
  (void)sender();
  const int rounds = bench::smokeRun() ? 1 : 9;
  for (auto _ : state) {
    // The first round meets what a program meets on its first polls: new clients, no warm-up.
    limit.step("the cold round");
    Comparison cold;
    {
      SessionClient session;
      PlainSubscriber plain;
      cold.round(session, plain, span(0.4), 0, false);
    }
    limit.step("the warm-up");
    SessionClient session;
    PlainSubscriber plain;
    plain.unsubscribe();
    session.run(span(1.0), 0.05);
    session.unsubscribe();
    plain.subscribe();
    plain.run(span(1.0));
    session.subscribe();
    Comparison c;
    for (int i = 0; i < rounds; ++i) {
      limit.step("round " + std::to_string(i + 1));
      c.round(session, plain, span(0.4), span(0.1), i % 2 == 0);
    }
    reportSpread(state, "ratio_vs_baseline", c.ratios);
    reportSpread(state, "cpu_ratio_vs_baseline", c.cpuRatios);
    reportSpread(state, "cpu_ns_per_sample", c.sessionCpuNs);
    reportSpread(state, "baseline_cpu_ns_per_sample", c.plainCpuNs);
    reportSpread(state, "samples_per_second", c.sessionRates);
    reportSpread(state, "baseline_samples_per_second", c.plainRates);
    reportSpread(state, "sender_busy", c.sessionSenderBusy);
    reportSpread(state, "baseline_sender_busy", c.plainSenderBusy);
    reportSpread(state, "baseline_sender_cpu_ns_per_sample", c.plainSenderCpuNs);
    const bool plainHeld = bench::median(c.plainSenderBusy) > 0.9;
    const bool sessionHeld = bench::median(c.sessionSenderBusy) > 0.9;
    if (!bench::smokeRun() && plainHeld && sessionHeld) {
      // Both took all the sender gave: the ratio is the sender's pace beside the session (whose
      // copies share the memory with it) against its pace beside the plain client.
      state.SetLabel("the sender held back both clients");
      std::fprintf(stderr, "BM_CapnpSessionPoll: the sender was busy %.0f %% of the plain client's rounds and %.0f %% "
                   "of the session's, so it set the pace of both; ratio_vs_baseline compares its own pace beside "
                   "each.\n",
                   100 * bench::median(c.plainSenderBusy), 100 * bench::median(c.sessionSenderBusy));
    } else if (!bench::smokeRun() && plainHeld) {
      // The plain client took all the sender gave: the ratio then flatters the session.
      state.SetLabel("the sender held back the plain client");
      std::fprintf(stderr, "BM_CapnpSessionPoll: the sender was busy %.0f %% of the plain client's rounds, so it, "
                   "not the client, set their pace; ratio_vs_baseline is too high.\n",
                   100 * bench::median(c.plainSenderBusy));
    }
    state.counters["ratio_cold"] = cold.ratios.front();
    state.counters["cpu_ratio_cold"] = cold.cpuRatios.front();
    state.counters["cpu_ns_per_sample_cold"] = cold.sessionCpuNs.front();
    state.counters["baseline_cpu_ns_per_sample_cold"] = cold.plainCpuNs.front();
  }
}

void BM_CapnpPollLength(benchmark::State& state) {
  bench::Bound limit("BM_CapnpPollLength", bound(240));
  limit.step("connecting");
  SessionClient session;
  const std::vector<double> lengths = {0.01, 0.3, 1.0, 0.1, 0.5};
  const std::vector<std::string> names = {"10ms", "300ms", "1s", "100ms", "500ms"};
  const int rounds = bench::smokeRun() ? 1 : 3;
  for (auto _ : state) {
    const double base = statusBytes("VmRSS");
    std::vector<double> overruns;
    const bench::PollLengthFigures figures = bench::pollLengthRounds<Rate>(
        limit, lengths, names, rounds, base, bench::PollTiming::kPollsAlone,
        [&](double length, double& peak, double& growth) {
          const Rate rate = measure([&] { return session.once(length, peak, growth); });
          overruns.push_back(rate.seconds - length);
          return rate;
        });
    bench::reportPollLengths(state, names, figures, base);
    reportSpread(state, "poll_overrun_seconds", overruns);
  }
}

void BM_CapnpPollBehindBacklog(benchmark::State& state) {
  bench::Bound limit("BM_CapnpPollBehindBacklog", bound(120));
  limit.step("connecting");
  SessionClient session;
  const int rounds = bench::smokeRun() ? 1 : 7;
  const double length = span(0.5);
  for (auto _ : state) {
    std::vector<double> overruns, samples;
    for (int r = 0; r < rounds; ++r) {
      limit.step("round " + std::to_string(r + 1));
      std::this_thread::sleep_for(std::chrono::duration<double>(length));
      double peak = 0, growth = 0;
      const Rate rate = measure([&] { return session.once(length, peak, growth); });
      overruns.push_back(rate.seconds - length);
      samples.push_back(static_cast<double>(rate.samples));
    }
    reportSpread(state, "poll_overrun_seconds", overruns);
    reportSpread(state, "samples_per_poll", samples);
    state.counters["poll_overrun_seconds_cold"] = overruns.front();
  }
}

BENCHMARK(BM_CapnpSessionPoll)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapnpPollLength)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CapnpPollBehindBacklog)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
