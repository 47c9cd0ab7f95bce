// Four paths streamed by the simulated data server as fast as flow control lets it, into a fair
// queue with a small limit per path, while a poll loop on the same event loop serves them and now
// and then stalls. Memory stays bounded and every value is accounted for: delivered, dropped and
// counted, or still held.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <string>
#include <thread>

#include "quvane/test/capnp_sim_fixture.hpp"
#include "quvane/adapters/fair_queue.hpp"

// Freed memory should go back at once, so that resident memory shows what is held.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace quvane::test {
namespace {

uint64_t residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

/// Counts what reaches the queue.
class CountingSink final : public AnnotatedValueSink {
 public:
  explicit CountingSink(AnnotatedValueSink& next) : next_(next) {}
  void push(quvane_capnp::AnnotatedValue::Reader value) override {
    ++pushed;
    next_.push(value);
  }
  uint64_t pushed = 0;

 private:
  AnnotatedValueSink& next_;
};

class FairQueueSoakTest : public CapnpSimFixture {
 protected:
  void SetUp() override {
    sim::CapnpSimOptions options;
    options.unpaced = true;
    options.unpacedRecordsPerValue = kRecordsPerValue;
    startServer(options);
    connection = std::make_unique<CapnProtoConnection>(network(), timer(), counting);
    connect();
  }

  static constexpr uint64_t kPathLimit = 64 * 1024;
  static constexpr uint32_t kRecordsPerValue = 256;
  FairQueue queue{timer(), kPathLimit};
  CountingSink counting{queue};
};

TEST_F(FairQueueSoakTest, MemoryStaysBoundedAndEveryValueIsCounted) {
  const std::vector<std::string> paths = {"/dev2345/demods/0/sample", "/dev2345/demods/1/sample",
                                          "/dev2345/demods/2/sample", "/dev2345/demods/3/sample"};
  for (const auto& path : paths) {
    await(connection->subscribe(NodePath(path)));
  }
  uint64_t delivered = 0;
  uint64_t peakHeld = 0;
  uint64_t baseline = 0;
  uint64_t peakResident = 0;
  std::map<std::string, uint64_t> servedPerPath;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; std::chrono::steady_clock::now() - start < 1500ms; ++round) {
    await(queue.populate(*event, 10ms));
    if (event->count != 0) {
      // Queued values of a path share an event, each with all its records (far below the limit).
      EXPECT_EQ(event->count % kRecordsPerValue, 0u);
      delivered += event->count / kRecordsPerValue;
      ++servedPerPath[event->path];
    }
    peakHeld = std::max(peakHeld, queue.heldBytes());
    if (round % 200 == 199) {
      std::this_thread::sleep_for(20ms);  // a slow consumer: the server gets ahead
    }
    if (baseline == 0 && std::chrono::steady_clock::now() - start > 300ms) {
      baseline = residentKiB();
    }
    if (baseline != 0 && round % 50 == 0) {
      peakResident = std::max(peakResident, residentKiB());
    }
  }
  connection.reset();  // no value arrives after the count below

  uint64_t held = 0;
  for (const auto& path : paths) {
    const auto& slot = queue.pathIndex().emplacePath(path).value();
    held += slot ? slot->size() : 0;
  }
  const auto lost = queue.takeLostValues();
  const uint64_t lostTotal = std::accumulate(lost.begin(), lost.end(), uint64_t{0},
                                             [](uint64_t sum, const auto& entry) { return sum + entry.second; });
  RecordProperty("pushed", std::to_string(counting.pushed));
  RecordProperty("lost", std::to_string(lostTotal));
  std::cout << "pushed " << counting.pushed << ", delivered " << delivered << ", lost " << lostTotal << ", held "
            << held << ", peak held bytes " << peakHeld << ", resident growth KiB "
            << (peakResident > baseline ? peakResident - baseline : 0) << "\n";

  EXPECT_GT(counting.pushed, 100u);
  EXPECT_EQ(counting.pushed, delivered + lostTotal + held);
  EXPECT_EQ(lostTotal, queue.lostValueCount());
  EXPECT_LE(peakHeld, paths.size() * kPathLimit);
  EXPECT_EQ(servedPerPath.size(), paths.size());  // no path starved
  EXPECT_LT(peakResident - std::min(peakResident, baseline), 64u * 1024) << "KiB above the level after warm-up";
}

}  // namespace
}  // namespace quvane::test
