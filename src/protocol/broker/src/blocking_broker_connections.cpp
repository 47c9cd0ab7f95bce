#include "quvane/adapters/blocking_connection_adapter.hpp"
#include "quvane/adapters/connection_thread.hpp"
#include "quvane/broker/broker_client_connection.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kj_asio/kj_io_context_thread.hpp"

namespace quvane::detail {

std::shared_ptr<ConnectionThread> launchConnectionThread() {
  return std::make_shared<ConnectionThread>(
      kj_asio::launchKjIoContextThread("capnp_conn", kj_asio::terminatingExceptionHandler()));
}

std::unique_ptr<ClientConnection> makeBlockingBrokerConnection(const std::shared_ptr<ConnectionThread>& thread,
                                                               std::optional<uint64_t> pathBytes) {
  QV_LOG(trace) << "Connection will run in a separate thread";
  kj_asio::AnyExecutor executor = kj_asio::makeExecutor(kj_asio::ExecutorOptions(thread->owner()));
  kj_asio::IoProvider& io = executor.ioProvider();
  // Made on its loop, used there and destroyed there.
  auto broker = executor.execute([&io, pathBytes]() -> std::unique_ptr<AsyncClientConnection> {
    return std::make_unique<BrokerClientConnection>(io.network(), io.timer(),
                                                    pathBytes.value_or(BrokerClientConnection::pathByteLimit));
  });
  return std::make_unique<BlockingConnectionAdapter>(std::move(executor), std::move(broker),
                                                     BlockingConnectionAdapter::defaultTimeLimit);
}

}  // namespace quvane::detail
