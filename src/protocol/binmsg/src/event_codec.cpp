#include "quvane/binmsg/event_codec.hpp"

#include <cstddef>
#include <cstring>
#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::binmsg {
namespace {

constexpr std::size_t kVectorHeaderSize = sizeof(QVVectorBlockHeader);

[[noreturn]] void broken(uint32_t valueType, const std::string& rule) {
  QV_THROW(MalformedMessageException("event of value type " + std::to_string(valueType) + ": " + rule));
}

template <typename T>
T load(std::span<const uint8_t> data, std::size_t offset) {
  T value;
  std::memcpy(&value, data.data() + offset, sizeof value);
  return value;
}

void requireSingleRecord(uint32_t valueType, uint32_t count) {
  if (count != 1) {
    broken(valueType, "count " + std::to_string(count) + " where exactly one record is allowed");
  }
}

void requireHeader(uint32_t valueType, std::size_t header, std::span<const uint8_t> data) {
  if (data.size() < header) {
    broken(valueType, "data of " + std::to_string(data.size()) + " bytes cannot hold the " +
                          std::to_string(header) + "-byte record header");
  }
}

void checkTreeChangeNames(uint32_t valueType, uint32_t count, std::span<const uint8_t> data,
                          std::size_t recordSize, std::size_t nameOffset) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* name = data.data() + i * recordSize + nameOffset;
    if (std::memchr(name, 0, QV_TREE_CHANGE_NAME_SIZE) == nullptr) {
      broken(valueType, "tree change " + std::to_string(i) + " has a name without terminating NUL");
    }
  }
}

std::size_t elementSizeOrFail(uint32_t valueType, uint8_t elementType, uint32_t block) {
  if (elementType > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    broken(valueType, "vector block " + std::to_string(block) + " has the unknown element type " +
                          std::to_string(elementType));
  }
  return elementSize(static_cast<QVVectorElementType_enum>(elementType));
}

void checkVectorBlocks(uint32_t valueType, uint32_t count, std::span<const uint8_t> data) {
  if (count == 0) {
    broken(valueType, "a vector event without blocks");
  }
  if (count > data.size() / kVectorHeaderSize) {
    broken(valueType, std::to_string(count) + " vector blocks cannot fit in " + std::to_string(data.size()) +
                          " bytes");
  }
  for (uint32_t i = 0; i < count; ++i) {
    const std::size_t offset = std::size_t{i} * kVectorHeaderSize;
    const auto header = load<QVVectorBlockHeader>(data, offset);
    const std::size_t elementSize = elementSizeOrFail(valueType, header.elementType, i);
    const std::size_t room = data.size() - offset - kVectorHeaderSize;
    // blockElements < 2^32 and elementSize <= 16: the product cannot overflow.
    if (std::size_t{header.blockElements} * elementSize > room) {
      broken(valueType, "vector block " + std::to_string(i) + " announces " +
                            std::to_string(header.blockElements) + " elements, more than its data holds");
    }
  }
}

}  // namespace

EventView readEvent(PayloadReader& reader) {
  EventView view;
  view.valueType = reader.u32("value type");
  view.count = reader.u32("count");
  view.path = reader.str("path");
  view.data = reader.bytes("data");
  return view;
}

void checkEventRecords(uint32_t valueType, uint32_t count, std::span<const uint8_t> data) {
  if (!isKnownValueType(valueType)) {
    broken(valueType, "not a node value type");
  }
  if (const std::size_t size = fixedRecordSize(valueType); size != 0) {
    // count < 2^32 and size <= 80: the product cannot overflow.
    if (std::size_t{count} * size != data.size()) {
      broken(valueType, "count " + std::to_string(count) + " of " + std::to_string(size) +
                            "-byte records does not match the " + std::to_string(data.size()) +
                            " bytes of data");
    }
    if (valueType == QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD) {
      checkTreeChangeNames(valueType, count, data, size, offsetof(QVTreeChangeDataOld, name));
    } else if (valueType == QV_VALUE_TYPE_TREE_CHANGE_DATA) {
      checkTreeChangeNames(valueType, count, data, size, offsetof(QVTreeChangeData, name));
    }
    return;
  }
  switch (valueType) {
    case QV_VALUE_TYPE_BYTE_ARRAY:
    case QV_VALUE_TYPE_BYTE_ARRAY_TS: {
      requireSingleRecord(valueType, count);
      const std::size_t lengthOffset =
          valueType == QV_VALUE_TYPE_BYTE_ARRAY ? QV_BYTE_ARRAY_LENGTH_OFFSET : QV_BYTE_ARRAY_TS_LENGTH_OFFSET;
      const std::size_t bytesOffset =
          valueType == QV_VALUE_TYPE_BYTE_ARRAY ? QV_BYTE_ARRAY_BYTES_OFFSET : QV_BYTE_ARRAY_TS_BYTES_OFFSET;
      requireHeader(valueType, bytesOffset, data);
      const auto length = load<uint32_t>(data, lengthOffset);
      if (length > data.size() - bytesOffset) {
        broken(valueType, "byte array of " + std::to_string(length) + " bytes reaches past the " +
                              std::to_string(data.size()) + " bytes of data");
      }
      return;
    }
    case QV_VALUE_TYPE_PWA_WAVE: {
      requireSingleRecord(valueType, count);
      requireHeader(valueType, sizeof(QVPwaWaveHeader), data);
      const auto header = load<QVPwaWaveHeader>(data, 0);
      if (std::size_t{header.binCount} > (data.size() - sizeof(QVPwaWaveHeader)) / sizeof(QVPwaBin)) {
        broken(valueType, "PWA wave of " + std::to_string(header.binCount) + " bins reaches past the data");
      }
      return;
    }
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD: {
      requireSingleRecord(valueType, count);
      requireHeader(valueType, sizeof(QVScopeWaveOldHeader), data);
      const auto header = load<QVScopeWaveOldHeader>(data, 0);
      if (std::size_t{header.sampleCount} > (data.size() - sizeof(QVScopeWaveOldHeader)) / sizeof(int16_t)) {
        broken(valueType, "scope wave of " + std::to_string(header.sampleCount) + " samples reaches past the data");
      }
      return;
    }
    case QV_VALUE_TYPE_SCOPE_WAVE:
      requireSingleRecord(valueType, count);
      requireHeader(valueType, sizeof(QVScopeWaveHeader), data);
      return;
    case QV_VALUE_TYPE_SCOPE_WAVE_EX:
      requireSingleRecord(valueType, count);
      requireHeader(valueType, sizeof(QVScopeWaveExHeader), data);
      return;
    default:
      checkVectorBlocks(valueType, count, data);
      return;
  }
}

