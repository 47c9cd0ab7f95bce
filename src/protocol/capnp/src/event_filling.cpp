#include "quvane/capnp/event_filling.hpp"

#include <algorithm>
#include <cstring>
#include <locale>
#include <optional>

#include <boost/format.hpp>
#include <kj/exception.h>

#include "quvane/capnp/reply_decoding.hpp"
#include "quvane/capnp/value_visit.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/vector_element_type.hpp"

namespace quvane {
namespace {

enum class Alternative { int64, float64, complex, string, vector, records };

// How a value lays out in an event. Values of one layout share an event.
struct Layout {
  Alternative alternative;
  uint32_t recordType = 0;   // value type of packed records
  std::size_t recordSize = 0;

  bool operator==(const Layout&) const = default;
};

// A vectorData under a value type with fixed-size records carries those records packed, as the
// data server streams samples: they go into the event as records, not behind a vector header.
std::size_t packedRecordSize(quvane_capnp::VectorData::Reader vector) {
  return fixedRecordSize(vector.getValueType());
}

// Without throwing: what the whole event depends on is checked once, on its first value.
std::optional<Layout> layoutOf(quvane_capnp::Value::Reader value) {
  using Which = quvane_capnp::Value::Which;
  switch (value.which()) {
    case Which::INT64: return Layout{Alternative::int64};
    case Which::DOUBLE: return Layout{Alternative::float64};
    case Which::COMPLEX: return Layout{Alternative::complex};
    case Which::STRING: return Layout{Alternative::string};
    case Which::VECTOR_DATA: {
      const auto vector = value.getVectorData();
      if (const std::size_t size = packedRecordSize(vector); size != 0) {
        return Layout{Alternative::records, vector.getValueType(), size};
      }
      return Layout{Alternative::vector};
    }
  }
  return std::nullopt;
}

Layout checkedLayoutOf(quvane_capnp::Value::Reader value) {
  const auto layout = layoutOf(value);
  if (!layout) {
    detail::throwUnknownValueAlternative();
  }
  return *layout;
}

uint32_t recordLimit(const Layout& layout) {
  switch (layout.alternative) {
    case Alternative::int64:
    case Alternative::float64: return maxScalarRecordsPerEvent;
    case Alternative::complex: return maxComplexRecordsPerEvent;
    case Alternative::records: return static_cast<uint32_t>(QV_EVENT_DATA_SIZE / layout.recordSize);
    default: return 1;
  }
}

[[noreturn]] void throwPathTooLong(const std::string& path) {
  QV_THROW(ApiLengthException(
      (boost::format("The node path '%1$.50s...' is too long (%2% bytes, max allowed is %3% bytes)") % path %
       path.size() % maxEventPathLength)
          .str()));
}

[[noreturn]] void throwMessageTooLong(uint64_t length) {
  QV_THROW(ApiLengthException((boost::format("Received a message containing %1% bytes of data. Currently reception "
                                             "of messages longer than %2% bytes is not supported.") %
                               length % QV_EVENT_DATA_SIZE)
                                  .str()));
}

[[noreturn]] void throwInvalidElementType(unsigned type) {
  QV_THROW(ApiInternalException((boost::format("Received vector data with type indentifier '%d', which is not a "
                                               "valid identifier (expected a value in the range %d-%d).") %
                                 type % 0 % 8)
                                    .str()));
}

// A message that Cap'n Proto refuses to read (bad pointers, limits) fails the read that met it.
[[noreturn]] void throwMalformedValue(const kj::Exception& exception) {
  QV_THROW(QVException(std::string("Malformed value from the data server: ") + exception.getDescription().cStr()));
}

[[noreturn]] void throwPartialRecords(uint32_t type, uint64_t bytes, std::size_t recordSize) {
  QV_THROW(QVException("Malformed value from the data server: " + std::to_string(bytes) +
                       " bytes of records of value type " + std::to_string(type) + " are not a whole number of " +
                       std::to_string(recordSize) + "-byte records."));
}

bool isWholeRecords(quvane_capnp::VectorData::Reader vector, std::size_t recordSize) {
  return vector.getData().size() % recordSize == 0;
}

template <typename T>
void put(QVEvent& event, std::size_t offset, const T& value) {
  std::memcpy(event.data + offset, &value, sizeof value);
}

void writeEventPath(std::string_view path, QVEvent& event) {
  if (path.size() > maxEventPathLength) {
    std::string upper(path);
    std::use_facet<std::ctype<char>>(std::locale()).toupper(upper.data(), upper.data() + upper.size());
    throwPathTooLong(upper);
  }
  setEventPath(event, path);
}

void fillVectorBlock(StreamValue& value, quvane_capnp::VectorData::Reader vector, uint64_t timestamp,
                     QVEvent& event) {
  const unsigned type = vector.getElementType();
  const std::size_t size = elementSize(static_cast<QVVectorElementType_enum>(type));
  if (type > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE || size == 0) {
    throwInvalidElementType(type);
  }
  const auto data = vector.getData();
  const uint64_t total = data.size();
  const uint64_t capacity = maxVectorBlockBytes / size * size;
  const uint64_t done = std::min<uint64_t>(value.consumedBytes(), total);
  const uint64_t length = std::min(total - done, capacity);
  QVVectorBlockHeader header{};
  header.timestamp = timestamp;
  header.blockNumber = static_cast<uint32_t>(done / capacity);
  header.totalElements = total / size;
  header.blockOffset = done / size;
  header.blockElements = static_cast<uint32_t>(length / size);
  header.elementType = static_cast<uint8_t>(type);
  header.extraHeaderInfo = vector.getExtraHeader();
  // Only the written fields: bytes 38-39 and 44-295 of the header stay as they were.
  put(event, 0, header.timestamp);
  put(event, 8, header.sequenceNumber);
  put(event, 12, header.blockNumber);
  put(event, 16, header.totalElements);
  put(event, 24, header.blockOffset);
  put(event, 32, header.blockElements);
  put(event, 36, header.flags);
  put(event, 37, header.elementType);
  put(event, 40, header.extraHeaderInfo);
  if (length > 0) {  // an absent vector has no data pointer at all
    std::memcpy(event.data + vectorBlockHeaderSize, data.begin() + done, length);
  }
  value.addConsumedBytes(length);
}

// Copies as many whole records as are left of the value and fit below `limit`, from record `index` on;
// returns how many.
uint32_t fillPackedRecords(StreamValue& value, quvane_capnp::VectorData::Reader vector, std::size_t recordSize,
                           QVEvent& event, uint32_t index, uint32_t limit) {
  const auto data = vector.getData();
  if (!isWholeRecords(vector, recordSize)) {
    throwPartialRecords(vector.getValueType(), data.size(), recordSize);
  }
  const uint64_t done = std::min<uint64_t>(value.consumedBytes(), data.size());
  const uint64_t count = std::min<uint64_t>((data.size() - done) / recordSize, limit - index);
  const uint64_t length = count * recordSize;
  if (length > 0) {
    std::memcpy(event.data + std::size_t{index} * recordSize, data.begin() + done, length);
  }
  value.addConsumedBytes(length);
  return static_cast<uint32_t>(count);
}

// Writes the value's records from record `index` on, below `limit`, and returns how many: one for
// the alternatives with one record per value.
uint32_t fillEventValue(StreamValue& value, QVEvent& event, uint32_t index, uint32_t limit) {
  const auto& annotated = value.reader();
  const uint64_t timestamp = annotated.getMetadata().getTimestamp();
  event.value = event.data;
  uint32_t written = 1;
  doVisit(annotated.getValue(),
          Overloaded{
              [&](int64_t number) {
                put(event, std::size_t{index} * 16, QVIntegerData{timestamp, number});
                value.addConsumedBytes(8);
              },
              [&](double number) {
                put(event, std::size_t{index} * 16, QVDoubleData{timestamp, number});
                value.addConsumedBytes(8);
              },
              [&](quvane_capnp::Complex::Reader number) {
                put(event, std::size_t{index} * 24, QVComplexData{timestamp, number.getReal(), number.getImag()});
                value.addConsumedBytes(16);
              },
              [&](capnp::Text::Reader text) {
                const uint64_t length = text.size();
                if (length > maxStringBytes) {
                  throwMessageTooLong(length);
                }
                put(event, 0, timestamp);
                put(event, 8, static_cast<uint32_t>(length));
                if (length > 0) {
                  std::memcpy(event.data + 12, text.begin(), length);
                }
                event.data[12 + length] = 0;
                value.addConsumedBytes(length);
              },
              [&](quvane_capnp::VectorData::Reader vector) {
                if (const std::size_t size = packedRecordSize(vector); size != 0) {
                  written = fillPackedRecords(value, vector, size, event, index, limit);
                } else {
                  fillVectorBlock(value, vector, timestamp, event);
                }
              },
          });
  return written;
}

bool joins(const StreamValue& value, const Layout& layout) {
  const auto reader = value.reader().getValue();
  if (layoutOf(reader) != layout) {
    return false;
  }
  return layout.alternative != Alternative::records || isWholeRecords(reader.getVectorData(), layout.recordSize);
}

}  // namespace

uint32_t valueTypeCode(quvane_capnp::Value::Reader value) {
  return doVisit(value, Overloaded{
                            [](int64_t) -> uint32_t { return QV_VALUE_TYPE_INTEGER_DATA_TS; },
                            [](double) -> uint32_t { return QV_VALUE_TYPE_DOUBLE_DATA_TS; },
                            [](quvane_capnp::Complex::Reader) -> uint32_t { return QV_VALUE_TYPE_COMPLEX_DATA; },
                            [](capnp::Text::Reader) -> uint32_t { return QV_VALUE_TYPE_BYTE_ARRAY_TS; },
                            [](quvane_capnp::VectorData::Reader vector) -> uint32_t { return vector.getValueType(); },
                        });
}

void fillEventFromValue(StreamValue& value, QVEvent& event) {
  try {
    const auto& annotated = value.reader();
    if (!annotated.hasValue()) {
      throwEmptyResponse();
    }
    const auto reader = annotated.getValue();
    const Layout layout = checkedLayoutOf(reader);
    event.valueType = valueTypeCode(reader);
    event.count = 1;
    writeEventPath(annotated.getMetadata().getPath().cStr(), event);
    event.count = fillEventValue(value, event, 0, recordLimit(layout));
  } catch (const kj::Exception& exception) {
    throwMalformedValue(exception);
  }
}

std::span<const uint8_t> keepDemodRecords(std::string_view path, const StreamValue& value, QVEvent& event) {
  constexpr uint32_t kType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  try {
    const auto& annotated = value.reader();
    if (value.consumedBytes() != 0 || !annotated.hasValue() || !annotated.getValue().isVectorData()) return {};
    const auto vector = annotated.getValue().getVectorData();
    const std::size_t recordSize = fixedRecordSize(kType);
    const auto data = vector.getData();
    if (vector.getValueType() != kType || data.size() == 0 || data.size() % recordSize != 0 ||
        data.size() > QV_EVENT_DATA_SIZE || path.size() > maxEventPathLength) {
      return {};
    }
    event.valueType = kType;
    setEventPath(event, path);
    event.value = event.data;
    event.count = static_cast<uint32_t>(data.size() / recordSize);
    return {data.begin(), data.size()};
  } catch (const kj::Exception&) {
    return {};
  }
}

namespace detail {

std::size_t fillEventFromStreamValues(std::string_view path, NextStreamValue next, QVEvent& event) {
  try {
    StreamValue* value = next();
    if (value == nullptr) {
      event.count = 0;
      return 0;
    }
    const auto first = value->reader().getValue();
    const Layout layout = checkedLayoutOf(first);
    const uint32_t limit = recordLimit(layout);
    event.valueType = valueTypeCode(first);
    writeEventPath(path, event);
    uint32_t written = 0;
    std::size_t passed = 0;
    while (true) {
      written += fillEventValue(*value, event, written, limit);
      event.count = written;
      if (!value->isConsumed()) {
        break;  // a vector or records that continue in the next event
      }
      ++passed;
      if (written >= limit) {
        break;
      }
      value = next();
      // Records of one event share one layout: a value of another kind starts the next event
      // (and an unreadable or malformed one fails there, on its own).
      if (value == nullptr || !joins(*value, layout)) {
        break;
      }
    }
    return passed;
  } catch (const kj::Exception& exception) {
    throwMalformedValue(exception);
  }
}

}  // namespace detail

}  // namespace quvane
