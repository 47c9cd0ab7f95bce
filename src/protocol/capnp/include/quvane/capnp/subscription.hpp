#pragma once

// The client's side of one subscription: the StreamingHandle that the data server streams a
// path's values to, and the lifetime object whose destruction ends it.

#include <memory>
#include <optional>
#include <string>

#include <kj/async.h>

#include "quvane/capnp/session_schema.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"

namespace quvane {

/// The first stream of a connection that ended while the client still held it: a stream that
/// stops in silence would leave every later poll empty. Shared by the subscriptions of one
/// connection, on its event loop.
class StreamBreak {
 public:
  void note(std::string reason) {
    if (!reason_) reason_ = std::move(reason);
  }
  const std::optional<std::string>& reason() const noexcept { return reason_; }

 private:
  std::optional<std::string> reason_;
};

/// Hands every streamed value of its path to the sink, in the order received, until `end`
/// resolves; then it refuses each further batch with a DISCONNECTED failure, which tells the
/// server to stop. A value it cannot take (unreadable, of another path, of an unknown kind) is
/// counted lost on its path and the batch is still taken, so that the stream goes on. While `held` lives, a call it
/// cannot serve, or the server letting go of the handle, is noted in `breaks`.
class SubscriptionServer final : public quvane_capnp::StreamingHandle::Server {
 public:
  SubscriptionServer(std::string path, AnnotatedValueSink& sink, kj::Promise<void> end,
                     std::shared_ptr<StreamBreak> breaks = nullptr, std::weak_ptr<const void> held = {});
  ~SubscriptionServer() noexcept(false);

  DispatchCallResult dispatchCall(uint64_t interfaceId, uint16_t methodId,
                                  capnp::CallContext<capnp::AnyPointer, capnp::AnyPointer> context) override;

 protected:
  kj::Promise<void> sendValues(SendValuesContext context) override;

 private:
  /// Whether the value is one of this path's (the server names the subscribed node or one below
  /// it) and of a kind that a poll can hand out.
  bool canTake(quvane_capnp::AnnotatedValue::Reader value) const;
  void noteBreak(const std::string& reason);

  AnnotatedValueSink* sink_;
  std::string path_;
  std::shared_ptr<StreamBreak> breaks_;
  std::weak_ptr<const void> held_;
  kj::Promise<void> ended_;
};

/// Ends its subscription's server when destroyed (moved-from: nothing). `held` lives as long as
/// the lifetime: its server watches it.
class SubscriptionLifetime {
 public:
  SubscriptionLifetime(kj::Own<kj::PromiseFulfiller<void>> fulfiller, kj::ForkedPromise<void> end,
                       std::shared_ptr<const void> held = nullptr);
  SubscriptionLifetime(SubscriptionLifetime&&) noexcept = default;
  SubscriptionLifetime& operator=(SubscriptionLifetime&&) = delete;
  ~SubscriptionLifetime();

 private:
  DestructorCatcher<kj::Own<kj::PromiseFulfiller<void>>> fulfiller_;
  DestructorCatcher<kj::Maybe<kj::ForkedPromise<void>>> end_;
  std::shared_ptr<const void> held_;
};

}  // namespace quvane
