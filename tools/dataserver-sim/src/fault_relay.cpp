#include "quvane/dataserver_sim/fault_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "byte_order.hpp"
#include "quvane/dataserver_sim/message_scrambler.hpp"

namespace quvane::sim {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

constexpr std::size_t helloBytes = 256;
// A header that says more than this many segments is not the target's.
constexpr uint32_t maxSegments = 512;

int listenOnLoopback(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "fault relay socket");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "fault relay bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

int connectToLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

bool writeAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool writeAll(int fd, const Bytes& bytes) { return writeAll(fd, bytes.data(), bytes.size()); }

/// Reads exactly `size` bytes onto the end of `out`; false at the end of the stream or an error.
bool readExact(int fd, Bytes& out, std::size_t size) {
  const std::size_t start = out.size();
  out.resize(start + size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, out.data() + start + got, size - got, 0);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

Bytes header(uint32_t segments, uint32_t firstWords) {
  Bytes bytes(8, 0);
  const uint32_t words[2] = {segments - 1, firstWords};
  std::memcpy(bytes.data(), words, sizeof words);
  return bytes;
}

Bytes noise(std::size_t size) {
  Bytes bytes(size);
  uint32_t state = 0x2545f491;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

/// The bytes of the first binary message frame of a read (its 8-byte header says how long its
/// payload is), or the whole read when it holds less.
std::size_t firstFrameSize(const Bytes& read) {
  if (read.size() < 8) return read.size();
  const std::size_t frame = 8 + std::size_t{littleEndian32(read.data() + 4)};
  return std::min(frame, read.size());
}

/// Whether the fault stands for itself, without a message of the target's to act on.
bool standsAlone(LinkFault fault) {
  return fault != LinkFault::corrupt && fault != LinkFault::truncate && fault != LinkFault::duplicate &&
         fault != LinkFault::random && fault != LinkFault::stall;
}

constexpr std::pair<std::string_view, LinkFault> kFaultNames[] = {
    {"close", LinkFault::close},          {"freeze", LinkFault::freeze},
    {"corrupt", LinkFault::corrupt},      {"truncate", LinkFault::truncate},
    {"huge-segment", LinkFault::hugeSegment}, {"many-segments", LinkFault::manySegments},
    {"duplicate", LinkFault::duplicate},  {"garbage", LinkFault::garbage},
    {"empty-message", LinkFault::emptyMessage}, {"random", LinkFault::random}, {"stall", LinkFault::stall}};

std::string_view faultName(LinkFault fault) {
  for (const auto& [name, each] : kFaultNames) {
    if (each == fault) return name;
  }
  return "none";
}

}  // namespace

std::optional<LinkFault> linkFaultNamed(std::string_view name) {
  for (const auto& [each, fault] : kFaultNames) {
    if (each == name) return fault;
  }
  return std::nullopt;
}

/// One relayed connection: the client's socket, the target's, and a thread for each direction.
struct Link {
  int client = -1;
  int target = -1;
  bool faulty = false;
  Clock::time_point faultAt;
  MessageScrambler scrambler{0};
  std::atomic<bool> frozen{false};
  std::atomic<bool> ended{false};
  std::thread up;
  std::thread down;

  void end() {
    if (ended.exchange(true)) return;
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(target, SHUT_RDWR);
  }
  ~Link() {
    end();
    if (up.joinable()) up.join();
    if (down.joinable()) down.join();
    ::close(client);
    ::close(target);
  }
};

struct FaultRelay::Impl {
  FaultRelayOptions options;
  int listener = -1;
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::condition_variable wake;
  std::list<std::unique_ptr<Link>> links;
  unsigned accepted = 0;

  void acceptLoop() {
    while (!stopping) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      const int target = connectToLoopback(options.targetPort);
      if (target < 0) {
        ::close(client);
        continue;
      }
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard lock(mutex);
      auto link = std::make_unique<Link>();
      link->client = client;
      link->target = target;
      link->faulty = options.fault != LinkFault::none && ++accepted >= options.faultyFrom;
      link->scrambler = MessageScrambler(options.seed);
      link->faultAt = Clock::now() + options.after;
      if (options.fault == LinkFault::random) {
        link->faultAt += std::chrono::milliseconds(link->scrambler.below(1000));
      }
      Link& made = *link;
      links.push_back(std::move(link));
      made.up = std::thread([this, &made] { pumpUp(made); });
      made.down = std::thread([this, &made] { pumpDown(made); });
    }
  }

  /// Client to target, until either side ends or the link freezes.
  void pumpUp(Link& link) {
    std::array<uint8_t, 65536> buffer{};
    while (!link.ended && !link.frozen) {
      pollfd watched{link.client, POLLIN, 0};
      if (::poll(&watched, 1, 100) <= 0) continue;
      if (link.frozen) break;
      const ssize_t n = ::recv(link.client, buffer.data(), buffer.size(), 0);
      if (n <= 0 || !writeAll(link.target, buffer.data(), static_cast<std::size_t>(n))) {
        link.end();
        return;
      }
    }
    holdUntilEnded(link);
  }

  void holdUntilEnded(Link& link) {
    std::unique_lock lock(mutex);
    while (!stopping && !link.ended) wake.wait_for(lock, std::chrono::milliseconds(100));
  }

  /// Waits for the target's next bytes until the link's fault is due; false when it is due first.
  bool targetReadyBeforeFault(Link& link) {
    while (!link.ended) {
      int timeout = 100;
      if (link.faulty && standsAlone(options.fault)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(link.faultAt - Clock::now()).count();
        if (left <= 0) return false;
        timeout = static_cast<int>(std::min<long long>(left, 100));
      }
      pollfd watched{link.target, POLLIN, 0};
      if (::poll(&watched, 1, timeout) > 0) return true;
    }
    return true;
  }

  /// The target's next message whole (header and segments), or its next read without framing.
  bool readMessage(Link& link, Bytes& message) {
    message.clear();
    if (!options.capnpFraming) {
      message.resize(65536);
      const ssize_t n = ::recv(link.target, message.data(), message.size(), 0);
      if (n <= 0) return false;
      message.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (!readExact(link.target, message, 4)) return false;
    const uint32_t segments = littleEndian32(message.data()) + 1;
    if (segments == 0 || segments > maxSegments) return false;
    const std::size_t tableBytes = 4 * segments + (segments % 2 == 0 ? 4 : 0);
    if (!readExact(link.target, message, tableBytes)) return false;
    std::size_t words = 0;
    for (uint32_t i = 0; i < segments; ++i) words += littleEndian32(message.data() + 4 + 4 * i);
    return readExact(link.target, message, 8 * words);
  }

  /// Target to client: the hello, then message after message until the fault.
  void pumpDown(Link& link) {
    Bytes message;
    if (!readExact(link.target, message, helloBytes) || !writeAll(link.client, message)) {
      link.end();
      return;
    }
    bool twice = false;
    while (!link.ended) {
      if (!targetReadyBeforeFault(link)) {
        injectAlone(link);
        return;
      }
      if (!readMessage(link, message)) break;
      // A fault of its own comes between messages, at the next turn; this one passes whole.
      if (link.faulty && !standsAlone(options.fault) && !twice && Clock::now() >= link.faultAt) {
        link.faulty = false;
        switch (options.fault) {
          case LinkFault::corrupt:
            std::for_each(message.begin() + (options.capnpFraming ? 8 : 0), message.end(), [](uint8_t& b) { b = ~b; });
            tell("corrupt");
            break;
          case LinkFault::truncate:
            writeAll(link.client, message.data(), message.size() / 2);
            tell("truncate");
            link.end();
            return;
          case LinkFault::stall:
            writeAll(link.client, message.data(), (options.capnpFraming ? message.size() : firstFrameSize(message)) / 2);
            tell("stall");
            link.frozen = true;
            holdUntilEnded(link);
            return;
          case LinkFault::duplicate:
            twice = true;
            tell("duplicate");
            break;
          case LinkFault::random:
            tell("random (seed " + std::to_string(options.seed) + "): " +
                 link.scrambler.apply(message, options.capnpFraming).describe());
            break;
          default:
            break;
        }
      }
      if (!writeAll(link.client, message) || (twice && !writeAll(link.client, message))) break;
    }
    link.end();
  }

  void tell(const std::string& what) const {
    if (options.onInjected) options.onInjected(what);
  }

  void injectAlone(Link& link) {
    tell(std::string(faultName(options.fault)));
    switch (options.fault) {
      case LinkFault::close:
        link.end();
        return;
      case LinkFault::freeze:
        link.frozen = true;
        holdUntilEnded(link);
        return;
      case LinkFault::hugeSegment:
        writeAll(link.client, header(1, 1u << 28));
        break;
      case LinkFault::manySegments:
        writeAll(link.client, header(100000, 1));
        break;
      case LinkFault::garbage:
        writeAll(link.client, noise(65536));
        break;
      case LinkFault::emptyMessage:
        writeAll(link.client, header(1, 0));
        break;
      default:
        break;
    }
    swallow(link);
  }

  /// Takes and drops what the target sends until the link ends: the client must notice by itself.
  void swallow(Link& link) {
    std::array<uint8_t, 65536> buffer{};
    while (!link.ended) {
      pollfd watched{link.target, POLLIN, 0};
      if (::poll(&watched, 1, 100) <= 0) continue;
      if (::recv(link.target, buffer.data(), buffer.size(), 0) <= 0) break;
    }
    link.end();
  }
};

FaultRelay::FaultRelay(FaultRelayOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }

FaultRelay::~FaultRelay() { stop(); }

void FaultRelay::start() {
  uint16_t port = 0;
  impl_->listener = listenOnLoopback(port);
  impl_->port = port;
  impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
}

void FaultRelay::stop() {
  if (impl_->listener < 0) return;
  impl_->stopping = true;
  ::shutdown(impl_->listener, SHUT_RDWR);
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  ::close(impl_->listener);
  impl_->listener = -1;
  std::list<std::unique_ptr<Link>> links;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& link : impl_->links) link->end();
    links.swap(impl_->links);
  }
  impl_->wake.notify_all();
  links.clear();
}

uint16_t FaultRelay::port() const { return impl_->port.load(); }


}  // namespace quvane::sim
