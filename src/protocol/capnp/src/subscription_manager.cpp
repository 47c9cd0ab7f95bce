#include "quvane/capnp/subscription_manager.hpp"

#include <kj/vector.h>

#include "quvane/foundation/exceptions.hpp"
#include "session_client_internals.hpp"

namespace quvane {

using utils::ts::ExceptionOr;

SubscriptionManager::SubscriptionManager(AsyncCapnpConnection& connection, AnnotatedValueSink& sink)
    : connection_(connection), sink_(sink), self_(std::make_shared<SubscriptionManager*>(this)) {}

SubscriptionManager::~SubscriptionManager() { *self_ = nullptr; }

kj_asio::Hopefully<void> SubscriptionManager::subscribe(const NodePath& path) {
  return connection_.listNodes(path.string(), subscribeListingFlags)
      .then(kj_asio::ifOk([self = self_, path = path.string()](std::vector<std::string>&& listed) -> kj_asio::Hopefully<void> {
        if (listed.empty()) {
          return ExceptionOr<void>(ApiNotFoundException(path));
        }
        if (*self == nullptr) {
          return detail::closedSessionError();
        }
        kj::Vector<kj::Promise<ExceptionOr<void>>> subscribed;
        for (const auto& node : listed) {
          subscribed.add((*self)->subscribeToPath(node));
        }
        return kj_asio::joinPromises(subscribed.releaseAsArray());
      }));
}

kj::Promise<ExceptionOr<void>> SubscriptionManager::subscribeToPath(const std::string& path) {
  if (subscriptions_.count(path) != 0) {
    return utils::ts::ok();
  }
  return connection_.subscribe(path, sink_).then(
      [self = self_, path](ExceptionOr<SubscriptionLifetime>&& lifetime) -> ExceptionOr<void> {
        if (lifetime.hasException()) {
          return ExceptionOr<void>(lifetime.exception());
        }
        if (*self == nullptr) {
          return detail::closedSessionError();  // the lifetime ends here, and with it the stream
        }
        // A subscription that arrived meanwhile stays; this one ends at once.
        (*self)->subscriptions_.emplace(path, std::move(lifetime).unwrap());
        return utils::ts::ok();
      });
}

kj_asio::Hopefully<std::vector<std::string>> SubscriptionManager::unsubscribe(const NodePath& path) {
  return connection_.listNodes(path.string(), unsubscribeListingFlags)
      .then(kj_asio::ifOk([self = self_](std::vector<std::string>&& listed) -> std::vector<std::string> {
        std::vector<std::string> dropped;
        if (*self == nullptr) {
          return dropped;
        }
        SubscriptionManager& manager = **self;
        for (auto& node : listed) {
          if (manager.subscriptions_.erase(node) != 0) {
            dropped.push_back(std::move(node));
          }
        }
        if (!dropped.empty()) {
          manager.tasks_->fireAndForget(manager.connection_.unsubscribe(dropped));
        }
        return dropped;
      }));
}

}  // namespace quvane
