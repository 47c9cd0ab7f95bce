#include "quvane/api_session/client_connection_factory.hpp"

#include "quvane/api_session/auto_connection.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/connection/broker_connections.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

std::unique_ptr<ClientConnectionFactory> MainClientConnectionFactory::clone() const {
  return std::make_unique<MainClientConnectionFactory>(*this);
}

std::shared_ptr<detail::ConnectionThread> MainClientConnectionFactory::getIoThread() {
  if (!ioThread_) {
    ioThread_ = detail::launchConnectionThread();
  }
  return ioThread_;
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(ServerKind kind) {
  switch (kind) {
    case ServerKind::autoDetect:
      QV_LOG(trace) << "Will create a new auto connection";
      // Started before the clone, so that the fallback of the automatic connection shares it.
      (void)getIoThread();
      return std::make_unique<AutoConnection>(clone());
    case ServerKind::direct:
      return makeClientConnection(WireProtocol::binmsg);
    case ServerKind::broker:
      QV_LOG(trace) << "Will create a new broker connection";
      return detail::makeBlockingBrokerConnection(getIoThread(), streamPathBytes_);
  }
  QV_THROW(QVException("Cannot create connection. Unknown server kind."));
}

std::unique_ptr<ClientConnection> MainClientConnectionFactory::makeClientConnection(WireProtocol protocol) {
  switch (protocol) {
    case WireProtocol::binmsg:
      QV_LOG(trace) << "Will create a new binmsg connection";
      return std::make_unique<BinmsgConnection>();
    case WireProtocol::capnp:
      QV_LOG(trace) << "Will create a new capnp connection";
      return detail::makeBlockingBrokerConnection(getIoThread(), streamPathBytes_);
  }
  QV_THROW(QVException("Cannot create connection. Unknown wire protocol."));
}

}  // namespace quvane
