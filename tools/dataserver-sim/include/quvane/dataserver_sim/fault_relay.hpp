#pragma once

// A relay on a loopback port of its own that passes each connection through to a target port and,
// a set time after the connection was accepted, breaks what the target sends in one chosen way:
// the hostile peer of a client's data connection. Past the target's 256-byte hello it cuts the
// target's bytes into Cap'n Proto stream messages when told they are such, else it takes each read
// as one message. Every connection has a thread for each direction; stop() ends them all.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quvane::sim {

enum class LinkFault : int {
  none = 0,
  close = 1,         // both sides are closed
  freeze = 2,        // nothing more passes either way; the sockets stay open
  corrupt = 3,       // the next message has its bytes inverted; later ones pass again
  truncate = 4,      // the next message's first half, then both sides are closed
  hugeSegment = 5,   // a message header announcing one segment of 2 GiB
  manySegments = 6,  // a message header announcing 100,000 segments
  duplicate = 7,     // every later message is sent twice
  garbage = 8,       // 64 KiB of noise
  emptyMessage = 9,  // a message of one segment of no words
  random = 10,       // one message changed at a place the seed chooses (MessageScrambler)
  stall = 11,        // the next message's first half (of its first frame, without Cap'n Proto
                     // framing), then nothing more either way; the sockets stay open
};

/// The fault of a name as the program takes it ("close", "huge-segment", ...), or none.
std::optional<LinkFault> linkFaultNamed(std::string_view name);

struct FaultRelayOptions {
  uint16_t targetPort = 0;
  LinkFault fault = LinkFault::none;
  /// Time from a connection's accept to its fault.
  std::chrono::milliseconds after{1500};
  /// The target speaks Cap'n Proto stream framing after its hello.
  bool capnpFraming = true;
  /// Connections before this one (counted from 1) pass untouched.
  unsigned faultyFrom = 1;
  /// Chooses the random fault and up to a second more before it, the same for every connection.
  uint64_t seed = 0;
  /// Told, on the relay's thread, what each injected fault did.
  std::function<void(const std::string&)> onInjected;
};

class FaultRelay {
 public:
  explicit FaultRelay(FaultRelayOptions options);
  /// Stops the relay.
  ~FaultRelay();
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  /// Listens on a free loopback port; std::system_error when it cannot.
  void start();
  /// Closes every connection and the listening socket and joins the threads.
  void stop();
  uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quvane::sim
