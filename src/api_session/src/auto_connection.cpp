#include "quvane/api_session/auto_connection.hpp"

#include <string>

#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory)
    : factory_(std::move(factory)), current_(factory_->makeClientConnection(ServerKind::direct)) {}

AutoConnection::AutoConnection(std::unique_ptr<ClientConnectionFactory> factory,
                               std::unique_ptr<ClientConnection> current)
    : factory_(std::move(factory)), current_(std::move(current)) {}

AutoConnection::~AutoConnection() { current_.reset(); }

std::unique_ptr<ClientConnection> AutoConnection::clone() const {
  auto factory = factory_->clone();
  auto current = current_->clone();
  return std::unique_ptr<ClientConnection>(new AutoConnection(std::move(factory), std::move(current)));
}

void AutoConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  std::exception_ptr firstFailure;
  try {
    current_->connect(host, port, apiLevel);
    return;
  } catch (const ClientException&) {
    firstFailure = std::current_exception();
  }
  const std::string address = host + ":" + std::to_string(port);
  QV_LOG(debug) << "Attempt to connect to " << address
                << " using the binmsg protocol failed. Attempting with the capnp protocol";
  try {
    current_ = factory_->makeClientConnection(ServerKind::broker);
    current_->connect(host, port, apiLevel);
    return;
  } catch (const QVException& second) {
    QV_LOG(debug) << "Connection to " << address << " failed with both the capnp and binmsg protocol. Reason: "
                  << formatExceptionDiagnostics(second);
  }
  // As it was thrown: its class and code tell the caller the cause (an API level, a refusal).
  std::rethrow_exception(firstFailure);
}

}  // namespace quvane
