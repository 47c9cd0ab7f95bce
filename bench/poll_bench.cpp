// Poll steps (`PollToNodeTree`) of demodulator sample batches from a session that hands out the same
// prepared event again and again, against copying the event's bytes as a connection's receive does.
// ratio_vs_baseline: time of one poll step over the time of copying its event, measured in the
// same run with the same number of events.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/poll/async_request_tracker.hpp"
#include "quvane/poll/client_command_processor.hpp"
#include "quvane/poll/device_timestamps.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;

/// The event's header and its used data: what a receive writes.
std::vector<uint8_t> demodEventImage(size_t records) {
  std::vector<uint8_t> image(offsetof(QVEvent, data) + records * sizeof(QVDemodSample));
  QVEvent header{};
  header.valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  header.count = static_cast<uint32_t>(records);
  const std::string path = "/dev1234/demods/0/sample";
  std::memcpy(header.path, path.c_str(), path.size() + 1);
  std::memcpy(image.data(), &header, offsetof(QVEvent, data));
  for (size_t i = 0; i < records; ++i) {
    QVDemodSample sample{};
    sample.timestamp = 1000 + 8 * i;
    sample.x = 1e-3 * static_cast<double>(i);
    sample.y = -1e-3 * static_cast<double>(i);
    sample.frequency = 1e5;
    sample.phase = 0.5;
    sample.auxIn0 = 0.25;
    sample.auxIn1 = -0.25;
    std::memcpy(image.data() + offsetof(QVEvent, data) + i * sizeof(sample), &sample, sizeof(sample));
  }
  return image;
}

/// A session whose every poll receives the prepared event.
class ReplaySession final : public PollSession {
 public:
  explicit ReplaySession(std::vector<uint8_t> image)
      : image_(std::move(image)),
        buffer_(std::make_unique<QVEvent>()),
        processor_(*this, {}, tracker_, lastPoll_, 6, deviceTimestamps_, *buffer_) {}

  void execute(ClientCommand& command) override { command.execute(processor_); }
  double getTimeBase(const NodePath&) override { return 1.0 / 60e6; }
  double getMaxDemodRate(const NodePath&) override { return 14e6; }
  void pollEvent(QVEvent& event, std::chrono::milliseconds) override {
    std::memcpy(&event, image_.data(), image_.size());
    event.value = event.data;
  }
  std::string getString(const NodePath&) override { return {}; }

 private:
  std::vector<uint8_t> image_;
  std::unique_ptr<QVEvent> buffer_;
  AsyncRequestTracker tracker_;
  DeviceTimestamps deviceTimestamps_;
  Clock::time_point lastPoll_;
  detail::ClientCommandProcessor processor_;
};

/// Keeps the node at a steady size, as a poll that hands its tree on would: the buffer's storage
/// stays, so appending measures the steady state rather than the growth of a fresh buffer.
void trim(CoreNodeTree& tree) {
  for (auto& [path, node] : tree) {
    auto& demods = static_cast<qvData<CoreDemodSample>&>(*node);
    if (demods.lastChunk().samples.size() >= (1u << 16)) {
      demods.clearLastBuffer();
    }
  }
}

void BM_PollToNodeTree(benchmark::State& state) {
  const auto records = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> image = demodEventImage(records);
  ReplaySession session(image);
  CoreNodeTree tree;
  // The first steps make the node and its buffer; measure appending to it.
  for (int i = 0; i < 2 * (1 << 16) / static_cast<int>(records) + 1; ++i) {
    PollToNodeTree warm(0, tree, 0, nullptr);
    session.execute(warm);
    trim(tree);
  }

  const auto pollStart = Clock::now();
  for (auto _ : state) {
    PollToNodeTree step(0, tree, 0, nullptr);
    session.execute(step);
    trim(tree);
  }
  const auto pollTime = Clock::now() - pollStart;
  const auto events = static_cast<int64_t>(state.iterations());

  // Baseline: the same bytes, copied as many times.
  auto target = std::make_unique<QVEvent>();
  const auto copyStart = Clock::now();
  for (int64_t i = 0; i < events; ++i) {
    std::memcpy(target.get(), image.data(), image.size());
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
  }
  const auto copyTime = Clock::now() - copyStart;

  state.SetItemsProcessed(events * static_cast<int64_t>(records));
  state.SetBytesProcessed(events * static_cast<int64_t>(image.size()));
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
  const double pollNs = std::chrono::duration<double, std::nano>(pollTime).count();
  const double copyNs = std::chrono::duration<double, std::nano>(copyTime).count();
  state.counters["copy_events_per_second"] = copyNs > 0 ? static_cast<double>(events) * 1e9 / copyNs : 0.0;
  state.counters["ratio_vs_baseline"] = copyNs > 0 ? pollNs / copyNs : 0.0;
}

BENCHMARK(BM_PollToNodeTree)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace
