#pragma once

// Keeps exactly one server-side subscription per concrete node path of one connection: a path a
// caller subscribes to may name many nodes, and the session protocol subscribes them one by one.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quvane/capnp/async_capnp_connection.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/capnp/subscription.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/hopefully.hpp"
#include "quvane/kj_asio/logging_task_set.hpp"

namespace quvane {

class SubscriptionManager {
 public:
  /// The listing flags of a subscribe and of an unsubscribe (the latter adds "subscribed only").
  static constexpr uint32_t subscribeListingFlags = 135;
  static constexpr uint32_t unsubscribeListingFlags = 167;

  SubscriptionManager(AsyncCapnpConnection& connection, AnnotatedValueSink& sink);
  ~SubscriptionManager();
  SubscriptionManager(const SubscriptionManager&) = delete;
  SubscriptionManager& operator=(const SubscriptionManager&) = delete;

  /// Subscribes every node the path names that is not subscribed yet; ApiNotFoundException when
  /// it names none.
  kj_asio::Hopefully<void> subscribe(const NodePath& path);
  /// Ends the subscriptions of the nodes the path names and tells the server without waiting;
  /// yields the paths whose subscriptions ended, in listing order.
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path);

 private:
  kj::Promise<utils::ts::ExceptionOr<void>> subscribeToPath(const std::string& path);

  AsyncCapnpConnection& connection_;
  AnnotatedValueSink& sink_;
  std::map<std::string, SubscriptionLifetime> subscriptions_;
  DestructorCatcher<kj_asio::LoggingTaskSet> tasks_;
  // Continuations that outlive the manager find null here.
  std::shared_ptr<SubscriptionManager*> self_;
};

}  // namespace quvane
