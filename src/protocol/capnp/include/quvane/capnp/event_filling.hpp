#pragma once

// Fills QVEvent records from values of the session protocol: from one value of a getValues reply
// (a lazy node event) or from the queued values of one path (polling). Several scalar values of a
// path share one event; a string or a vector block takes an event of its own, and a vector that
// does not fit continues, block by block, in the next events. A vector under a value type with
// fixed-size records (samples) holds those records packed: they fill the event as records, several
// values of one path and type together, continuing at a whole record in the next event. Everything
// is bounded by the 4 MiB data area of the event.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <kj/function.h>

#include "quvane/capnp/session_schema.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {

/// Records of 16 bytes (integers, doubles) and of 24 bytes (complex numbers) that fit one event.
inline constexpr uint32_t maxScalarRecordsPerEvent = QV_EVENT_DATA_SIZE / 16;
inline constexpr uint32_t maxComplexRecordsPerEvent = QV_EVENT_DATA_SIZE / 24;
inline constexpr std::size_t vectorBlockHeaderSize = sizeof(QVVectorBlockHeader);
/// Payload bytes of one vector block (a whole number of elements of up to 8 bytes).
inline constexpr uint64_t maxVectorBlockBytes = QV_EVENT_DATA_SIZE - vectorBlockHeaderSize;
/// The longest string one event takes with its timestamp, length and terminating zero.
inline constexpr uint64_t maxStringBytes = 4194287;
inline constexpr std::size_t maxEventPathLength = QV_EVENT_PATH_SIZE - 1;

/// The event value type of a value: 33 integer, 32 double, 34 complex, 38 string, a vector's own
/// valueType. QVException for an unknown alternative.
uint32_t valueTypeCode(quvane_capnp::Value::Reader value);

/// Fills the event with the next portion of one value (its own path) and advances the value's
/// consumed bytes. ApiInternalException for an AnnotatedValue without a Value.
void fillEventFromValue(StreamValue& value, QVEvent& event);

/// When `value` is demodulator-sample records that one event takes whole, not begun, fills all of
/// the event but its data, as an event of that value alone, and returns the records, which stay in
/// the value. Otherwise nothing, the event untouched: the value then goes into events as always,
/// which also report what is wrong with it.
std::span<const uint8_t> keepDemodRecords(std::string_view path, const StreamValue& value, QVEvent& event);

namespace detail {
/// Yields the next value of a range, or null at its end.
using NextStreamValue = kj::FunctionParam<StreamValue*()>;
std::size_t fillEventFromStreamValues(std::string_view path, NextStreamValue next, QVEvent& event);

template <typename T>
StreamValue& asStreamValue(T& element) {
  if constexpr (std::is_base_of_v<StreamValue, std::remove_cv_t<T>>) {
    return element;
  } else {
    return *element;  // pointers and owning pointers
  }
}
}  // namespace detail

/// Fills one event from the consecutive values [first, last) of one path, all given `path`, and
/// returns how many values at the front were used up completely (0 while a vector continues).
/// The first value fixes the event's type; a value of another alternative or record type starts the
/// next event.
template <typename It>
std::size_t fillEventFromStreamValues(std::string_view path, It first, It last, QVEvent& event) {
  return detail::fillEventFromStreamValues(
      path,
      [&]() -> StreamValue* {
        if (first == last) return nullptr;
        StreamValue& value = detail::asStreamValue(*first);
        ++first;
        return &value;
      },
      event);
}

}  // namespace quvane
