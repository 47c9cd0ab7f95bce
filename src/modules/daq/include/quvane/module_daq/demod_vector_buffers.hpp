#pragma once

// A demodulator that streams block-wise vectors (node value type 72) is handed to the rest of the
// data acquisition module as ordinary demodulator sample events (type 3), so that triggers, the
// resampler and the rows treat it like any other demodulator. Complete vectors wait here per path
// and are handed out in events of at most 65536 samples, which fill the event's data area.

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {
class PollSession;
}

namespace quvane::detail {

class DemodVectorBuffer {
 public:
  /// 65536 samples of 64 bytes fill an event's 4 MiB data area.
  static constexpr uint64_t kMaxSamplesPerEvent = 65536;

  /// The session converts sample intervals into ticks; it must outlive the buffer.
  explicit DemodVectorBuffer(PollSession& session);

  /// Feeds the blocks of a type-72 event into the vector in transfer; other types are ignored. A
  /// vector that completes gets its interval in ticks and waits to be handed out. A failed
  /// transfer is dropped. A conversion or extra-header failure drops the vector and propagates.
  void add(const QVEvent& event);
  /// Writes the next samples of the oldest complete vector into `event` as demodulator samples
  /// (type 3); false, with the event untouched, while no vector is complete. Does not set the path.
  bool fillEvent(QVEvent& event);

 private:
  void appendEmptyVector();

  std::deque<FenvikDemodulatorVectorData> vectors_;
  uint64_t consumed_ = 0;
  PollSession* session_;
};

class DemodVectorBuffers {
 public:
  /// The session must outlive the buffers.
  explicit DemodVectorBuffers(PollSession& session);

  /// Passes the event to the buffer of its path (as received), made when the path is new.
  void addEvent(const QVEvent& event);
  /// Fills `event` from the first buffer holding a complete vector and writes that buffer's path
  /// into it; false, with the event untouched, when none holds one.
  bool nextEvent(QVEvent& event);
  /// Empties an event still holding raw vector blocks (type 72), so that they are never read as
  /// samples; true when it did.
  static bool discardVectorEvent(QVEvent& event);
  /// Forgets the buffers whose path equals `path` ignoring letter case.
  void remove(const std::string& path);
  void clear();
  std::size_t size() const noexcept { return buffers_.size(); }

 private:
  std::unordered_map<std::string, DemodVectorBuffer> buffers_;
  PollSession* session_;
};

}  // namespace quvane::detail
