#pragma once

// Bounded readers of the element records in a QVEvent's data area. Whatever the connection wrote,
// every count, length and terminator is checked against the data area before a byte is read, and a
// record that does not fit raises a QVException instead of reading past the event. The readers never
// follow the event's value pointer: records are read from the event's own data area.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "quvane/nodes/qv_event.h"

namespace quvane {

// Records are copied out byte for byte; a big-endian host would need byte swaps here.
static_assert(std::endian::native == std::endian::little, "event records are little-endian");

namespace detail {
[[noreturn]] void throwEventCountOutOfBounds(uint32_t count, size_t recordSize);
[[noreturn]] void throwEventRecordOutOfBounds(uint32_t count, size_t index, size_t recordSize);
}  // namespace detail

/// The event's count, after checking that this many records of `recordSize` bytes lie inside the
/// data area. Check before appending so that a bad event adds nothing.
inline size_t checkedRecordCount(const QVEvent& event, size_t recordSize) {
  if (recordSize != 0 && event.count > QV_EVENT_DATA_SIZE / recordSize) {
    detail::throwEventCountOutOfBounds(event.count, recordSize);
  }
  return event.count;
}

/// Record `index` of the event's array of `Record`s (record i at i * sizeof(Record)), copied out.
/// The index must be below the event's count and the record inside the data area.
template <typename Record>
Record readEventRecord(const QVEvent& event, size_t index) {
  static_assert(std::is_trivially_copyable_v<Record>);
  constexpr size_t size = sizeof(Record);
  // index < 2^32 and size < 2^22: the product cannot overflow.
  if (index >= event.count || (index + 1) * size > QV_EVENT_DATA_SIZE) {
    detail::throwEventRecordOutOfBounds(event.count, index, size);
  }
  Record record;
  std::memcpy(&record, event.data + index * size, size);
  return record;
}

/// The size of one record of a value type with fixed-size records; 0 for the variable-size types
/// (strings, waves, vectors) and for codes that are not node value types. Shared by the protocols.
std::size_t fixedRecordSize(uint32_t valueType) noexcept;

/// True for the node value types that an event may carry; what a server sends under another code
/// is malformed. Shared by the protocols.
bool isKnownValueType(uint32_t valueType) noexcept;

/// The event's path: the bytes of the path field up to its NUL. A field without NUL raises.
std::string_view eventPath(const QVEvent& event);

/// The event's path as received (upper case from a connection); `getEventPathLower` lower-cases it
/// with the global locale.
std::string getEventPath(const QVEvent& event);
std::string getEventPathLower(const QVEvent& event);

/// Writes `path` upper-cased (global locale) with its terminator: at most 255 characters, a longer
/// path is cut. Connections check the length first, since a cut path names another node.
void setEventPath(QVEvent& event, std::string_view path);

/// Empties the event: no type, no values, no path. The data area is left as it is.
inline void clearEvent(QVEvent& event) noexcept {
  event.valueType = 0;
  event.count = 0;
  event.path[0] = '\0';
}

/// A byte array of type 7 or 38; `bytes` points into the event.
struct ByteArrayRecord {
  uint64_t timestamp = 0;
  std::string_view bytes;
};

/// The type-7 record at the start of the data area (timestamp 0). The count is not consulted: such
/// events carry exactly one record. A length reaching past the data area raises.
ByteArrayRecord readByteArrayRecord(const QVEvent& event);
/// The type-38 record at the start of the data area, as `readByteArrayRecord`.
ByteArrayRecord readTimedByteArrayRecord(const QVEvent& event);

/// A tree change of type 16 (timestamp 0) or 48; `name` points into the event.
struct TreeChangeRecord {
  uint64_t timestamp = 0;
  uint32_t action = 0;
  std::string_view name;
};

/// Record `index` of a type-16 event. A name field without NUL raises.
TreeChangeRecord readTreeChangeRecordOld(const QVEvent& event, size_t index);
/// Record `index` of a type-48 event. A name field without NUL raises.
TreeChangeRecord readTreeChangeRecord(const QVEvent& event, size_t index);

/// The PWA wave of a type-8 event: its header and the bytes of its bins.
struct PwaWaveRecord {
  QVPwaWaveHeader header{};
  std::span<const uint8_t> binBytes;

  size_t binCount() const noexcept { return header.binCount; }
  /// Bin i, copied out; i must be below `binCount`.
  QVPwaBin bin(size_t i) const;
};

/// The first record of a type-8 event. An event without records, or bins reaching past the data
/// area, raise.
PwaWaveRecord readPwaWaveRecord(const QVEvent& event);

/// A scope wave record: its header and every byte that follows the header up to the end of the data
/// area. The header's sample count is as received; the wave cuts it to what these bytes hold.
template <typename Header>
struct ScopeWaveRecord {
  Header header{};
  std::span<const uint8_t> sampleBytes;
};

/// The first record of a type-4 event; an event without records raises.
ScopeWaveRecord<QVScopeWaveOldHeader> readScopeWaveOldRecord(const QVEvent& event);
/// The first record of a type-35 event; an event without records raises.
ScopeWaveRecord<QVScopeWaveHeader> readScopeWaveRecord(const QVEvent& event);
/// The first record of a type-36 event; an event without records raises.
ScopeWaveRecord<QVScopeWaveExHeader> readScopeWaveExRecord(const QVEvent& event);

/// One block of a vector event: its header and its payload of blockElements elements.
struct VectorBlockRecord {
  QVVectorBlockHeader header{};
  /// Empty when the element type has no size (the transfer refuses such a block).
  std::span<const uint8_t> payload;
};

/// Block `index` of a vector event (at 296 * index). The index must be below the count, and the
/// header and the payload must lie inside the data area.
VectorBlockRecord readVectorBlockRecord(const QVEvent& event, size_t index);

}  // namespace quvane
