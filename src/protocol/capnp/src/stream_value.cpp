#include "quvane/capnp/stream_value.hpp"

#include <capnp/message.h>

#include "quvane/capnp/value_visit.hpp"

namespace quvane {

uint64_t payloadSize(quvane_capnp::Value::Reader value) {
  return doVisit(value, Overloaded{
                            [](int64_t) -> uint64_t { return 8; },
                            [](double) -> uint64_t { return 8; },
                            [](quvane_capnp::Complex::Reader) -> uint64_t { return 16; },
                            [](capnp::Text::Reader text) -> uint64_t { return text.size(); },
                            [](quvane_capnp::VectorData::Reader vector) -> uint64_t {
                              return vector.getData().size();
                            },
                        });
}

bool StreamValue::isConsumed() const {
  const auto& value = reader();
  if (!value.hasValue()) {
    return true;
  }
  return consumed_ >= payloadSize(value.getValue());
}

OwnedStreamValue::OwnedStreamValue(quvane_capnp::AnnotatedValue::Reader reader) : copy_(capnp::clone(reader)) {}

}  // namespace quvane
