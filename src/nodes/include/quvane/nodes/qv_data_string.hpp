#pragma once

// Containers of byte strings (events of types 7 and 38): plain texts without timestamps, and
// string samples that keep the timestamp of a timed record. Each event carries one text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/grid_copy_rule.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

/// Plain texts. They carry no time, so the time-window operations start no chunk.
template <>
struct SampleTraits<std::string> : detail::WholeSampleGridRule<std::string> {
  static uint64_t timestamp(const std::string&) noexcept { return 0; }
  static void setTimestamp(std::string&, uint64_t) noexcept {}
  static std::string defaultSample() { return std::string(); }

  /// The text of the event's one byte array record (type 7 untimed, any other type timed); an
  /// event without records gives none.
  static void decodeEvent(const QVEvent& event, std::vector<std::string>& out);
  static void appendEvent(qvData<std::string>& node, const QVEvent& event);
};

/// Timestamped texts (type 38 from API level 6 on).
template <>
struct SampleTraits<CoreString> : detail::WholeSampleGridRule<CoreString> {
  static uint64_t timestamp(const CoreString& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreString& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreString defaultSample() { return CoreString(); }

  static void decodeEvent(const QVEvent& event, std::vector<CoreString>& out);
  static void appendEvent(qvData<CoreString>& node, const QVEvent& event);
};

// Plain texts differ from the template where it relies on sample times.

/// Hands out (n + 1) / 2 copies of the first chunk for n segment records, each with the default
/// time base; nothing for none.
template <>
void qvData<std::string>::split(std::vector<std::shared_ptr<QvNode>>& output,
                                const std::vector<SplitRecord>& records, const std::string& key);
/// Start no chunk and answer false.
template <>
bool qvData<std::string>::makeDataChunk(const QvNode* source, uint64_t start, uint64_t end, uint64_t trigger,
                                        bool inclusive);
template <>
bool qvData<std::string>::makeDataChunkResampled(const QvNode* source, ResampleGrid& grid, uint64_t start,
                                                 uint64_t delta, uint64_t trigger, size_t columns, int mode,
                                                 int operation, bool newChunk, size_t row, size_t rows,
                                                 int direction);
template <>
bool qvData<std::string>::appendToDataChunk(const QvNode* source, uint64_t start, uint64_t end,
                                            uint64_t trigger, bool inclusive);
/// Sets only the last chunk's `last_timestamp`: a text has no time to stamp.
template <>
void qvData<std::string>::stampLastSample(uint64_t timestamp);

extern template class qvData<std::string>;
extern template class qvData<CoreString>;

/// Appends one text that came apart from any event (one longer than an event holds) to a node of
/// texts of either kind, which takes `path` as its name; false, with nothing changed, for a node of
/// another kind.
bool appendByteArray(QvNode& node, std::string_view path, const ByteArrayRecord& record);

}  // namespace quvane
