#include "loopback_echo.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "loopback_socket.hpp"

namespace quvane::bench {

struct LoopbackEchoServer::State {
  size_t requestSize = 0;
  size_t replySize = 0;
  int listener = -1;
  uint16_t port = 0;
  std::mutex mutex;
  std::list<int> connections;
  std::list<std::thread> answerers;
  std::thread acceptor;

  void answer(int fd) const {
    std::vector<uint8_t> request(requestSize);
    const std::vector<uint8_t> reply(replySize, 0x5a);
    while (recvAll(fd, request.data(), request.size()) && sendAll(fd, reply.data(), reply.size())) {
    }
  }
};

LoopbackEchoServer::LoopbackEchoServer(size_t requestSize, size_t replySize) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.requestSize = requestSize;
  s.replySize = replySize;
  s.listener = listenOnLoopback(s.port);
  s.acceptor = std::thread([&s] {
    for (;;) {
      const int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      setNoDelay(fd);
      std::lock_guard lock(s.mutex);
      s.connections.push_back(fd);
      s.answerers.emplace_back([&s, fd] { s.answer(fd); });
    }
  });
}

LoopbackEchoServer::~LoopbackEchoServer() {
  State& s = *state_;
  ::shutdown(s.listener, SHUT_RDWR);
  s.acceptor.join();
  ::close(s.listener);
  for (const int fd : s.connections) ::shutdown(fd, SHUT_RDWR);
  for (std::thread& answerer : s.answerers) answerer.join();
  for (const int fd : s.connections) ::close(fd);
}

uint16_t LoopbackEchoServer::port() const noexcept { return state_->port; }

LoopbackPingClient::LoopbackPingClient(uint16_t port, size_t requestSize, size_t replySize)
    : fd_(connectToLoopback(port)), request_(requestSize, 0xa5), reply_(replySize) {}

LoopbackPingClient::~LoopbackPingClient() { ::close(fd_); }

void LoopbackPingClient::roundTrip() {
  if (!sendAll(fd_, request_.data(), request_.size()) || !recvAll(fd_, reply_.data(), reply_.size())) {
    throw std::runtime_error("the loopback echo server closed the connection");
  }
}

}  // namespace quvane::bench
