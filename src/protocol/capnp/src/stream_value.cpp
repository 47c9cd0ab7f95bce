#include "quvane/capnp/stream_value.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include <capnp/any.h>
#include <capnp/message.h>
#include <capnp/orphan.h>
#include <capnp/schema.h>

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

/// Buffers of vectors whose values are gone, kept for the next value of the same size: a stream
/// sends values of one size, and a fresh buffer costs a page fault for every page written to it.
/// Values may go on any thread, so the buffers are locked.
class VectorBufferPool final : public kj::ArrayDisposer {
 public:
  kj::Array<kj::byte> take(std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      const auto found = std::find_if(free_.begin(), free_.end(), [size](const kj::ArrayPtr<kj::byte>& buffer) {
        return buffer.size() == size;
      });
      if (found != free_.end()) {
        kj::ArrayPtr<kj::byte> buffer = *found;
        free_.erase(found);
        freeBytes_ -= size;
        return kj::Array<kj::byte>(buffer.begin(), size, *this);
      }
    }
    // Whole words, zero past the end: a message written out takes an outside blob's last word whole.
    const std::size_t words = (size + 7) / 8 * 8;
    auto* bytes = static_cast<kj::byte*>(::operator new(words));
    std::memset(bytes + size, 0, words - size);
    return kj::Array<kj::byte>(bytes, size, *this);
  }

 private:
  // Enough for the values of a few streams in flight, little beside the data they carry.
  static constexpr std::size_t kMaxFreeBytes = std::size_t{16} << 20;

  void disposeImpl(void* first, size_t, size_t count, size_t, void (*)(void*)) const override {
    std::lock_guard lock(mutex_);
    free_.emplace_back(static_cast<kj::byte*>(first), count);
    freeBytes_ += count;
    while (freeBytes_ > kMaxFreeBytes) {
      freeBytes_ -= free_.front().size();
      ::operator delete(free_.front().begin());
      free_.pop_front();
    }
  }

  mutable std::mutex mutex_;
  mutable std::deque<kj::ArrayPtr<kj::byte>> free_;
  mutable std::size_t freeBytes_ = 0;
};

VectorBufferPool& vectorBuffers() {
  static auto* pool = new VectorBufferPool();  // never destroyed: values may outlive static objects
  return *pool;
}

/// A deep copy of the value. capnp::clone clears a buffer of the whole value before it copies into
/// it, which doubles the memory traffic of a long vector: such a vector's bytes are copied once,
/// into memory of their own that the copied value references.
kj::Own<quvane_capnp::AnnotatedValue::Reader> copyOf(quvane_capnp::AnnotatedValue::Reader reader) {
  if (!reader.hasValue() || !reader.getValue().isVectorData()) return capnp::clone(reader);
  const auto value = reader.getValue();
  const auto vector = value.getVectorData();
  const auto data = vector.getData();
  if (data.size() < kOwnVectorBytes) return capnp::clone(reader);
  auto bytes = vectorBuffers().take(data.size());
  std::memcpy(bytes.begin(), data.begin(), data.size());
  const DataRoute& route = dataRoute();
  // The first segment takes all but the vector's bytes.
  const uint64_t restWords = reader.totalSize().wordCount - (data.size() + 7) / 8 + 8;
  auto message = kj::heap<capnp::MallocMessageBuilder>(static_cast<unsigned>(std::min<uint64_t>(restWords, 1u << 16)));
  auto root = copyAllBut(reader, message->getRoot<capnp::AnyPointer>(), route.value);
  auto valueCopy = copyAllBut(value, root.getPointerSection()[route.value], route.vectorData);
  auto vectorCopy = copyAllBut(vector, valueCopy.getPointerSection()[route.vectorData], route.data);
  vectorCopy.getPointerSection()[route.data].adopt(message->getOrphanage().referenceExternalData(bytes.asPtr()));
  const auto copied = root.asReader().as<quvane_capnp::AnnotatedValue>();
  return kj::heap<quvane_capnp::AnnotatedValue::Reader>(copied).attach(kj::mv(message), kj::mv(bytes));
}

}  // namespace

OwnedStreamValue::OwnedStreamValue(quvane_capnp::AnnotatedValue::Reader reader) : copy_(copyOf(reader)) {}

}  // namespace quvane
