#pragma once

// The client's side of one subscription: the StreamingHandle that the data server streams a
// path's values to, and the lifetime object whose destruction ends it.

#include <string>

#include <kj/async.h>

#include "quvane/capnp/session_schema.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"

namespace quvane {

/// Hands every streamed value to the sink, in the order received, until `end` resolves; then it
/// refuses each further batch with a DISCONNECTED failure, which tells the server to stop.
class SubscriptionServer final : public quvane_capnp::StreamingHandle::Server {
 public:
  SubscriptionServer(std::string path, AnnotatedValueSink& sink, kj::Promise<void> end);

 protected:
  kj::Promise<void> sendValues(SendValuesContext context) override;

 private:
  AnnotatedValueSink* sink_;
  std::string path_;
  kj::Promise<void> ended_;
};

/// Ends its subscription's server when destroyed (moved-from: nothing).
class SubscriptionLifetime {
 public:
  SubscriptionLifetime(kj::Own<kj::PromiseFulfiller<void>> fulfiller, kj::ForkedPromise<void> end);
  SubscriptionLifetime(SubscriptionLifetime&&) noexcept = default;
  SubscriptionLifetime& operator=(SubscriptionLifetime&&) = delete;
  ~SubscriptionLifetime();

 private:
  DestructorCatcher<kj::Own<kj::PromiseFulfiller<void>>> fulfiller_;
  DestructorCatcher<kj::Maybe<kj::ForkedPromise<void>>> end_;
};

}  // namespace quvane
