#pragma once

// The runner of a session's poll commands.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/poll/poll_commands.hpp"
#include "quvane/poll/poll_size_hints.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {

class AsyncRequestTracker;
class DeviceTimestamps;
class PollSession;
class QvEventProcessorCache;

namespace detail {

class MissingSampleHandler;

/// Runs the poll commands of one session with the session's state. The decoder cache and the
/// missing-sample handler are made on first use and live as long as the processor.
class ClientCommandProcessor final : public ClientCommandVisitor {
 public:
  /// Records a poll (duration in seconds, time-out in milliseconds) in the API command log.
  using PollLog = std::function<void(double, uint64_t)>;

  /// Everything given is the session's and must outlive the processor. `pollLog` may be empty.
  ClientCommandProcessor(PollSession& session, PollLog pollLog, AsyncRequestTracker& tracker,
                         std::chrono::steady_clock::time_point& lastPollTime, int32_t apiLevel,
                         DeviceTimestamps& deviceTimestamps, QVEvent& buffer);
  ~ClientCommandProcessor();
  ClientCommandProcessor(const ClientCommandProcessor&) = delete;
  ClientCommandProcessor& operator=(const ClientCommandProcessor&) = delete;

  void visit(PollAndAppend& command) override;
  void visit(PollToNodeTree& command) override;
  void visit(PollNodeData& command) override;
  void visit(QvEventProcessorCacheReset& command) override;

  void resetQvEventProcessorCache(const QvEventProcessorCacheReset& command);
  /// On disconnection: drops the decoders and the paths' continuity records.
  void clearPollState();
  /// After an unsubscribe: forgets the decoders and continuity records of these paths (any case).
  void removePaths(const std::vector<std::string>& paths);

  /// Null until first used.
  QvEventProcessorCache* decoderCache() const noexcept { return cache_.get(); }
  MissingSampleHandler* missingSampleHandler() const noexcept { return missingSamples_.get(); }

 private:
  QvEventProcessorCache& cache();

  PollSession& session_;
  PollLog pollLog_;
  AsyncRequestTracker& tracker_;
  std::chrono::steady_clock::time_point& lastPollTime_;
  int32_t apiLevel_;
  DeviceTimestamps& deviceTimestamps_;
  QVEvent& buffer_;
  std::unique_ptr<QvEventProcessorCache> cache_;
  std::unique_ptr<MissingSampleHandler> missingSamples_;
  PollSizeHints sizeHints_;
};

/// Requests without a reply for this long are forgotten after each poll.
inline constexpr std::chrono::seconds kAsyncRequestReplyLimit{60};

}  // namespace detail
}  // namespace quvane
