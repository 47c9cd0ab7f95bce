#pragma once

// The asynchronous requests of a session that wait for their replies.

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace quvane {

/// An asynchronous request waiting for its reply.
struct TrackedRequest {
  uint16_t command = 0;
  std::string path;
  /// False for a tag that is not tracked; the other fields are then empty.
  bool tracked = false;
};

/// The session's record of asynchronous requests by tag, so that their replies can be checked.
/// Used by the thread that owns the session; not locked.
class AsyncRequestTracker {
 public:
  using Clock = std::chrono::steady_clock;

  /// Tracks a request sent at `sent`; a tag in use is taken over by the new request.
  void track(uint32_t tag, uint16_t command, std::string path, Clock::time_point sent = Clock::now());
  /// The request of the tag, or an untracked record.
  TrackedRequest find(uint32_t tag) const;
  void erase(uint32_t tag);
  /// Forgets the requests sent before `limit`.
  void eraseSentBefore(Clock::time_point limit);
  size_t size() const noexcept { return requests_.size(); }

 private:
  struct Entry {
    uint16_t command;
    std::string path;
    Clock::time_point sent;
  };
  std::unordered_map<uint32_t, Entry> requests_;
};

}  // namespace quvane
