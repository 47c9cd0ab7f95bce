#include "quvane/broker/async_connection_factory.hpp"

#include "quvane/adapters/async_connection_adapter.hpp"
#include "quvane/broker/broker_client_connection.hpp"
#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/capnp/capnp_connection.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kj_asio/executors.hpp"
#include "quvane/kj_asio/kj_io_context_thread.hpp"

namespace quvane {

using Made = kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>>;

Made AsyncClientConnectionFactory::makeForKernel(const KernelDescriptor& kernel, QVAPIVersion_enum apiLevel) {
  return make(kernel.host, kernel.port, apiLevel, kernel.wireProtocol);
}

Made MainAsyncClientConnectionFactory::make(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
                                            std::optional<WireProtocol> wireProtocol) {
  if (!wireProtocol) {
    QV_LOG(trace) << "Will create a new async broker connection";
    return AsyncClientConnection::launch<BrokerClientConnection>(host, port, apiLevel, network_, timer_);
  }
  if (*wireProtocol == WireProtocol::capnp) {
    QV_LOG(trace) << "Will create a new async capnp connection";
    return AsyncClientConnection::launch<CapnProtoConnection>(host, port, apiLevel, network_, timer_, sink_);
  }
  // Calls on it run at once inside the caller: the only way the adapter accepts.
  return AsyncClientConnection::launch<AsyncConnectionAdapter>(
      host, port, apiLevel, kj_asio::makeExecutor(kj_asio::AsyncBehavior::immediate),
      std::unique_ptr<ClientConnection>(std::make_unique<BinmsgConnection>()));
}

}  // namespace quvane
