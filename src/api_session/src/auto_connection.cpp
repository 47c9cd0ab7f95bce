#include "quvane/api_session/auto_connection.hpp"

#include <chrono>
#include <string>

#include "quvane/binmsg/hello.hpp"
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

namespace {

using Clock = std::chrono::steady_clock;

/// What the binary message attempt learnt of the server's hello.
enum class FirstHello { other, capnp, none };

std::string millisecondsSince(Clock::time_point start) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

void AutoConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  const auto start = Clock::now();
  std::exception_ptr firstFailure;
  FirstHello hello = FirstHello::other;
  try {
    current_->connect(host, port, apiLevel);
    return;
  } catch (const binmsg::CapnpHelloException&) {
    firstFailure = std::current_exception();
    hello = FirstHello::capnp;
  } catch (const binmsg::NoHelloException&) {
    firstFailure = std::current_exception();
    hello = FirstHello::none;
  } catch (const ClientException&) {
    firstFailure = std::current_exception();
  }
  const std::string address = host + ":" + std::to_string(port);
  QV_LOG(debug) << "Attempt to connect to " << address
                << " using the binmsg protocol failed. Attempting with the capnp protocol";
  const auto fallbackStart = Clock::now();
  try {
    current_ = factory_->makeClientConnection(ServerKind::broker);
    current_->connect(host, port, apiLevel);
    return;
  } catch (const QVException& second) {
    QV_LOG(debug) << "Connection to " << address << " failed with both the capnp and binmsg protocol. Reason: "
                  << formatExceptionDiagnostics(second);
    // The time-out of the Cap'n Proto attempt says what it waited for, not why.
    const bool timedOut = dynamic_cast<const ApiTimeoutException*>(&second) != nullptr;
    if (hello == FirstHello::capnp && timedOut) {
      QV_THROW(ApiConnectionException("The data server at " + address +
                                      " sent the hello of a Cap'n Proto server and then no answer for " +
                                      millisecondsSince(fallbackStart) + " ms."));
    }
    if (hello == FirstHello::none && timedOut) {
      QV_THROW(ApiConnectionException("The data server at " + address + " sent no hello of either protocol in " +
                                      millisecondsSince(start) + " ms."));
    }
    // A server that speaks Cap'n Proto: that attempt's failure is the cause.
    if (hello == FirstHello::capnp) throw;
  }
  // As it was thrown: its class and code tell the caller the cause (an API level, a refusal).
  std::rethrow_exception(firstFailure);
}

}  // namespace quvane
