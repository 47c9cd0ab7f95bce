#include "quvane/capnp/subscription.hpp"

#include <kj/debug.h>

namespace quvane {

SubscriptionServer::SubscriptionServer(std::string path, AnnotatedValueSink& sink, kj::Promise<void> end)
    : sink_(&sink), path_(std::move(path)), ended_(end.then([this]() { sink_ = nullptr; }).eagerlyEvaluate(nullptr)) {}

kj::Promise<void> SubscriptionServer::sendValues(SendValuesContext context) {
  if (sink_ == nullptr) {
    // DISCONNECTED makes the data server end its stream for this path.
    return KJ_EXCEPTION(DISCONNECTED, kj::str("Client requested to unsubscribe from node ", path_.c_str()));
  }
  for (const auto value : context.getParams().getValues()) {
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
