#include "quvane/nodes/event_readers.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <locale>
#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/vector_element_type.hpp"

namespace quvane {
namespace {

constexpr size_t kDataSize = QV_EVENT_DATA_SIZE;

std::string dataAreaText() { return "the event data area of " + std::to_string(kDataSize) + " bytes"; }

template <typename T>
T copyAt(const QVEvent& event, size_t offset) {
  T value;
  std::memcpy(&value, event.data + offset, sizeof(T));
  return value;
}

void requireRecord(const QVEvent& event, const char* what) {
  if (event.count == 0) {
    QV_THROW(QVException(std::string("Event holds no ") + what + " record."));
  }
}

/// The text of a fixed name field up to its NUL.
std::string_view terminatedText(const char* field, size_t size, const char* what) {
  const void* end = std::memchr(field, 0, size);
  if (end == nullptr) {
    QV_THROW(
        QVException(std::string(what) + " is not terminated within its " + std::to_string(size) + " bytes."));
  }
  return std::string_view(field, static_cast<size_t>(static_cast<const char*>(end) - field));
}

ByteArrayRecord readByteArray(const QVEvent& event, uint64_t timestamp, size_t lengthOffset,
                              size_t bytesOffset) {
  const auto length = copyAt<uint32_t>(event, lengthOffset);
  if (length > kDataSize - bytesOffset) {
    QV_THROW(QVException("Byte array length " + std::to_string(length) + " at offset " +
                         std::to_string(bytesOffset) + " exceeds " + dataAreaText() + "."));
  }
  return ByteArrayRecord{timestamp,
                         std::string_view(reinterpret_cast<const char*>(event.data) + bytesOffset, length)};
}

template <typename Header>
ScopeWaveRecord<Header> readScope(const QVEvent& event) {
  requireRecord(event, "scope wave");
  ScopeWaveRecord<Header> record;
  record.header = copyAt<Header>(event, 0);
  record.sampleBytes = std::span<const uint8_t>(event.data + sizeof(Header), kDataSize - sizeof(Header));
  return record;
}

}  // namespace

namespace detail {

void throwEventCountOutOfBounds(uint32_t count, size_t recordSize) {
  QV_THROW(QVException("Event count " + std::to_string(count) + " of records of " +
                       std::to_string(recordSize) + " bytes exceeds " + dataAreaText() + "."));
}

void throwEventRecordOutOfBounds(uint32_t count, size_t index, size_t recordSize) {
  if (index >= count) {
    QV_THROW(QVException("Event record " + std::to_string(index) + " requested, but the event holds only " +
                         std::to_string(count) + " records."));
  }
  QV_THROW(QVException("Event record " + std::to_string(index) + " of " + std::to_string(recordSize) +
                       " bytes lies outside " + dataAreaText() + "."));
}

}  // namespace detail

std::size_t fixedRecordSize(uint32_t valueType) noexcept {
  switch (valueType) {
    case QV_VALUE_TYPE_DOUBLE: return sizeof(double);
    case QV_VALUE_TYPE_INTEGER: return sizeof(int64_t);
    case QV_VALUE_TYPE_DOUBLE_DATA_TS: return sizeof(QVDoubleData);
    case QV_VALUE_TYPE_INTEGER_DATA_TS: return sizeof(QVIntegerData);
    case QV_VALUE_TYPE_COMPLEX_DATA: return sizeof(QVComplexData);
    case QV_VALUE_TYPE_DEMOD_SAMPLE: return sizeof(QVDemodSample);
    case QV_VALUE_TYPE_AUXIN_SAMPLE: return sizeof(QVAuxInSample);
    case QV_VALUE_TYPE_DIO_SAMPLE: return sizeof(QVDioSample);
    case QV_VALUE_TYPE_CNT_SAMPLE: return sizeof(QVCounterSample);
    case QV_VALUE_TYPE_TRIG_SAMPLE: return sizeof(QVTriggerSample);
    case QV_VALUE_TYPE_ASYNC_REPLY: return sizeof(QVAsyncReply);
    case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return sizeof(QVImpedanceSample);
    case QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD: return sizeof(QVTreeChangeDataOld);
    case QV_VALUE_TYPE_TREE_CHANGE_DATA: return sizeof(QVTreeChangeData);
    default: return 0;
  }
}

bool isKnownValueType(uint32_t valueType) noexcept {
  if (fixedRecordSize(valueType) != 0) {
    return true;
  }
  switch (valueType) {
    case QV_VALUE_TYPE_BYTE_ARRAY:
    case QV_VALUE_TYPE_BYTE_ARRAY_TS:
    case QV_VALUE_TYPE_PWA_WAVE:
    case QV_VALUE_TYPE_SCOPE_WAVE_OLD:
    case QV_VALUE_TYPE_SCOPE_WAVE:
    case QV_VALUE_TYPE_SCOPE_WAVE_EX:
    case QV_VALUE_TYPE_VECTOR_DATA:
    case QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR:
    case QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR:
    case QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR:
    case QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR:
      return true;
    default:
      return false;
  }
}

std::string_view eventPath(const QVEvent& event) {
  return terminatedText(event.path, QV_EVENT_PATH_SIZE, "Event path");
}

std::string getEventPath(const QVEvent& event) {
  return std::string(eventPath(event));
}

std::string getEventPathLower(const QVEvent& event) {
  std::string path = getEventPath(event);
  std::use_facet<std::ctype<char>>(std::locale()).tolower(path.data(), path.data() + path.size());
  return path;
}

void setEventPath(QVEvent& event, std::string_view path) {
  const size_t size = std::min<size_t>(path.size(), QV_EVENT_PATH_SIZE - 1);
  std::memcpy(event.path, path.data(), size);
  std::use_facet<std::ctype<char>>(std::locale()).toupper(event.path, event.path + size);
  event.path[size] = '\0';
}

ByteArrayRecord readByteArrayRecord(const QVEvent& event) {
  return readByteArray(event, 0, QV_BYTE_ARRAY_LENGTH_OFFSET, QV_BYTE_ARRAY_BYTES_OFFSET);
}

ByteArrayRecord readTimedByteArrayRecord(const QVEvent& event) {
  return readByteArray(event, copyAt<uint64_t>(event, QV_BYTE_ARRAY_TS_TIMESTAMP_OFFSET),
                       QV_BYTE_ARRAY_TS_LENGTH_OFFSET, QV_BYTE_ARRAY_TS_BYTES_OFFSET);
}

TreeChangeRecord readTreeChangeRecordOld(const QVEvent& event, size_t index) {
  // The name view points into the event, not into the copy, so that it outlives this call.
  const auto copy = readEventRecord<QVTreeChangeDataOld>(event, index);
  const auto* record = event.data + index * sizeof(QVTreeChangeDataOld);
  TreeChangeRecord result;
  result.action = copy.action;
  result.name = terminatedText(reinterpret_cast<const char*>(record) + offsetof(QVTreeChangeDataOld, name),
                               QV_TREE_CHANGE_NAME_SIZE, "Tree change name");
  return result;
}

TreeChangeRecord readTreeChangeRecord(const QVEvent& event, size_t index) {
  const auto copy = readEventRecord<QVTreeChangeData>(event, index);
  const auto* record = event.data + index * sizeof(QVTreeChangeData);
  TreeChangeRecord result;
  result.timestamp = copy.timestamp;
  result.action = copy.action;
  result.name = terminatedText(reinterpret_cast<const char*>(record) + offsetof(QVTreeChangeData, name),
                               QV_TREE_CHANGE_NAME_SIZE, "Tree change name");
  return result;
}

QVPwaBin PwaWaveRecord::bin(size_t i) const {
  if (i >= binCount()) {
    QV_THROW(QVException("PWA bin " + std::to_string(i) + " requested, but the wave holds only " +
                         std::to_string(binCount()) + " bins."));
  }
  QVPwaBin bin;
  std::memcpy(&bin, binBytes.data() + i * sizeof(QVPwaBin), sizeof(QVPwaBin));
  return bin;
}

PwaWaveRecord readPwaWaveRecord(const QVEvent& event) {
  requireRecord(event, "PWA wave");
  PwaWaveRecord record;
  record.header = copyAt<QVPwaWaveHeader>(event, 0);
  constexpr size_t maxBins = (kDataSize - sizeof(QVPwaWaveHeader)) / sizeof(QVPwaBin);
  if (record.header.binCount > maxBins) {
    QV_THROW(QVException("PWA bin count " + std::to_string(record.header.binCount) + " exceeds " +
                         dataAreaText() + " (at most " + std::to_string(maxBins) + " bins)."));
  }
  record.binBytes = std::span<const uint8_t>(event.data + sizeof(QVPwaWaveHeader),
                                             size_t{record.header.binCount} * sizeof(QVPwaBin));
  return record;
}

ScopeWaveRecord<QVScopeWaveOldHeader> readScopeWaveOldRecord(const QVEvent& event) {
  return readScope<QVScopeWaveOldHeader>(event);
}

ScopeWaveRecord<QVScopeWaveHeader> readScopeWaveRecord(const QVEvent& event) {
  return readScope<QVScopeWaveHeader>(event);
}

ScopeWaveRecord<QVScopeWaveExHeader> readScopeWaveExRecord(const QVEvent& event) {
  return readScope<QVScopeWaveExHeader>(event);
}

VectorBlockRecord readVectorBlockRecord(const QVEvent& event, size_t index) {
  VectorBlockRecord record;
  record.header = readEventRecord<QVVectorBlockHeader>(event, index);
  const size_t payloadOffset = (index + 1) * sizeof(QVVectorBlockHeader);
  const size_t size = elementSize(static_cast<QVVectorElementType_enum>(record.header.elementType));
  // blockElements < 2^32 and size <= 16: no overflow.
  const uint64_t bytes = uint64_t{record.header.blockElements} * size;
  if (bytes > kDataSize - payloadOffset) {
    QV_THROW(QVException("Vector block " + std::to_string(index) + " payload of " +
                         std::to_string(record.header.blockElements) + " elements of " +
                         std::to_string(size) + " bytes exceeds " + dataAreaText() + "."));
  }
  record.payload = std::span<const uint8_t>(event.data + payloadOffset, static_cast<size_t>(bytes));
  return record;
}

}  // namespace quvane
