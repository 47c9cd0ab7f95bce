#pragma once

// Makes the blocking connections that client sessions talk through.

#include <cstdint>
#include <memory>
#include <optional>

#include "quvane/connection/wire_protocol.hpp"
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

class ClientConnectionFactory : public utils::Clonable<ClientConnectionFactory> {
 public:
  /// An unconnected connection of the kind; the caller connects it.
  virtual std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) = 0;
  virtual std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol protocol) = 0;
};

namespace detail {
class ConnectionThread;
}

/// The factory of the client sessions. Broker-kind connections (also those asked for by the
/// Cap'n Proto wire protocol) are blocking adapters whose work runs on one KJ thread, "capnp_conn",
/// started on first need and shared with the factory's clones made after that. A program that
/// links no asynchronous runtime refuses them (see quvane/connection/broker_connections.hpp). The
/// automatic kind is an AutoConnection holding a clone of the factory.
class MainClientConnectionFactory final : public ClientConnectionFactory {
 public:
  MainClientConnectionFactory() = default;
  /// Broker connections whose queue holds at most `streamPathBytes` of one streamed path; older
  /// values beyond it are dropped and counted as lost.
  explicit MainClientConnectionFactory(uint64_t streamPathBytes) : streamPathBytes_(streamPathBytes) {}

  std::unique_ptr<ClientConnectionFactory> clone() const override;
  std::unique_ptr<ClientConnection> makeClientConnection(ServerKind kind) override;
  std::unique_ptr<ClientConnection> makeClientConnection(WireProtocol protocol) override;

  /// The dedicated thread, started when the factory holds none; null in a program without the
  /// asynchronous runtime.
  std::shared_ptr<detail::ConnectionThread> getIoThread();

 private:
  std::shared_ptr<detail::ConnectionThread> ioThread_;
  std::optional<uint64_t> streamPathBytes_;
};

}  // namespace quvane
