// Demodulator samples per second from the simulated data server through BinmsgConnection::poll,
// against draining the same byte stream from a plain socket in the same run. The server streams
// unpaced (as fast as the connection takes the data), so the client side sets the pace. The
// counter ratio_vs_baseline is poll samples per second / plain-socket samples per second.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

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

namespace {

using namespace quvane;
using Clock = std::chrono::steady_clock;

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

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Samples per second of the plain socket over about `bytes` of stream.
double plainSamplesPerSecond(uint64_t bytes) {
  PlainStream stream;
  stream.drain(8u << 20);  // past the start-up
  const auto start = Clock::now();
  const uint64_t drained = stream.drain(bytes);
  return static_cast<double>(drained) / kFrameBytes * kSamplesPerFrame / seconds(start);
}

void BM_PlainSocketDrain(benchmark::State& state) {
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

void BM_BinmsgPoll(benchmark::State& state) {
  const double baseline = plainSamplesPerSecond(256u << 20);
  BinmsgConnection connection;
  connection.connect("127.0.0.1", server().port(), QV_API_LEVEL6);
  connection.subscribe(NodePath(kPath));
  auto event = std::make_unique<QVEvent>();
  for (int i = 0; i < 8; ++i) connection.poll(*event, std::chrono::seconds(1));
  uint64_t samples = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    connection.poll(*event, std::chrono::seconds(1));
    samples += event->count;
  }
  const double rate = static_cast<double>(samples) / seconds(start);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["samples_per_second"] = rate;
  state.counters["baseline_samples_per_second"] = baseline;
  state.counters["ratio_vs_baseline"] = rate / baseline;
}

BENCHMARK(BM_PlainSocketDrain)->UseRealTime();
BENCHMARK(BM_BinmsgPoll)->UseRealTime();

}  // namespace
