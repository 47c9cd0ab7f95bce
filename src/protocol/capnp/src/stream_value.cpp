#include "quvane/capnp/stream_value.hpp"

#include <cstring>

#include <capnp/message.h>
#include <capnp/orphan.h>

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

namespace {

// Below this, a vector goes with the rest of the value.
constexpr std::size_t kOwnVectorBytes = 4096;

/// A deep copy of the value. capnp::clone clears its whole buffer before it copies into it, which
/// doubles the memory traffic of a long vector: such a vector's bytes are copied once, into memory
/// of their own that the copied value references.
kj::Own<quvane_capnp::AnnotatedValue::Reader> copyOf(quvane_capnp::AnnotatedValue::Reader reader) {
  if (!reader.hasValue() || !reader.getValue().isVectorData()) return capnp::clone(reader);
  const auto vector = reader.getValue().getVectorData();
  const auto data = vector.getData();
  if (data.size() < kOwnVectorBytes) return capnp::clone(reader);
  auto bytes = kj::heapArray<kj::byte>(data.size());
  std::memcpy(bytes.begin(), data.begin(), data.size());
  const auto pathWords = reader.hasMetadata() ? reader.getMetadata().getPath().size() / 8 : 0;
  auto message = kj::heap<capnp::MallocMessageBuilder>(static_cast<unsigned>(32 + pathWords));
  auto root = message->initRoot<quvane_capnp::AnnotatedValue>();
  if (reader.hasMetadata()) root.setMetadata(reader.getMetadata());
  auto copied = root.initValue().initVectorData();
  copied.setValueType(vector.getValueType());
  copied.setElementType(vector.getElementType());
  copied.setExtraHeader(vector.getExtraHeader());
  copied.adoptData(message->getOrphanage().referenceExternalData(bytes.asPtr()));
  return kj::heap<quvane_capnp::AnnotatedValue::Reader>(root.asReader()).attach(kj::mv(message), kj::mv(bytes));
}

}  // namespace

OwnedStreamValue::OwnedStreamValue(quvane_capnp::AnnotatedValue::Reader reader) : copy_(copyOf(reader)) {}

}  // namespace quvane