namespace {

// The checks and the filling of both kinds; true when the records were left where they are.
bool fillChecked(const EventView& view, QVEvent& event, bool keepSamples) {
  if (view.path.size() + 1 > QV_EVENT_PATH_SIZE) {
    QV_THROW(ApiLengthException("The node path '" + std::string(view.path.substr(0, 50)) + "...' is too long (" +
                                std::to_string(view.path.size()) + " bytes, max allowed is " +
                                std::to_string(QV_EVENT_PATH_SIZE - 1) + " bytes)"));
  }
  if (view.path.empty()) {
    QV_THROW(MalformedMessageException("event path is empty"));
  }
  if (std::memchr(view.path.data(), 0, view.path.size()) != nullptr) {
    QV_THROW(MalformedMessageException("event path contains a NUL byte"));
  }
  if (view.data.size() > QV_EVENT_DATA_SIZE) {
    QV_THROW(ApiLengthException("Node data larger than max event size"));
  }
  checkEventRecords(view.valueType, view.count, view.data);
  event.valueType = view.valueType;
  event.count = view.count;
  setEventPath(event, view.path);
  event.value = event.data;
  if (keepSamples && view.valueType == QV_VALUE_TYPE_DEMOD_SAMPLE && !view.data.empty()) {
    return true;
  }
  if (!view.data.empty()) {
    std::memcpy(event.data, view.data.data(), view.data.size());
  }
  // Byte arrays are read as C texts by some callers: end them with a NUL where there is room.
  if ((view.valueType == QV_VALUE_TYPE_BYTE_ARRAY || view.valueType == QV_VALUE_TYPE_BYTE_ARRAY_TS) &&
      view.data.size() < QV_EVENT_DATA_SIZE) {
    event.data[view.data.size()] = 0;
  }
  return false;
}

}  // namespace

void fillEvent(const EventView& view, QVEvent& event) { fillChecked(view, event, false); }

std::optional<LongByteArray> longByteArray(const EventView& view) {
  const bool timed = view.valueType == QV_VALUE_TYPE_BYTE_ARRAY_TS;
  if ((!timed && view.valueType != QV_VALUE_TYPE_BYTE_ARRAY) || view.data.size() <= QV_EVENT_DATA_SIZE ||
      view.path.empty() || view.path.size() + 1 > QV_EVENT_PATH_SIZE ||
      view.path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  try {
    checkEventRecords(view.valueType, view.count, view.data);
  } catch (const MalformedMessageException&) {
    return std::nullopt;
  }
  const std::size_t lengthOffset = timed ? QV_BYTE_ARRAY_TS_LENGTH_OFFSET : QV_BYTE_ARRAY_LENGTH_OFFSET;
  const std::size_t bytesOffset = timed ? QV_BYTE_ARRAY_TS_BYTES_OFFSET : QV_BYTE_ARRAY_BYTES_OFFSET;
  const uint64_t timestamp = timed ? load<uint64_t>(view.data, QV_BYTE_ARRAY_TS_TIMESTAMP_OFFSET) : 0;
  return LongByteArray{view.valueType, view.path, timestamp,
                       std::string_view(reinterpret_cast<const char*>(view.data.data()) + bytesOffset,
                                        load<uint32_t>(view.data, lengthOffset))};
}

bool fillEventKeepingSamples(const EventView& view, QVEvent& event) { return fillChecked(view, event, true); }

void writeEvent(FrameBuilder& frame, uint32_t valueType, uint32_t count, std::string_view path,
                std::span<const uint8_t> data) {
  frame.u32(valueType).u32(count).str(path).bytes(data);
}

}  // namespace quvane::binmsg
