#include "quvane/capnp/lazy_node_event.hpp"

#include <kj/exception.h>

#include "quvane/capnp/event_filling.hpp"
#include "quvane/capnp/value_visit.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane {

void CapnProtoLazyNodeEvent::fillEvent(QVEvent& event) {
  if (!view_) {
    quvane_capnp::AnnotatedValue::Reader annotated;
    try {
      annotated = doVisit((*response_)->getResults()[index_],
                          Overloaded{
                              [](quvane_capnp::AnnotatedValue::Reader value) { return value; },
                              [&](quvane_capnp::ServerError::Reader error) -> quvane_capnp::AnnotatedValue::Reader {
                                event.valueType = QV_VALUE_TYPE_NONE;
                                rethrowServerError(error);
                              },
                          });
    } catch (const kj::Exception& exception) {
      QV_THROW(QVException(std::string("Malformed value from the data server: ") + exception.getDescription().cStr()));
    }
    view_.emplace(annotated);
  }
  fillEventFromValue(*view_, event);
}

bool CapnProtoLazyNodeEvent::hasMoreData() const { return !view_ || !view_->isConsumed(); }

std::optional<LongByteArray> CapnProtoLazyNodeEvent::longByteArray() const {
  try {
    const auto result = (*response_)->getResults()[index_];
    if (result.which() != quvane_capnp::Result::VALUE || !result.getValue().hasValue()) return std::nullopt;
    const auto annotated = result.getValue();
    const auto value = annotated.getValue();
    if (value.which() != quvane_capnp::Value::STRING) return std::nullopt;
    const auto text = value.getString();
    if (text.size() <= maxStringBytes) return std::nullopt;
    const auto metadata = annotated.getMetadata();
    return LongByteArray{QV_VALUE_TYPE_BYTE_ARRAY_TS, metadata.getPath().cStr(), metadata.getTimestamp(),
                         std::string_view(text.begin(), text.size())};
  } catch (const kj::Exception&) {
    return std::nullopt;  // a malformed value: reading it says why
  }
}

}  // namespace quvane
