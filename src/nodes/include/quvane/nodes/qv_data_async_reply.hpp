#pragma once

// Container of the data server's replies to asynchronous requests: events of type 50.

#include <cstdint>
#include <vector>

#include "quvane/nodes/grid_copy_rule.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

template <>
struct SampleTraits<CoreAsyncReply> : detail::WholeSampleGridRule<CoreAsyncReply> {
  static uint64_t timestamp(const CoreAsyncReply& s) noexcept { return s.timestamp; }
  static void setTimestamp(CoreAsyncReply& s, uint64_t t) noexcept { s.timestamp = t; }
  static CoreAsyncReply defaultSample() noexcept { return CoreAsyncReply(); }

  static void decodeEvent(const QVEvent& event, std::vector<CoreAsyncReply>& out);
  /// Appends every reply; the chunk's `last_timestamp` follows the newest, warning when it goes
  /// back. Loss switches play no part.
  static void appendEvent(qvData<CoreAsyncReply>& node, const QVEvent& event);
};

extern template class qvData<CoreAsyncReply>;

}  // namespace quvane
