// A program without the asynchronous runtime (the MATLAB front end) connects over the binary
// message protocol only.

#include "quvane/connection/broker_connections.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::detail {

std::shared_ptr<ConnectionThread> launchConnectionThread() {
  QV_THROW(QVException("Cannot create connection. Broker connections are not available in this build."));
}

std::unique_ptr<ClientConnection> makeBlockingBrokerConnection(const std::shared_ptr<ConnectionThread>&) {
  QV_THROW(QVException("Cannot create connection. Broker connections are not available in this build."));
}

}  // namespace quvane::detail
