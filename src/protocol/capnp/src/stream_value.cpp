#include "quvane/capnp/stream_value.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <vector>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/orphan.h>
#include <capnp/schema.h>

#include "quvane/capnp/value_visit.hpp"
#include "quvane/foundation/memory_pages.hpp"
#include "quvane/nodes/chunk.hpp"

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

uint32_t pointerSlot(capnp::StructSchema schema, const char* field) {
  return schema.getFieldByName(field).getProto().getSlot().getOffset();
}

// Where the vector's bytes hang in a value: the pointer of `value`, of `vectorData` in it and of
// `data` in that.
struct DataRoute {
  uint32_t value, vectorData, data;
};

const DataRoute& dataRoute() {
  static const DataRoute route{pointerSlot(capnp::Schema::from<quvane_capnp::AnnotatedValue>(), "value"),
                               pointerSlot(capnp::Schema::from<quvane_capnp::Value>(), "vectorData"),
                               pointerSlot(capnp::Schema::from<quvane_capnp::VectorData>(), "data")};
  return route;
}

/// A struct of the sizes of `from` at `to`, holding every field of it but the pointer at `skip`:
/// what a newer server adds is copied like the rest.
capnp::AnyStruct::Builder copyAllBut(capnp::AnyStruct::Reader from, capnp::AnyPointer::Builder to, uint32_t skip) {
  const auto data = from.getDataSection();
  const auto pointers = from.getPointerSection();
  auto copy =
      to.initAsAnyStruct(static_cast<uint16_t>((data.size() + 7) / 8), static_cast<uint16_t>(pointers.size()));
  if (data.size() > 0) std::memcpy(copy.getDataSection().begin(), data.begin(), data.size());
  auto copied = copy.getPointerSection();
  for (uint32_t i = 0; i < pointers.size(); ++i) {
    if (i != skip) copied[i].set(pointers[i]);
  }
  return copy;
}

/// A long vector's bytes, in whole words with the last one zeroed (a message written out takes an
/// outside blob's last word whole). The buffer comes from and goes back to the samples' spare
/// pool: a stream sends values of one size, and a fresh buffer costs a page fault for every page
/// written to it.
struct VectorWords {
  explicit VectorWords(std::size_t bytes) {
    const std::size_t count = (bytes + 7) / 8;
    std::unique_ptr<std::vector<uint64_t>> kept(static_cast<std::vector<uint64_t>*>(
        detail::takeSpareBuffer(typeid(std::vector<uint64_t>), count * sizeof(uint64_t))));
    if (kept) words = std::move(*kept);
    words.resize(count);
    words.back() = 0;
  }
  ~VectorWords() { detail::keepSpare(std::move(words)); }
  VectorWords(const VectorWords&) = delete;
  VectorWords& operator=(const VectorWords&) = delete;

  std::vector<uint64_t> words;
};

/// A deep copy of the value. capnp::clone clears a buffer of the whole value before it copies into
/// it, which doubles the memory traffic of a long vector: such a vector's bytes are copied once,
/// into memory of their own that the copied value references.
kj::Own<quvane_capnp::AnnotatedValue::Reader> copyOf(quvane_capnp::AnnotatedValue::Reader reader) {
  if (!reader.hasValue() || !reader.getValue().isVectorData()) return capnp::clone(reader);
  const auto value = reader.getValue();
  const auto vector = value.getVectorData();
  const auto data = vector.getData();
  if (data.size() < kOwnVectorBytes) return capnp::clone(reader);
  auto buffer = kj::heap<VectorWords>(data.size());
  // The poll that takes the value comes after a poll's worth of other values: past the caches,
  // the copy costs half as much. The buffer was written before, by its last use or its clearing.
  detail::copyPastCaches(buffer->words.data(), data.begin(), data.size(), true);
  const auto bytes = kj::arrayPtr(reinterpret_cast<const kj::byte*>(buffer->words.data()), data.size());
  const DataRoute& route = dataRoute();
  // The first segment takes all but the vector's bytes.
  const uint64_t restWords = reader.totalSize().wordCount - (data.size() + 7) / 8 + 8;
  auto message = kj::heap<capnp::MallocMessageBuilder>(static_cast<unsigned>(std::min<uint64_t>(restWords, 1u << 16)));
  auto root = copyAllBut(reader, message->getRoot<capnp::AnyPointer>(), route.value);
  auto valueCopy = copyAllBut(value, root.getPointerSection()[route.value], route.vectorData);
  auto vectorCopy = copyAllBut(vector, valueCopy.getPointerSection()[route.vectorData], route.data);
  vectorCopy.getPointerSection()[route.data].adopt(message->getOrphanage().referenceExternalData(bytes));
  const auto copied = root.asReader().as<quvane_capnp::AnnotatedValue>();
  return kj::heap<quvane_capnp::AnnotatedValue::Reader>(copied).attach(kj::mv(message), kj::mv(buffer));
}

}  // namespace

OwnedStreamValue::OwnedStreamValue(quvane_capnp::AnnotatedValue::Reader reader) : copy_(copyOf(reader)) {}

}  // namespace quvane
