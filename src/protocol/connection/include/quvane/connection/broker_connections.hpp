#pragma once

// Where the blocking connections that run on a KJ thread come from. The connection factory of the
// sessions calls these without knowing the asynchronous runtime; a program links either the
// library that carries that runtime (quvane_broker) or the stand-in that refuses such
// connections (quvane_adapters_unavailable), so that a program that needs only the binary message
// protocol stays free of it.

#include <cstdint>
#include <memory>
#include <optional>

#include "quvane/connection/client_connection.hpp"

namespace quvane::detail {

/// A KJ event-loop thread shared by the connections of one factory and its clones; it ends when
/// its last holder is gone.
class ConnectionThread;

/// Starts the thread "capnp_conn" and returns once its event loop runs; null without the runtime.
std::shared_ptr<ConnectionThread> launchConnectionThread();

/// A blocking adapter, with the standard time limit, over the broker's connection, made on the
/// thread's event loop. Not connected. `pathBytes` bounds the queued bytes of one streamed path
/// (the broker's own limit without it).
std::unique_ptr<ClientConnection> makeBlockingBrokerConnection(const std::shared_ptr<ConnectionThread>& thread,
                                                               std::optional<uint64_t> pathBytes = std::nullopt);

}  // namespace quvane::detail
