// Time limits of the raw session against a loopback peer that never pauses long enough for a read
// to find the socket empty, yet never completes what it sends.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/version.hpp"

namespace quvane::test {
namespace {

using namespace std::chrono_literals;
using binmsg::FrameBuilder;
using binmsg::MessageCode;

/// Serves one connection on 127.0.0.1: either trickles the hello, or answers CONNECT and then
/// trickles the reply to the next request, one byte every 50 ms, until it is destroyed.
class TricklingPeer {
 public:
  enum class Trickled { hello, reply };

  explicit TricklingPeer(Trickled what) : what_(what) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error(std::string("peer socket: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~TricklingPeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  uint16_t port() const { return port_; }

 private:
  void serve() {
    pollfd ready{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&ready, 1, 50) <= 0) {
    }
    if (stop_) return;
    const int peer = ::accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    binmsg::ServerHello announced;
    announced.version = Version::current();
    const std::string hello = binmsg::makeHelloBlock(announced);
    std::vector<uint8_t> slow(hello.begin(), hello.end());
    if (what_ == Trickled::reply) {
      sendAll(peer, slow);
      const uint16_t connect = readRequest(peer);
      FrameBuilder accepted(binmsg::replyCode(MessageCode::connect), connect);
      accepted.u32(QV_API_LEVEL6);
      sendAll(peer, std::move(accepted).finish());
      const uint16_t request = readRequest(peer);
      // A header that announces a payload which then comes one byte at a time.
      FrameBuilder reply(binmsg::replyCode(MessageCode::getDouble), request);
      reply.extend(1000);
      slow = std::move(reply).finish();
    }
    for (std::size_t i = 0; i < slow.size() && !stop_; ++i) {
      if (::send(peer, &slow[i], 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(50ms);  // the peer's pace, not a wait of the test
    }
    while (!stop_) std::this_thread::sleep_for(10ms);
    ::close(peer);
  }

  static void sendAll(int peer, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  /// Reads one frame; returns its reference number.
  static uint16_t readRequest(int peer) {
    uint8_t header[binmsg::kFrameHeaderSize];
    readAll(peer, header, sizeof header);
    uint16_t reference = 0;
    uint32_t length = 0;
    std::memcpy(&reference, header + 2, 2);
    std::memcpy(&length, header + 4, 4);
    std::vector<uint8_t> payload(length);
    readAll(peer, payload.data(), length);
    return reference;
  }

  static void readAll(int peer, uint8_t* into, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::recv(peer, into + got, size - got, 0);
      if (n <= 0) return;
      got += static_cast<std::size_t>(n);
    }
  }

  Trickled what_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class TrickleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BinmsgConnection::Timeouts limits;
    limits.connect = 500ms;
    limits.reply = 500ms;
    connection.setTimeouts(limits);
  }

  /// Generous for a loaded machine, far below the 12 s the hello or 50 s the reply would trickle.
  static constexpr auto kBound = 500ms + 5s;

  BinmsgConnection connection;
};

TEST_F(TrickleTest, AHelloThatTricklesEndsTheConnectAtItsLimit) {
  TricklingPeer peer(TricklingPeer::Trickled::hello);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection.connect("127.0.0.1", peer.port(), QV_API_LEVEL6), ApiConnectionException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
  EXPECT_FALSE(connection.isConnected());
}

TEST_F(TrickleTest, AReplyThatTricklesEndsTheWaitAtItsLimit) {
  TricklingPeer peer(TricklingPeer::Trickled::reply);
  connection.connect("127.0.0.1", peer.port(), QV_API_LEVEL6);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(connection.getDoubleData(NodePath("/dev1/x")), QVTimeoutException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);
}

}  // namespace
}  // namespace quvane::test
