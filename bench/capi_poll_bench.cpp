// Poll throughput through the C interface against the same poll through ApiSession directly, in
// one run: both poll demodulator sample events into a QVEvent from a replay sender that streams
// from memory faster than either client takes them, in alternating rounds after a warm-up.
// ratio_vs_baseline = samples per second through qvAPIPollDataEx ÷ through ApiSession::pollDataEx
// (median over the rounds; ratio_min/ratio_max = spread).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quvane/api_session/api_session.hpp"
#include "quvane/capi/quvane.h"
#include "measure.hpp"
#include "replay_sender.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;

using bench::seconds;
using bench::span;

using bench::Rate;

template <typename Poll>
Rate pollFor(double duration, QVEvent& event, Poll poll) {
  Rate rate;
  const auto start = Clock::now();
  while (seconds(start) < duration) {
    poll(event);
    rate.samples += event.count;
  }
  rate.seconds = seconds(start);
  return rate;
}

class CapiClient {
 public:
  explicit CapiClient(uint16_t port) : event_(qvAPIAllocateEventEx(), &qvAPIDeallocateEventEx) {
    check(qvAPIInit(&handle_));
    check(qvAPIConnectEx(handle_, "127.0.0.1", port, QV_API_LEVEL6, nullptr));
    check(qvAPISubscribe(handle_, bench::ReplaySender::samplePath(0).c_str()));
  }
  ~CapiClient() { qvAPIDestroy(handle_); }
  Rate run(double duration) {
    return pollFor(duration, *event_, [this](QVEvent& event) { check(qvAPIPollDataEx(handle_, &event, 1000)); });
  }

 private:
  void check(QVResult_enum code) {
    if (code != QV_SUCCESS) {
      char text[1024] = "";
      qvAPIGetLastError(handle_, text, sizeof text);
      throw std::runtime_error("C interface call failed: " + std::string(text));
    }
  }

  QVConnectionProxy* handle_ = nullptr;
  std::unique_ptr<QVEvent, void (*)(QVEvent*)> event_;
};

class SessionClient {
 public:
  explicit SessionClient(uint16_t port) : event_(std::make_unique<QVEvent>()) {
    api_.connect("127.0.0.1", port, QV_API_LEVEL6, "");
    api_.subscribe(bench::ReplaySender::samplePath(0));
  }
  Rate run(double duration) {
    return pollFor(duration, *event_, [this](QVEvent& event) { api_.pollDataEx(event, 1000); });
  }

 private:
  ApiSession api_;
  std::unique_ptr<QVEvent> event_;
};

void BM_CapiPoll(benchmark::State& state) {
  // One sender per client, so that neither waits for the other's stream.
  bench::ReplaySender capiSender(static_cast<uint32_t>(state.range(0)));
  bench::ReplaySender sessionSender(static_cast<uint32_t>(state.range(0)));
  CapiClient capi(capiSender.port());
  SessionClient session(sessionSender.port());
  for (auto _ : state) {
    // The first runs of both clients: the cold figure.
    const Rate coldCapi = capi.run(span(1.0));
    const Rate coldSession = session.run(span(1.0));
    std::vector<double> ratios;
    Rate c, s;
    for (int i = 0; i < 7; ++i) {
      const Rate rc = capi.run(span(0.4));
      const Rate rs = session.run(span(0.4));
      ratios.push_back(rc.perSecond() / std::max(rs.perSecond(), 1.0));
      c.samples += rc.samples;
      c.seconds += rc.seconds;
      s.samples += rs.samples;
      s.seconds += rs.seconds;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["samples_per_second"] = c.perSecond();
    state.counters["baseline_samples_per_second"] = s.perSecond();
    state.counters["ratio_vs_baseline"] = ratios[ratios.size() / 2];
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.counters["ratio_cold"] = coldCapi.perSecond() / std::max(coldSession.perSecond(), 1.0);
  }
}
// Samples per event: small events weigh the per-call cost of the C layer, large ones the copy.
BENCHMARK(BM_CapiPoll)->Arg(16)->Arg(16384)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
