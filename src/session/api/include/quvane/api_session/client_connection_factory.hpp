#pragma once

// Makes the blocking connections that client sessions talk through.

#include <cstdint>
#include <memory>

#include "quvane/foundation/clonable.hpp"

namespace quvane {

class ClientConnection;

/// What kind of server a connection is made for.
enum class ServerKind : int32_t {
  /// Whatever the server speaks.
  autoDetect = 0,
  /// A data server over the binary message protocol.
  direct = 1,
  /// Several data servers behind an orchestrator.
  broker = 2,
};

/// The wire protocol of a direct connection.
enum class WireProtocol : int32_t {
  binmsg = 0,
  capnp = 1,
};

class ClientConnectionFactory : public utils::Clonable<ClientConnectionFactory> {
 public:
  /// An unconnected connection of the kind; the caller connects it.
  virtual std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) = 0;
  virtual std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol protocol) = 0;
};

/// The factory of the client sessions. In this build the automatic kind is the binary message
/// protocol connection; the broker and the Cap'n Proto protocol are not available yet.
class MainClientConnectionFactory final : public ClientConnectionFactory {
 public:
  MainClientConnectionFactory() = default;

  std::unique_ptr<ClientConnectionFactory> clone() const override;
  std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) override;
  std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol protocol) override;
};

}  // namespace quvane
