#pragma once

// The text hello with which a data server opens every binary message connection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/version.hpp"

namespace quvane::binmsg {

inline constexpr std::size_t kHelloSize = 256;

/// The oldest data server version that this client talks to.
Version minimumServerVersion() noexcept;

struct ServerHello {
  uint32_t protocol = 1;
  Version version{0, 0, 0};
  /// The server is of the older BRIXO kind.
  bool brixo = false;
};

/// The 256-byte block a server sends: "binmsg protocol=P version=0xHHHHHHHH server=KIND", a line
/// feed and blanks.
std::string makeHelloBlock(const ServerHello& hello);

/// A server whose hello is that of a Cap'n Proto data server or orchestrator: it speaks the other
/// protocol, whose own attempt tells what became of the connection.
class CapnpHelloException : public ApiConnectionException {
 public:
  using ApiConnectionException::ApiConnectionException;
};

/// A server that sent not a byte of its hello within the connect limit.
class NoHelloException : public ApiConnectionException {
 public:
  using ApiConnectionException::ApiConnectionException;
};

/// Reads a received hello block (or what arrived of it). Raises ApiConnectionException with
/// "Data Server hello string is not recognized: '...'" for a text that is not such a hello (as
/// CapnpHelloException for the hello of a Cap'n Proto server), and for a protocol version other
/// than 1 or a server version below the minimum.
ServerHello parseHello(std::string_view block);

}  // namespace quvane::binmsg
