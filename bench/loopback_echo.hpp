// Plain TCP round trips over loopback, the floor that a client's request latency is held against:
// a server that answers each fixed-size request with a fixed-size reply from the thread that read
// it, and a client that sends one request and waits for its reply. Both ends set TCP_NODELAY.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quvane::bench {

class LoopbackEchoServer {
 public:
  /// Listens on 127.0.0.1; every connection gets `replySize` bytes per `requestSize` bytes read.
  LoopbackEchoServer(size_t requestSize, size_t replySize);
  ~LoopbackEchoServer();
  LoopbackEchoServer(const LoopbackEchoServer&) = delete;
  LoopbackEchoServer& operator=(const LoopbackEchoServer&) = delete;

  uint16_t port() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class LoopbackPingClient {
 public:
  LoopbackPingClient(uint16_t port, size_t requestSize, size_t replySize);
  ~LoopbackPingClient();
  LoopbackPingClient(const LoopbackPingClient&) = delete;
  LoopbackPingClient& operator=(const LoopbackPingClient&) = delete;

  /// One request out and its whole reply in. Raises std::runtime_error when the server is gone.
  void roundTrip();

 private:
  int fd_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

}  // namespace quvane::bench
