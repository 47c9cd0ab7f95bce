#pragma once

// The fixed-size text hellos with which Cap'n Proto servers open a connection, before any RPC
// message. A client reads and discards exactly helloSize bytes and sends no hello itself.

#include <cstddef>
#include <string>

namespace quvane {

inline constexpr std::size_t helloSize = 256;

/// The data server's hello: {"kind": "nrk", "protocol": "capnp"}, a newline, blanks to 256 bytes.
const std::string& sessionHello();
/// The orchestrator's hello: {"kind": "orchestrator", "protocol": "capnp"}, a newline, blanks.
const std::string& orchestratorHello();

}  // namespace quvane
