#include "quvane/binmsg/io_session_raw.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"

namespace quvane::binmsg {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The receive buffer starts small and grows, doubling, with the bytes of a frame that really
// arrive: a zero-filled 8 MiB buffer made every connect cost milliseconds (a tenth of a second
// under AddressSanitizer), and a frame header alone made us allocate the length it announced.
constexpr std::size_t kInitialBufferSize = 64u << 10;

int remainingMs(IoSessionRaw::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - IoSessionRaw::Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
}

}  // namespace

struct IoSessionRaw::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  std::string endpoint;
  std::vector<uint8_t> buffer;
  std::size_t begin = 0;  // first unread byte
  std::size_t end = 0;    // one past the last received byte
  bool open = false;

  [[noreturn]] void fail(const std::string& what) {
    closeSocket();
    QV_THROW(ApiConnectionException(what));
  }

  void closeSocket() noexcept {
    open = false;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  void requireOpen() {
    if (!open) {
      QV_THROW(ApiConnectionException("The connection to the data server at " + endpoint + " is closed."));
    }
  }

  // Waits until the socket is ready for `events`; false when the deadline passes first. A wait
  // to read can be interrupted; one to send cannot, as part of a frame may be out.
  bool waitFor(short events, Clock::time_point deadline) {
    pollfd fd{socket.native_handle(), events, 0};
    for (;;) {
      const int result = ::poll(&fd, 1, remainingMs(utils::interruption::sliceEnd(deadline)));
      if (result > 0) {
        return true;
      }
      if (result == 0) {
        if (Clock::now() >= deadline) {
          return false;
        }
        if ((events & POLLIN) != 0) {
          utils::interruption::throwIfRequested();
        }
        continue;
      }
      if (errno != EINTR) {
        fail("Waiting for the data server at " + endpoint + " failed: " + std::strerror(errno));
      }
    }
  }

  // Reads what is available into the buffer's free space; false at the deadline.
  bool fill(Clock::time_point deadline) {
    for (;;) {
      const ssize_t n = ::recv(socket.native_handle(), buffer.data() + end, buffer.size() - end, 0);
      if (n > 0) {
        end += static_cast<std::size_t>(n);
        return true;
      }
      if (n == 0) {
        fail("The data server at " + endpoint + " closed the connection.");
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        fail("Reading from the data server at " + endpoint + " failed: " + std::strerror(errno));
      }
      if (!waitFor(POLLIN, deadline)) {
        return false;
      }
    }
  }

  // Makes room for `needed` bytes from `begin` on.
  void reserve(std::size_t needed) {
    if (begin == end) {
      begin = end = 0;
    }
    if (buffer.size() - begin >= needed) {
      return;
    }
    if (begin > 0) {
      std::memmove(buffer.data(), buffer.data() + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (buffer.size() < needed) {
      buffer.resize(needed);
    }
  }
};

IoSessionRaw::IoSessionRaw(const std::string& host, uint16_t port, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.endpoint = host + ":" + std::to_string(port);
  const auto deadline = Clock::now() + timeout;

  boost::system::error_code error = asio::error::timed_out;
  bool resolved = false;
  tcp::resolver resolver(s.io);
  resolver.async_resolve(host, std::to_string(port),
                         [&](const boost::system::error_code& resolveError, tcp::resolver::results_type results) {
                           if (resolveError) {
                             error = resolveError;
                             return;
                           }
                           resolved = true;
                           asio::async_connect(s.socket, results,
                                               [&](const boost::system::error_code& connectError,
                                                   const tcp::endpoint&) { error = connectError; });
                         });
  bool interrupted = false;
  while (!s.io.stopped() && Clock::now() < deadline && !interrupted) {
    s.io.run_for(utils::interruption::sliceEnd(deadline) - Clock::now());
    interrupted = !s.io.stopped() && utils::interruption::requested();
  }
  if (!s.io.stopped()) {
    // Time is up: cancel what is pending and let the handlers finish.
    resolver.cancel();
    boost::system::error_code ignored;
    s.socket.close(ignored);
    s.io.restart();
    s.io.run();
    error = asio::error::timed_out;
  }
  if (interrupted) {
    utils::interruption::throwInterrupted();
  }
  if (error) {
    boost::system::error_code ignored;
    s.socket.close(ignored);
    const std::string text = "Unable to connect to the data server at " + s.endpoint + ": " + error.message() + ".";
    // A caller tells an unknown host and a refused connection apart by the code; a connection
    // that timed out stays an invalid one.
    if (!resolved && error != asio::error::timed_out) {
      QV_THROW(ClientException("QVAPIConnectionException", QV_ERROR_HOSTNAME, text));
    }
    if (error == asio::error::connection_refused) {
      QV_THROW(ClientException("QVAPIConnectionException", QV_ERROR_SOCKET_CONNECT, text));
    }
    QV_THROW(ApiConnectionException(text));
  }
  boost::system::error_code optionError;
  s.socket.set_option(tcp::no_delay(true), optionError);
  s.socket.native_non_blocking(true, optionError);
  if (optionError) {
    s.fail("Unable to set up the connection to the data server at " + s.endpoint + ": " + optionError.message() +
           ".");
  }
  s.open = true;
  s.buffer.resize(kInitialBufferSize);
}

IoSessionRaw::~IoSessionRaw() { impl_->closeSocket(); }

const std::string& IoSessionRaw::endpoint() const noexcept { return impl_->endpoint; }

bool IoSessionRaw::isOpen() const noexcept { return impl_->open; }

bool IoSessionRaw::peerClosed() const noexcept {
  Impl& s = *impl_;
  if (!s.open) {
    return true;
  }
  if (s.begin != s.end) {
    return false;  // what arrived comes first
  }
  uint8_t byte = 0;
  for (;;) {
    const ssize_t n = ::recv(s.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) {
      return n == 0;
    }
    if (errno != EINTR) {
      return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }
}

std::string IoSessionRaw::readBlock(std::size_t size, Clock::time_point deadline) {
  Impl& s = *impl_;
  s.requireOpen();
  s.reserve(size);
  while (s.end - s.begin < size) {
    try {
      if (!s.fill(deadline)) {
        break;
      }
    } catch (const ApiConnectionException&) {
      break;  // the caller judges what arrived
    }
    // A server that sends slowly but without pause must not keep us past the deadline.
    if (s.end - s.begin < size && Clock::now() >= deadline) {
      break;
    }
  }
  const std::size_t taken = std::min(size, s.end - s.begin);
  std::string block(reinterpret_cast<const char*>(s.buffer.data() + s.begin), taken);
  s.begin += taken;
  return block;
}

void IoSessionRaw::send(std::span<const uint8_t> bytes, Clock::time_point deadline) {
  Impl& s = *impl_;
  s.requireOpen();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(s.socket.native_handle(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      if (sent < bytes.size() && Clock::now() >= deadline) {
        s.fail("Sending to the data server at " + s.endpoint + " timed out.");
      }
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      s.fail("Sending to the data server at " + s.endpoint + " failed: " + std::strerror(errno));
    }
    if (!s.waitFor(POLLOUT, deadline)) {
      // Part of a frame may be out: the stream cannot be continued.
      s.fail("Sending to the data server at " + s.endpoint + " timed out.");
    }
  }
}

std::optional<FrameView> IoSessionRaw::receive(Clock::time_point deadline) {
  Impl& s = *impl_;
  s.requireOpen();
  // One read is always tried, so that a deadline already reached still takes what has arrived;
  // after it, the deadline ends a frame that keeps trickling in (the part read stays buffered).
  bool read = false;
  for (;;) {
    const std::span<const uint8_t> available(s.buffer.data() + s.begin, s.end - s.begin);
    std::optional<FrameHeader> header;
    try {
      header = decodeFrameHeader(available);
    } catch (...) {
      s.closeSocket();
      throw;
    }
    std::size_t needed = kFrameHeaderSize;
    if (header) {
      needed += header->length;
      if (available.size() >= needed) {
        FrameView frame{*header, available.subspan(kFrameHeaderSize, header->length)};
        s.begin += needed;
        return frame;
      }
    }
    if (read && Clock::now() >= deadline) {
      return std::nullopt;
    }
    s.reserve(std::min(needed, std::max(kInitialBufferSize, 2 * available.size())));
    if (!s.fill(deadline)) {
      return std::nullopt;
    }
    read = true;
  }
}

}  // namespace quvane::binmsg
