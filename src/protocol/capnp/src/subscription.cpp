#include "quvane/capnp/subscription.hpp"

#include <cstring>

#include <kj/debug.h>

#include "quvane/capnp/reply_decoding.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/nodes/event_readers.hpp"

namespace quvane {

namespace {

std::string metadataPath(quvane_capnp::AnnotatedValue::Reader value) {
  if (!value.hasMetadata()) return {};
  const auto text = value.getMetadata().getPath();
  return std::string(text.cStr(), strnlen(text.cStr(), text.size()));
}

}  // namespace

SubscriptionServer::SubscriptionServer(std::string path, AnnotatedValueSink& sink, kj::Promise<void> end,
                                       std::shared_ptr<StreamBreak> breaks, std::weak_ptr<const void> held)
    : sink_(&sink),
      path_(std::move(path)),
      breaks_(std::move(breaks)),
      held_(std::move(held)),
      ended_(end.then([this]() { sink_ = nullptr; }).eagerlyEvaluate(nullptr)) {}

SubscriptionServer::~SubscriptionServer() noexcept(false) {
  // A server that ends a stream lets go of its handle: the client would wait for values forever.
  noteBreak("The data server ended the stream of " + path_ + ".");
}

void SubscriptionServer::noteBreak(const std::string& reason) {
  if (breaks_ == nullptr || sink_ == nullptr || held_.expired()) return;
  breaks_->note(reason);
}

capnp::Capability::Server::DispatchCallResult SubscriptionServer::dispatchCall(
    uint64_t interfaceId, uint16_t methodId, capnp::CallContext<capnp::AnyPointer, capnp::AnyPointer> context) {
  if (interfaceId != capnp::typeId<quvane_capnp::StreamingHandle>() || methodId != 0) {
    // Refused, the call ends the stream at the server: its values never come.
    if (sink_ != nullptr) sink_->lose(path_, 1);
    noteBreak("The data server's stream of " + path_ + " sent a call the client cannot take (interface " +
              std::to_string(interfaceId) + ", method " + std::to_string(methodId) + ").");
  }
  return quvane_capnp::StreamingHandle::Server::dispatchCall(interfaceId, methodId, kj::mv(context));
}

bool SubscriptionServer::canTake(quvane_capnp::AnnotatedValue::Reader value) const {
  const std::string path = lowerAscii(metadataPath(value));
  const std::string own = lowerAscii(path_);
  if (path != own && !(path.size() > own.size() && path.compare(0, own.size(), own) == 0 && path[own.size()] == '/')) {
    return false;
  }
  if (!value.hasValue()) return false;
  const auto content = value.getValue();
  switch (content.which()) {
    case quvane_capnp::Value::INT64:
    case quvane_capnp::Value::DOUBLE:
    case quvane_capnp::Value::COMPLEX:
    case quvane_capnp::Value::STRING: return true;
    // The code goes into the event as its value type: one that names no kind of data would reach
    // a poll's caller as such.
    case quvane_capnp::Value::VECTOR_DATA: return isKnownValueType(content.getVectorData().getValueType());
  }
  return false;
}

kj::Promise<void> SubscriptionServer::sendValues(SendValuesContext context) {
  if (sink_ == nullptr) {
    // DISCONNECTED makes the data server end its stream for this path.
    return KJ_EXCEPTION(DISCONNECTED, kj::str("Client requested to unsubscribe from node ", path_.c_str()));
  }
  // A refused batch ends the stream at the server: what cannot be taken is lost here instead.
  uint64_t lost = 0;
  KJ_IF_MAYBE(unreadable, kj::runCatchingExceptions([&]() {
                const auto values = context.getParams().getValues();
                // A list of empty structs costs the server nothing however long it claims to be.
                if (isEmptyStructList<quvane_capnp::AnnotatedValue>(values)) {
                  ++lost;
                  return;
                }
                for (const auto value : values) {
                  if (!canTake(value)) {
                    ++lost;
                    continue;
                  }
                  KJ_IF_MAYBE(failure, kj::runCatchingExceptions([&]() { sink_->push(value); })) {
                    (void)failure;
                    ++lost;
                  }
                }
              })) {
    QV_LOG(debug) << "A batch of streamed values of " << path_
                  << " could not be read: " << unreadable->getDescription().cStr();
    ++lost;
  }
  if (lost > 0) sink_->lose(path_, lost);
  return kj::READY_NOW;
}

SubscriptionLifetime::SubscriptionLifetime(kj::Own<kj::PromiseFulfiller<void>> fulfiller,
                                           kj::ForkedPromise<void> end, std::shared_ptr<const void> held)
    : fulfiller_(kj::mv(fulfiller)), end_(kj::mv(end)), held_(std::move(held)) {}

SubscriptionLifetime::~SubscriptionLifetime() {
  if (fulfiller_->get() != nullptr) {
    (*fulfiller_)->fulfill();
  }
}

}  // namespace quvane
