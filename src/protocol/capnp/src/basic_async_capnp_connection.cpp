#include <boost/uuid/random_generator.hpp>

#include "quvane/capnp/async_capnp_connection.hpp"
#include "quvane/capnp/conversions.hpp"
#include "session_client_internals.hpp"

namespace quvane {

using detail::parseResponse;
using utils::ts::ExceptionOr;

BasicAsyncCapnpConnection::BasicAsyncCapnpConnection(quvane_capnp::Session::Client session, std::string server)
    : clientId_(boost::uuids::random_generator()()),
      server_(std::move(server)),
      session_(kj::mv(session)),
      liveness_(std::make_shared<Liveness>(Liveness{this, server_})) {}

BasicAsyncCapnpConnection::~BasicAsyncCapnpConnection() { liveness_->connection = nullptr; }

template <typename Builder>
void BasicAsyncCapnpConnection::writeClientId(Builder&& builder) {
  toCapnp(clientId_, builder.initClient(static_cast<unsigned>(clientId_.size())));
}

capnp::RemotePromise<quvane_capnp::Session::ListNodesResults> BasicAsyncCapnpConnection::sendNodeListing(
    const std::string& path, uint32_t flags) {
  auto request = session_->listNodesRequest();
  request.setPath(path);
  request.setFlags(flags | 2 | 4);
  writeClientId(request);
  return request.send();
}

kj_asio::Hopefully<std::vector<std::string>> BasicAsyncCapnpConnection::listNodes(const std::string& path,
                                                                                  uint32_t flags) {
  auto request = session_->listNodesRequest();
  request.setPath(path);
  request.setFlags(flags);
  writeClientId(request);
  return request.send()
      .then(parseResponse<std::vector<std::string>>(
          [](const auto& reply) { return toNodePaths(reply); }))
      .catch_(detail::linkFailure<std::vector<std::string>>(server_));
}

kj_asio::Hopefully<JsonString> BasicAsyncCapnpConnection::listNodesJson(const std::string& path, uint32_t flags) {
  auto request = session_->listNodesJsonRequest();
  request.setPath(path);
  request.setFlags(flags);
  writeClientId(request);
  return request.send()
      .then(parseResponse<JsonString>([](const auto& reply) { return toJsonString(reply); }))
      .catch_(detail::linkFailure<JsonString>(server_));
}

kj_asio::Hopefully<GetValuesResponse> BasicAsyncCapnpConnection::get(const std::string& path) {
  auto request = session_->getValuesRequest();
  request.initPaths(1).set(0, path);
  return request.send()
      .then([](GetValuesResponse&& reply) { return ExceptionOr<GetValuesResponse>(kj::mv(reply)); })
      .catch_(detail::linkFailure<GetValuesResponse>(server_));
}

kj_asio::Hopefully<GetValuesResponse> BasicAsyncCapnpConnection::getNodesRaw(const std::string& path,
                                                                            uint32_t flags) {
  return sendNodeListing(path, flags)
      .then([liveness = liveness_](capnp::Response<quvane_capnp::Session::ListNodesResults>&& listing)
                -> kj::Promise<ExceptionOr<GetValuesResponse>> {
        if (liveness->connection == nullptr) {
          return ExceptionOr<GetValuesResponse>(detail::closedSessionError(liveness->server));
        }
        auto request = liveness->connection->session_->getValuesRequest();
        if (listing.hasPaths()) {
          request.setPaths(listing.getPaths());  // the listed texts as they came
        } else {
          request.initPaths(0);
        }
        return request.send().then(
            [](GetValuesResponse&& reply) { return ExceptionOr<GetValuesResponse>(kj::mv(reply)); });
      })
      .catch_(detail::linkFailure<GetValuesResponse>(server_));
}

kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> BasicAsyncCapnpConnection::getNodes(
    const std::string& path, uint32_t flags) {
  using Events = std::vector<std::unique_ptr<LazyNodeEvent>>;
  return getNodesRaw(path, flags).then([liveness = liveness_](ExceptionOr<GetValuesResponse>&& reply) -> ExceptionOr<Events> {
    if (reply.hasException()) {
      return ExceptionOr<Events>(reply.exception());
    }
    if (liveness->connection == nullptr) {
      return ExceptionOr<Events>(detail::closedSessionError(liveness->server));
    }
    try {
      return toLazyNodeEvents(std::move(reply).unwrap(), *liveness->connection->garbageCollector_);
    } catch (...) {
      return ExceptionOr<Events>(utils::ts::captureException());
    }
  });
}

kj_asio::Hopefully<SubscriptionLifetime> BasicAsyncCapnpConnection::subscribe(const std::string& path,
                                                                              AnnotatedValueSink& sink) {
  auto end = kj::newPromiseAndFulfiller<void>();
  auto fork = end.promise.fork();
  auto request = session_->subscribeRequest();
  auto subscription = request.initRequest();
  subscription.setPath(path);
  const auto held = std::make_shared<const bool>(true);
  subscription.setHandle(kj::heap<SubscriptionServer>(path, sink, fork.addBranch(), streamBreaks_, held));
  writeClientId(subscription);
  // A failed subscription drops the fulfiller with this continuation, which ends the server.
  auto lifetime = kj::heap<SubscriptionLifetime>(kj::mv(end.fulfiller), kj::mv(fork), held);
  return request.send()
      .then(parseResponse<void>([](const auto& reply) { checkResult(reply); }))
      .catch_(detail::linkFailure<void>(server_))
      .then([lifetime = kj::mv(lifetime)](ExceptionOr<void>&& result) mutable -> ExceptionOr<SubscriptionLifetime> {
        if (result.hasException()) {
          return ExceptionOr<SubscriptionLifetime>(result.exception());
        }
        return SubscriptionLifetime(kj::mv(*lifetime));
      });
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::unsubscribe(const std::vector<std::string>& paths) {
  auto request = session_->unsubscribeRequest();
  writeClientId(request);
  auto list = request.initPaths(static_cast<unsigned>(paths.size()));
  for (unsigned i = 0; i < paths.size(); ++i) {
    list.set(i, paths[i]);
  }
  return request.send().then([](auto&&) { return utils::ts::ok(); }).catch_(detail::linkFailure<void>(server_));
}

kj_asio::Hopefully<void> BasicAsyncCapnpConnection::disconnectDevice() {
  return session_->disconnectDeviceRequest()
      .send()
      .then([](auto&&) { return utils::ts::ok(); })
      .catch_([failed = detail::linkFailure<void>(server_)](kj::Exception&& failure) {
        // A server that drops the connection in answer has done what was asked.
        if (failure.getType() == kj::Exception::Type::DISCONNECTED) {
          return utils::ts::ok();
        }
        return failed(kj::mv(failure));
      });
}

}  // namespace quvane
