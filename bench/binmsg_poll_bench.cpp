// Demodulator samples per second from the simulated data server through BinmsgConnection::poll,
// against draining the same byte stream from a plain socket in the same run. The server streams
// unpaced (as fast as the connection takes the data), so the client side sets the pace. The
// counter ratio_vs_baseline is the median over rounds, taking turns, of poll samples per second /
// plain-socket samples per second (ratio_min/ratio_max the spread, ratio_cold the first round's).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/nodes/qv_event.h"
#include "bench_bound.hpp"
#include "measure.hpp"
#include "round_stats.hpp"
#include "smoke_run.hpp"

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;
using quvane::bench::median;

const std::string kPath = "/dev2345/demods/0/sample";
// The server's unpaced batches: 16384 samples per frame.
constexpr double kSamplesPerFrame = 16384;
const double kFrameBytes =
    binmsg::kFrameHeaderSize + 4 + 4 + 4 + static_cast<double>(kPath.size()) + 4 + kSamplesPerFrame * 64;

sim::DataServerSim& server() {
  static sim::DataServerSim* instance = [] {
    sim::SimOptions options;
    options.unpaced = true;
    auto* made = new sim::DataServerSim(options);
    made->start();
    return made;
  }();
  return *instance;
}

void sendAll(int fd, const std::vector<uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    sent += static_cast<std::size_t>(n);
  }
}

/// A plain socket that asks for the stream with the same two requests as the connection does and
/// then only counts the bytes.
class PlainStream {
 public:
  PlainStream() : buffer_(8u << 20) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server().port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect failed");
    }
    std::size_t hello = 0;
    while (hello < binmsg::kHelloSize) {
      const ssize_t n = ::recv(fd_, buffer_.data(), binmsg::kHelloSize - hello, 0);
      if (n <= 0) throw std::runtime_error("no hello");
      hello += static_cast<std::size_t>(n);
    }
    binmsg::FrameBuilder connect(binmsg::MessageCode::connect, 1);
    connect.u32(QV_API_LEVEL6).u32(Version::current().toPacked());
    sendAll(fd_, std::move(connect).finish());
    binmsg::FrameBuilder subscribe(binmsg::MessageCode::subscribe, 2);
    subscribe.str(kPath);
    sendAll(fd_, std::move(subscribe).finish());
  }
  ~PlainStream() { ::close(fd_); }

  /// Reads at least `bytes` bytes.
  uint64_t drain(uint64_t bytes) {
    uint64_t total = 0;
    while (total < bytes) {
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) throw std::runtime_error("stream ended");
      total += static_cast<uint64_t>(n);
    }
    return total;
  }

 private:
  int fd_ = -1;
  std::vector<uint8_t> buffer_;
};

using bench::seconds;

void BM_PlainSocketDrain(benchmark::State& state) {
  bench::Bound limit("BM_PlainSocketDrain", std::chrono::seconds(bench::smokeRun() ? 600 : 120));
  PlainStream stream;
  stream.drain(8u << 20);
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes += stream.drain(1u << 20);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["samples_per_second"] =
      benchmark::Counter(static_cast<double>(bytes) / kFrameBytes * kSamplesPerFrame, benchmark::Counter::kIsRate);
}

// One iteration is one round of each side, taking turns which goes first, so that both meet the
// same load; the first round, before any warm-up, is the cold figure.
void BM_BinmsgPoll(benchmark::State& state) {
  bench::Bound limit("BM_BinmsgPoll", std::chrono::seconds(bench::smokeRun() ? 600 : 120));
  const double round = bench::smokeRun() ? 0.01 : 0.2;
  PlainStream plain;
  BinmsgConnection connection;
  connection.connect("127.0.0.1", server().port(), QV_API_LEVEL6);
  connection.subscribe(NodePath(kPath));
  auto event = std::make_unique<QVEvent>();
  uint64_t polledSamples = 0;
  double polledSeconds = 0;
  const auto plainRate = [&] {
    uint64_t bytes = 0;
    const auto start = Clock::now();
    do {
      bytes += plain.drain(1u << 20);
    } while (seconds(start) < round);
    return static_cast<double>(bytes) / kFrameBytes * kSamplesPerFrame / seconds(start);
  };
  const auto pollRate = [&] {
    uint64_t samples = 0;
    const auto start = Clock::now();
    do {
      connection.poll(*event, std::chrono::seconds(1));
      samples += event->count;
    } while (seconds(start) < round);
    polledSamples += samples;
    polledSeconds += seconds(start);
    return static_cast<double>(samples) / seconds(start);
  };
  const double coldPlain = plainRate();
  const double coldPoll = pollRate();
  plainRate();
  pollRate();
  polledSamples = 0;
  polledSeconds = 0;
  std::vector<double> ratios, rates, baselines;
  bool plainFirst = true;
  for (auto _ : state) {
    double base = 0, rate = 0;
    if (plainFirst) {
      base = plainRate();
      rate = pollRate();
    } else {
      rate = pollRate();
      base = plainRate();
    }
    plainFirst = !plainFirst;
    ratios.push_back(base > 0 ? rate / base : 0);
    rates.push_back(rate);
    baselines.push_back(base);
  }
  state.SetItemsProcessed(static_cast<int64_t>(polledSamples));
  state.counters["samples_per_second"] = median(rates);
  state.counters["baseline_samples_per_second"] = median(baselines);
  state.counters["ratio_vs_baseline"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["ratio_cold"] = coldPlain > 0 ? coldPoll / coldPlain : 0;
}

BENCHMARK(BM_PlainSocketDrain)->UseRealTime();
BENCHMARK(BM_BinmsgPoll)->UseRealTime()->Iterations(15);

}  // namespace
