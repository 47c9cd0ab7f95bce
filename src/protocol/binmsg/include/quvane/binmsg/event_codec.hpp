#pragma once

// Events on the wire: one node value or a batch of records of one path, laid out as in a QVEvent.
// The client checks every record rule before it writes a byte into the caller's event.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "quvane/binmsg/frame.hpp"
#include "quvane/connection/lazy_node_event.hpp"
#include "quvane/nodes/event_readers.hpp"

struct QVEvent;

namespace quvane::binmsg {

/// An event as it lies in a payload; the views point into the payload.
struct EventView {
  uint32_t valueType = 0;
  uint32_t count = 0;
  std::string_view path;
  std::span<const uint8_t> data;
};

/// The smallest encoded event: type, count and the two length prefixes.
inline constexpr std::size_t kMinEncodedEventSize = 16;

/// Reads the fields of one event (structure only; the records are checked by `checkEventRecords`).
EventView readEvent(PayloadReader& reader);

/// Checks the records of an event against the rules of its value type: known type, record count
/// matching the data size, lengths, terminators and element types inside the data. Raises
/// MalformedMessageException naming the broken rule.
void checkEventRecords(uint32_t valueType, uint32_t count, std::span<const uint8_t> data);

/// Checks the event completely and writes it into `event` (type, count, path, value pointer, data).
/// A path of more than 255 bytes or data of more than 0x400000 bytes raises ApiLengthException, a
/// broken record rule MalformedMessageException; in every failure the event is left as it was.
void fillEvent(const EventView& view, QVEvent& event);
/// As `fillEvent`, except that the records of a demodulator-sample event are not copied: true then,
/// and the event holds all but its data.
bool fillEventKeepingSamples(const EventView& view, QVEvent& event);

/// The byte array of an event of type 7 or 38 whose data is longer than an event's data area
/// holds (a GET_NODES reply sends such a value whole), its rules checked; empty for any other
/// event, or one that breaks a rule (`fillEvent` then says which).
std::optional<LongByteArray> longByteArray(const EventView& view);

/// Appends an event to a frame being built.
void writeEvent(FrameBuilder& frame, uint32_t valueType, uint32_t count, std::string_view path,
                std::span<const uint8_t> data);

}  // namespace quvane::binmsg
