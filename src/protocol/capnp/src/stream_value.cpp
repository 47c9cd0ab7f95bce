#include "quvane/capnp/stream_value.hpp"

#include <cstring>

#include <capnp/any.h>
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

namespace {

// Shorter vectors are cleared with the rest of their copy.
constexpr std::size_t kUnclearedVectorBytes = 4096;

/// The words at the end of a copy of the value that its vector's bytes fill: a copy writes every
/// object in the order of its pointers, so a vector whose struct, and the structs above it, hold
/// no later pointer is written last, and whole. 0 for any other shape, or a short vector.
std::size_t vectorTailWords(quvane_capnp::AnnotatedValue::Reader reader) {
  if (!reader.hasValue() || !reader.getValue().isVectorData()) return 0;
  const auto value = reader.getValue();
  const auto vector = value.getVectorData();
  if (capnp::AnyStruct::Reader(reader).getPointerSection().size() != 2 ||
      capnp::AnyStruct::Reader(value).getPointerSection().size() != 1 ||
      capnp::AnyStruct::Reader(vector).getPointerSection().size() != 1) {
    return 0;
  }
  const std::size_t bytes = vector.getData().size();
  return bytes < kUnclearedVectorBytes ? 0 : (bytes + sizeof(capnp::word) - 1) / sizeof(capnp::word);
}

/// capnp::clone, which clears its whole buffer before it copies into it: for a long vector that
/// doubles the memory traffic. The words the vector's bytes fill are left as they are.
kj::Own<quvane_capnp::AnnotatedValue::Reader> copyOf(quvane_capnp::AnnotatedValue::Reader reader) {
  const auto size = reader.totalSize();
  const std::size_t tail = size.capCount == 0 ? vectorTailWords(reader) : 0;
  if (tail == 0) return capnp::clone(reader);
  auto buffer = kj::heapArray<capnp::word>(size.wordCount + 1);
  std::memset(buffer.begin(), 0, (buffer.size() - tail) * sizeof(capnp::word));
  // The vector's last word may end in padding.
  std::memset(buffer.end() - 1, 0, sizeof(capnp::word));
  capnp::copyToUnchecked(reader, buffer);
  auto copy = capnp::readMessageUnchecked<quvane_capnp::AnnotatedValue>(buffer.begin());
  return kj::attachVal(copy, kj::mv(buffer));
}

}  // namespace

OwnedStreamValue::OwnedStreamValue(quvane_capnp::AnnotatedValue::Reader reader) : copy_(copyOf(reader)) {}

}  // namespace quvane
