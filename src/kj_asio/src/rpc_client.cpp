#include "quvane/kj_asio/rpc_client.hpp"

#include <string>

#include <capnp/rpc.h>
#include <kj/string.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::kj_asio {

namespace {

constexpr const char* hostNotFoundMark = "Host not found: ";

kj::ForkedPromise<void> forkedWait(kj::Own<kj::PromiseFulfiller<void>>& fulfiller) {
  auto pair = kj::newPromiseAndFulfiller<void>();
  fulfiller = kj::mv(pair.fulfiller);
  return pair.promise.fork();
}

}  // namespace

kj::Promise<std::unique_ptr<RpcClient>> RpcClient::launch(kj::Network& network, kj::StringPtr host, uint16_t port,
                                                          capnp::ReaderOptions options, size_t greetingBytes) {
  return network.parseAddress(host, port)
      .catch_([](kj::Exception&& failure) -> kj::Own<kj::NetworkAddress> {
        // Only this step tells an unknown host; the mark survives into the description.
        kj::throwFatalException(kj::Exception(failure.getType(), __FILE__, __LINE__,
                                              kj::str(hostNotFoundMark, failure.getDescription())));
      })
      .then([](kj::Own<kj::NetworkAddress>&& address) {
        auto connected = address->connect();
        return connected.attach(kj::mv(address));
      })
      .then([greetingBytes](kj::Own<kj::AsyncIoStream>&& stream) -> kj::Promise<kj::Own<kj::AsyncIoStream>> {
        if (greetingBytes == 0) {
          return kj::mv(stream);
        }
        auto buffer = kj::heapArray<kj::byte>(greetingBytes);
        auto read = stream->read(buffer.begin(), buffer.size());
        return read
            .then(
                [stream = kj::mv(stream)]() mutable { return kj::mv(stream); },
                [greetingBytes](kj::Exception&& exception) -> kj::Own<kj::AsyncIoStream> {
                  // Say which step failed: a bare "premature EOF" does not tell the user that the
                  // server hung up before it had greeted.
                  kj::throwFatalException(kj::Exception(
                      exception.getType(), __FILE__, __LINE__,
                      kj::str("Connection closed before the server's ", greetingBytes,
                              "-byte greeting was complete: ", exception.getDescription())));
                })
            .attach(kj::mv(buffer));
      })
      .then([options](kj::Own<kj::AsyncIoStream>&& stream) {
        return std::make_unique<RpcClient>(kj::mv(stream), options);
      });
}


namespace {

capnp::Capability::Client serverBootstrap(capnp::RpcSystem<capnp::rpc::twoparty::VatId>& rpcSystem) {
  capnp::MallocMessageBuilder message(1024);
  auto vatId = message.initRoot<capnp::rpc::twoparty::VatId>();
  vatId.setSide(capnp::rpc::twoparty::Side::SERVER);
  return rpcSystem.bootstrap(vatId);
}

}  // namespace

RpcClient::RpcClient(kj::Own<kj::AsyncIoStream> stream, capnp::ReaderOptions options)
    : stream_(kj::mv(stream)),
      network_(*stream_, capnp::rpc::twoparty::Side::CLIENT, options, kj::systemCoarseMonotonicClock()),
      rpcSystem_(capnp::makeRpcClient(network_)),
      bootstrap_(serverBootstrap(rpcSystem_)),
      abandonedWait_(forkedWait(abandoned_)) {}

Hopefully<void> RpcClient::onDisconnect() {
  return network_.onDisconnect().exclusiveJoin(abandonedWait_.addBranch()).then([]() { return utils::ts::ok(); },
                                      [](kj::Exception&& exception) {
                                        return utils::ts::ExceptionOr<void>(QVException(
                                            "Unexpected exception while waiting for disconnection: " +
                                            std::string(exception.getDescription().cStr())));
                                      });
}

std::exception_ptr connectFailure(const std::string& address, const kj::Exception& failure) {
  std::string reason = failure.getDescription().cStr();
  const std::string prefix = "Unable to connect to the data server at " + address + ": ";
  if (reason.rfind(hostNotFoundMark, 0) == 0) {
    reason.erase(0, std::string(hostNotFoundMark).size());
    return std::make_exception_ptr(ClientException("QVAPIConnectionException", QV_ERROR_HOSTNAME, prefix + reason + "."));
  }
  if (reason.find("Connection refused") != std::string::npos) {
    return std::make_exception_ptr(
        ClientException("QVAPIConnectionException", QV_ERROR_SOCKET_CONNECT, prefix + reason + "."));
  }
  return std::make_exception_ptr(ApiConnectionException(prefix + reason + "."));
}

void RpcClient::abandon() {
  if (!abandoned_->isWaiting()) return;
  abandoned_->fulfill();
  // The socket may be half gone already; what is left of it closes with the client.
  KJ_IF_MAYBE(failure, kj::runCatchingExceptions([this]() {
                stream_->shutdownWrite();
                stream_->abortRead();
              })) {
    (void)failure;
  }
}

}  // namespace quvane::kj_asio
