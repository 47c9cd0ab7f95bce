// A program without the asynchronous runtime (a benchmark of the binary message path) connects over
// the binary message protocol only.

#include "quvane/connection/broker_connections.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::detail {

// No thread: the automatic connection still works over binary messages, and its fallback is
// refused below.
std::shared_ptr<ConnectionThread> launchConnectionThread() { return nullptr; }

std::unique_ptr<ClientConnection> makeBlockingBrokerConnection(const std::shared_ptr<ConnectionThread>&,
                                                               std::optional<uint64_t>) {
  QV_THROW(QVException("Cannot create connection. Broker connections are not available in this build."));
}

}  // namespace quvane::detail
