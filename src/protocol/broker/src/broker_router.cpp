#include "quvane/broker/broker_router.hpp"

#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

using utils::ts::ExceptionOr;

namespace {

/// The text of a failed wait, as a QVException would carry it.
std::string describeWaitFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const QVException& e) {
    return e.what();
  } catch (const kj::Exception& e) {
    return std::string("Unexpected exception occurred: ") + e.getDescription().cStr();
  } catch (const std::exception& e) {
    return std::string("std::exception occurred: ") + e.what();
  } catch (...) {
    return "Unexpected exception occurred.";
  }
}

std::string addressOf(const KernelDescriptor& kernel) { return kernel.host + ":" + std::to_string(kernel.port); }

}  // namespace

BrokerRouter::BrokerRouter(std::unique_ptr<AsyncClientConnectionFactory> factory, QVAPIVersion_enum apiLevel)
    : factory_(std::move(factory)), apiLevel_(apiLevel) {}

kj_asio::Hopefully<ConnectionRef> BrokerRouter::connectionForKernel(const KernelDescriptor& kernel) {
  if (std::optional<ConnectionRef> known = index_.refOf(kernel.uid)) {
    return ExceptionOr<ConnectionRef>(std::move(*known));
  }
  return newConnection(kernel);
}

kj_asio::Hopefully<ConnectionRef> BrokerRouter::newConnection(const KernelDescriptor& kernel) {
  return kj_asio::Hopefully<ConnectionRef>(factory_->makeForKernel(kernel, apiLevel_)
      .then(kj_asio::ifOk([this, kernel](std::unique_ptr<AsyncClientConnection>&& connection) -> ConnectionRef {
        kj::Promise<void> watched = watch(*connection, kernel);
        index_.addConnection(kernel.uid, std::move(connection), std::move(watched), addressOf(kernel));
        return *index_.refOf(kernel.uid);
      })));
}

kj::Promise<void> BrokerRouter::watch(AsyncClientConnection& connection, const KernelDescriptor& kernel) {
  const std::string address = addressOf(kernel);
  const auto closing = [address](const std::exception_ptr& failure) {
    QV_LOG(info) << "Closing connection to data server at " << address;
    if (failure) {
      QV_LOG(debug) << "The wait for data-server " << address
                    << " disconnection completed with an exception. Will assume the data-server disconnected "
                       "anyway. The exception was: "
                    << describeWaitFailure(failure);
    }
  };
  return connection.onDisconnect().then(
      [closing](ExceptionOr<void>&& ended) { closing(ended.hasException() ? ended.exception() : nullptr); },
      [closing](kj::Exception&& exception) { closing(std::make_exception_ptr(std::move(exception))); });
}

}  // namespace quvane
