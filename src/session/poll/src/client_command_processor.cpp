#include "quvane/poll/client_command_processor.hpp"

#include "quvane/foundation/text.hpp"
#include "quvane/poll/async_request_tracker.hpp"
#include "quvane/poll/event_processor_cache.hpp"
#include "quvane/nodes/missing_sample_handler.hpp"

namespace quvane::detail {

ClientCommandProcessor::ClientCommandProcessor(PollSession& session, PollLog pollLog,
                                               AsyncRequestTracker& tracker,
                                               std::chrono::steady_clock::time_point& lastPollTime,
                                               int32_t apiLevel, DeviceTimestamps& deviceTimestamps,
                                               QVEvent& buffer)
    : session_(session),
      pollLog_(std::move(pollLog)),
      tracker_(tracker),
      lastPollTime_(lastPollTime),
      apiLevel_(apiLevel),
      deviceTimestamps_(deviceTimestamps),
      buffer_(buffer) {}

ClientCommandProcessor::~ClientCommandProcessor() = default;

void ClientCommandProcessor::visit(PollAndAppend& command) {
  if (pollLog_) {
    pollLog_(command.getDuration(), command.getTimeout());
  }
  lastPollTime_ = command.execute(session_, &tracker_, &sizeHints_);
  tracker_.eraseSentBefore(lastPollTime_ - kAsyncRequestReplyLimit);
}

void ClientCommandProcessor::visit(PollToNodeTree& command) {
  if (!missingSamples_) {
    missingSamples_ = std::make_unique<MissingSampleHandler>();
  }
  command.execute(session_, apiLevel_, deviceTimestamps_, *missingSamples_);
}

void ClientCommandProcessor::visit(PollNodeData& command) { command.execute(cache()); }

void ClientCommandProcessor::visit(QvEventProcessorCacheReset& command) {
  resetQvEventProcessorCache(command);
}

void ClientCommandProcessor::resetQvEventProcessorCache(const QvEventProcessorCacheReset& command) {
  cache().reset(command);
}

void ClientCommandProcessor::clearPollState() {
  if (cache_) {
    cache_->clear();
  }
  if (missingSamples_) {
    missingSamples_->clear();
  }
  sizeHints_.clear();
}

void ClientCommandProcessor::removePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> lower;
  lower.reserve(paths.size());
  for (const auto& path : paths) {
    lower.push_back(lowerAscii(path));
  }
  if (cache_) {
    cache_->removePaths(lower);
  }
  if (missingSamples_) {
    missingSamples_->erasePaths(lower);
  }
  sizeHints_.forget(lower);
}

QvEventProcessorCache& ClientCommandProcessor::cache() {
  if (!cache_) {
    cache_ = std::make_unique<QvEventProcessorCache>(session_, buffer_);
  }
  return *cache_;
}

}  // namespace quvane::detail
