#pragma once

// The raw TCP session under a binary message connection: connecting with a time limit, reading
// the server's hello block, sending frames and receiving them through one buffer. Blocking; every
// wait has a deadline. Failures are ApiConnectionExceptions that name the server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "quvane/binmsg/frame.hpp"

namespace quvane::binmsg {

class IoSessionRaw {
 public:
  using Clock = std::chrono::steady_clock;

  /// Resolves the host and connects within `timeout`. Raises ApiConnectionException when no
  /// connection comes about (name not resolved, connection refused, time limit passed).
  IoSessionRaw(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);
  ~IoSessionRaw();

  IoSessionRaw(const IoSessionRaw&) = delete;
  IoSessionRaw& operator=(const IoSessionRaw&) = delete;

  /// "host:port" as given to the constructor.
  const std::string& endpoint() const noexcept;
  bool isOpen() const noexcept;
  /// Whether the server has closed or reset the connection and nothing it sent before is left to
  /// read. Looks at the socket without waiting and without taking anything from it.
  bool peerClosed() const noexcept;

  /// Reads up to `size` bytes, returning early only at the deadline or when the server closes the
  /// connection; returns what arrived.
  std::string readBlock(std::size_t size, Clock::time_point deadline);

  /// Sends all bytes, or raises (and closes) when the connection fails or the deadline passes.
  void send(std::span<const uint8_t> bytes, Clock::time_point deadline);

  /// The next frame, or nothing when the deadline passes first. The payload stays valid until the
  /// next call. A closed connection or an oversized frame closes the session and raises.
  std::optional<FrameView> receive(Clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quvane::binmsg
