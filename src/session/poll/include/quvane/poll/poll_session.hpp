#pragma once

// What the poll commands, the decoders and the node conversion need of a client session. The
// client session implements it; tests replay recorded events through a scripted one.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>

#include "quvane/nodes/qv_event.h"

namespace quvane {

class ClientCommand;
class NodePath;

class PollSession {
 public:
  virtual ~PollSession() = default;

  /// Runs the command on the session's command processor; whatever it raises propagates.
  virtual void execute(ClientCommand& command) = 0;
  /// Seconds per timestamp tick of the path's device (for /qv/ and /session/ paths: of the
  /// data server). A path without a device or server element raises `QVAPIException`.
  virtual double getTimeBase(const NodePath& path) = 0;
  /// The highest demodulator rate of the path's device.
  virtual double getMaxDemodRate(const NodePath& path) = 0;
  /// Fills `event` with the next streamed value, waiting at most `timeout`. When nothing arrives
  /// in time the event holds no value (type 0 or count 0). Connection failures propagate.
  virtual void pollEvent(QVEvent& event, std::chrono::milliseconds timeout) = 0;
  /// As `pollEvent`, except that the records of a demodulator-sample event may stay where the
  /// connection received them: then the event holds all but its data, and the records are
  /// returned, valid until the session's next call on the connection. Otherwise nothing.
  virtual std::span<const uint8_t> pollEventKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) {
    pollEvent(event, timeout);
    return {};
  }
  /// The node's value as text.
  virtual std::string getString(const NodePath& path) = 0;
  /// Poll data frames that reached the client but will never reach a poll (dropped from a full
  /// queue, or undecodable), counted by path as the server sent it; taking them resets the counts.
  virtual std::map<std::string, uint64_t> takeLostPollData() { return {}; }
  /// False once the connection is known to be gone; what it received before may still wait to be
  /// polled.
  virtual bool isConnected() const { return true; }

 protected:
  PollSession() = default;
  PollSession(const PollSession&) = default;
  PollSession& operator=(const PollSession&) = default;
};

/// Copies records that stayed in the connection into `event`, which then holds all of them, and
/// lets go of them.
inline void completeKeptSamples(QVEvent& event, std::span<const uint8_t>& kept) noexcept {
  if (!kept.empty()) {
    std::memcpy(event.data, kept.data(), kept.size());
    kept = {};
  }
}

}  // namespace quvane
