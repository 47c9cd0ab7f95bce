// Values per second through the fair queue with 1, 100 and 10000 ready paths: each round pushes one
// integer value to every path and then polls every path once (one value per event). The baseline,
// timed in the same iteration, is the plain way: a std::map from path to a std::deque of owned copies,
// served in turn by a cursor, filling the same events. The counter ratio_vs_baseline is fair queue
// time / baseline time; ns_per_value should stay about flat as the paths grow.
#include <benchmark/benchmark.h>

#include <capnp/message.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quvane/adapters/fair_queue.hpp"
#include "quvane/capnp/event_filling.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/nodes/qv_event.h"
#include "measure.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;

kj_asio::ThreadLocalExecutionContext& loop() {
  static auto* context =
      new kj::Own<kj_asio::ThreadLocalExecutionContext>(kj_asio::ThreadLocalExecutionContext::getOrCreate());
  return **context;
}

/// One message per path, each holding an integer value of that path.
struct Values {
  explicit Values(int64_t paths) {
    for (int64_t i = 0; i < paths; ++i) {
      auto& message = messages.emplace_back(std::make_unique<capnp::MallocMessageBuilder>());
      auto value = message->initRoot<quvane_capnp::AnnotatedValue>();
      auto metadata = value.initMetadata();
      metadata.setPath("/dev" + std::to_string(1000 + i % 100) + "/demods/" + std::to_string(i / 100) + "/sample");
      metadata.setTimestamp(static_cast<uint64_t>(i));
      value.initValue().setInt64(i);
      readers.push_back(value.asReader());
    }
  }
  std::vector<std::unique_ptr<capnp::MallocMessageBuilder>> messages;
  std::vector<quvane_capnp::AnnotatedValue::Reader> readers;
};

using bench::seconds;

void BM_FairQueueRounds(benchmark::State& state) {
  const Values values(state.range(0));
  auto event = std::make_unique<QVEvent>();
  FairQueue queue(loop().timer(), uint64_t{1} << 30);
  std::map<std::string, std::deque<OwnedStreamValue>> plain;
  std::string cursor;
  double queueSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& value : values.readers) {
      queue.push(value);
    }
    for (std::size_t i = 0; i < values.readers.size(); ++i) {
      queue.populate(*event, std::chrono::milliseconds(0)).wait(loop().waitScope()).unwrap();
    }
    queueSeconds += seconds(start);
    benchmark::DoNotOptimize(event->count);

    start = Clock::now();
    for (const auto& value : values.readers) {
      plain[value.getMetadata().getPath().cStr()].emplace_back(value);
    }
    for (std::size_t i = 0; i < values.readers.size(); ++i) {
      auto at = plain.upper_bound(cursor);
      if (at == plain.end()) at = plain.begin();
      while (at->second.empty()) {
        if (++at == plain.end()) at = plain.begin();
      }
      cursor = at->first;
      const std::size_t used = fillEventFromStreamValues(at->first, at->second.begin(), at->second.end(), *event);
      at->second.erase(at->second.begin(), at->second.begin() + static_cast<std::ptrdiff_t>(used));
    }
    plainSeconds += seconds(start);
    benchmark::DoNotOptimize(event->count);
  }
  const double valuesDone = static_cast<double>(state.iterations()) * static_cast<double>(values.readers.size());
  state.SetItemsProcessed(static_cast<int64_t>(valuesDone));
  state.counters["ns_per_value"] = queueSeconds * 1e9 / valuesDone;
  state.counters["baseline_ns_per_value"] = plainSeconds * 1e9 / valuesDone;
  state.counters["ratio_vs_baseline"] = queueSeconds / plainSeconds;
}
BENCHMARK(BM_FairQueueRounds)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
