#pragma once

// What each path delivered in the last poll, so that the next one makes room once.

#include <string>
#include <unordered_map>
#include <vector>

namespace quvane {

class QvNode;

/// What each path delivered per second of the length of the session's last poll, so that the next
/// poll makes room for its samples once instead of growing and moving them as they arrive. Per
/// second asked for, not per second taken: a poll slowed down by growing its containers would
/// otherwise predict too little for the next one, which would grow again. The room made follows
/// the highest recent rate, so that polls of one length ask for buffers of about one size and the
/// one kept from the last such poll, its pages already in memory, fits the next.
class PollSizeHints {
 public:
  /// Reserves in the newest chunk of `node`, newly made for `path`, what a poll of `seconds` is
  /// expected to bring, with some headroom.
  void reserveFor(const std::string& path, QvNode& node, double seconds) const;
  /// Learns from a poll of `seconds` that made `node` for `path`.
  void learn(const std::string& path, const QvNode& node, double seconds);
  void forget(const std::vector<std::string>& paths);
  void clear() noexcept { perSecond_.clear(); }

 private:
  struct Rates {
    double last = 0;
    double peak = 0;
  };
  std::unordered_map<std::string, Rates> perSecond_;
};

}  // namespace quvane
