#include "quvane/capnp/subscription.hpp"

#include <kj/debug.h>

#include "quvane/capnp/reply_decoding.hpp"

namespace quvane {

SubscriptionServer::SubscriptionServer(std::string path, AnnotatedValueSink& sink, kj::Promise<void> end)
    : sink_(&sink), path_(std::move(path)), ended_(end.then([this]() { sink_ = nullptr; }).eagerlyEvaluate(nullptr)) {}

kj::Promise<void> SubscriptionServer::sendValues(SendValuesContext context) {
  if (sink_ == nullptr) {
    // DISCONNECTED makes the data server end its stream for this path.
    return KJ_EXCEPTION(DISCONNECTED, kj::str("Client requested to unsubscribe from node ", path_.c_str()));
  }
  const auto values = context.getParams().getValues();
  if (isEmptyStructList<quvane_capnp::AnnotatedValue>(values)) {
    // Nothing of such a batch could be delivered, and its length costs the server nothing.
    return KJ_EXCEPTION(FAILED, "Malformed batch of values without content", values.size());
  }
  for (const auto value : values) {
    sink_->push(value);
  }
  return kj::READY_NOW;
}

SubscriptionLifetime::SubscriptionLifetime(kj::Own<kj::PromiseFulfiller<void>> fulfiller,
                                           kj::ForkedPromise<void> end)
    : fulfiller_(kj::mv(fulfiller)), end_(kj::mv(end)) {}

SubscriptionLifetime::~SubscriptionLifetime() {
  if (fulfiller_->get() != nullptr) {
    (*fulfiller_)->fulfill();
  }
}

}  // namespace quvane
