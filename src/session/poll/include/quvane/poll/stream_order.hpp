#pragma once

// The order of each path's streamed samples as the polls hand them out. Records that do not go
// past the last one handed out of their path came before (a frame or batch that the server or the
// link sent twice): handed out, their timestamps would step back. They are dropped and counted
// lost, and the path goes on from the end of their event, so that a device clock that started
// again costs one event, flagged, rather than every sample until it catches up.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "quvane/nodes/qv_event.h"

namespace quvane {

class StreamOrder {
 public:
  /// Drops from the polled event the records that step back and returns how many. `kept` holds
  /// its records where they stayed in the connection; when some must go, they are first copied
  /// into the event and `kept` is emptied. Events without timestamped records of a fixed size
  /// are left as they are.
  std::size_t screen(QVEvent& event, std::span<const uint8_t>& kept);
  /// Forgets the given (lower-case) paths, after an unsubscription.
  void forget(const std::vector<std::string>& paths);
  void clear() noexcept { last_.clear(); }

 private:
  // The last timestamp handed out, by lower-case path.
  std::unordered_map<std::string, uint64_t> last_;
};

}  // namespace quvane
