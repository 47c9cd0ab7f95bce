#include "quvane/poll/poll_commands.hpp"

#include <chrono>
#include <exception>
#include <string_view>

#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/poll/async_request_tracker.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/poll/device_timestamps.hpp"
#include "quvane/poll/event_processor_cache.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/poll/node_conversion.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/poll/poll_size_hints.hpp"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/nodes/sample_loss_detector.hpp"

namespace quvane {
namespace {

/// Answers whether a node is a demodulator sample container, without needing its definition.
class DemodSampleProbe final : public CoreNodeVisitor {
 public:
  void visit(qvData<CoreDemodSample>&) override { found = true; }
  using CoreNodeVisitor::visit;
  bool found = false;
};

bool holdsDemodSamples(QvNode& node) {
  DemodSampleProbe probe;
  node.accept(probe);
  return probe.found;
}

/// Appends demodulator records still in the connection straight to an existing node (see
/// appendRecordsAsReceived). False when the value must go the whole way through the poll buffer.
bool appendKeptSamples(NodeData& value, std::span<const uint8_t> records, QvNode& node) {
  const auto* event = dynamic_cast<const detail::QvEventHolder*>(&value);
  return event != nullptr && appendRecordsAsReceived(node, event->event(), records);
}

/// Values without timestamps of their own get the newest timestamp known for their device.
void stampTimestamps(const std::string& path, QvNode& node, DeviceTimestamps& deviceTimestamps) {
  if (node.timestamped()) {
    if (holdsDemodSamples(node)) {
      deviceTimestamps.update(std::string_view(path), node.lastTimestamp());
    }
    return;
  }
  if (isServerPath(path)) {
    node.stampLastSample(steadyMicroseconds());
    return;
  }
  const uint64_t last = node.lastTimestamp();
  const std::string device = extractDeviceFromPath(path);
  if (!device.empty()) {
    auto& entry = deviceTimestamps.entry(device);
    if (last == entry.timestamp) {
      // A second value before new device data: keep the stamps of one node increasing.
      entry.timestamp = last + 1;
    } else if (last > entry.timestamp) {
      QV_LOG(status) << "Timestamp inversion on path " << path;
    }
  }
  node.stampLastSample(deviceTimestamps.currentTimestamp(NodePath(path)));
}

std::exception_ptr lossOf(const std::string& path) {
  try {
    throwSampleLoss(path);
  } catch (...) {
    return std::current_exception();
  }
}

/// Runs one step; false when it lost the value it received. One value that cannot be read must
/// not cost the poll the values before and after it: its loss is flagged on its path instead.
bool runStep(PollSession& session, PollToNodeTree& step) {
  try {
    session.execute(step);
    return true;
  } catch (const QVException& failure) {
    if (!step.lostValue()) {
      throw;
    }
    const std::string& path = *step.lostValue();
    QV_LOG(error) << "A value " << (path.empty() ? std::string("of an unknown path") : "of '" + path + "'")
                  << " could not be read and is lost; the poll goes on: " << formatExceptionDiagnostics(failure);
    return false;
  }
}

}  // namespace

// Such failures end the poll whatever value they met.
bool isSessionFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ApiConnectionException&) {
    return true;
  } catch (const ApiTimeoutException&) {
    return true;
  } catch (const QVIOException&) {
    return true;
  } catch (const QVInterruptException&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::chrono::steady_clock::time_point PollAndAppend::execute(PollSession& session, AsyncRequestTracker* tracker,
                                                             PollSizeHints* sizeHints) {
  // Aligning trims the leading samples of nodes, so it runs only when the caller asked for a
  // common start: trimming an unaligned poll would drop received samples without a word.
  const bool align = (flags_ & kPollFlagAlign) != 0;
  bool alignmentPending = align;
  auto timeTracker = TimeTracker::make();
  Timeout timeout(*timeTracker, std::chrono::nanoseconds(toInt64(duration_ * 1e9)));
  std::vector<CoreNodeTree::iterator> added;
  bool arrived = false;
  do {
    // A stream that never pauses keeps every receive from waiting: the user's stop is asked here too.
    utils::interruption::throwIfRequested();
    PollToNodeTree step(timeout_, *target_, flags_, tracker);
    const bool readable = runStep(session, step);
    const auto& result = step.result();
    // A value that could not be read arrived all the same.
    arrived = !readable || result.has_value();
    if (!readable) {
      continue;
    }
    if (result && result->second && sizeHints != nullptr && result->first->second) {
      sizeHints->reserveFor(result->first->first, *result->first->second, duration_);
      added.push_back(result->first);
    }
    if (align && result && (alignmentPending || result->second)) {
      alignmentPending = !allNodesTimeAligned(*target_);
    }
    // A lost connection's values run on to the loss, which ends the poll and marks the streams'
    // end: a poll that stopped short of it would hand them out unmarked, and the next would meet
    // the loss with nothing left to mark.
  } while (!timeout.checkExpired() || (arrived && !session.isConnected()));
  if (sizeHints != nullptr) {
    for (const auto& entry : added) {
      if (entry->second) sizeHints->learn(entry->first, *entry->second, duration_);
    }
  }
  return timeout.trackerTime();
}

void PollToNodeTree::execute(PollSession& session, int32_t apiLevel, DeviceTimestamps& deviceTimestamps,
                             detail::MissingSampleHandler& missingSamples) {
  noteLostPollData(session, missingSamples);
  std::unique_ptr<NodeData> value;
  PollNodeData receive(timeout_, true);
  try {
    session.execute(receive);
    value = receive.takeResult();
  } catch (...) {
    noteFailedReceive(session, receive, missingSamples);
    throw;
  }
  if (!value) {
    result_.reset();
    return;
  }
  const std::string& path = value->getPath();
  // Loss is reported once the value is in the tree, so that the poll's caller keeps it.
  std::exception_ptr sampleLoss;
  auto entry = target_->end();
  bool inserted = false;
  try {
    const ContinuousTime& continuity = missingSamples.update(*value, flags_);
    if (tracker_ != nullptr) {
      AsyncRepliesHandler replies(*tracker_);
      value->accept(replies);
    }
    const NodeConversionContext context{session, flags_, apiLevel, &continuity, &missingSamples};
    entry = target_->find(path);
    const std::span<const uint8_t> kept = receive.keptSamples();
    const bool appended =
        !kept.empty() && entry != target_->end() && entry->second && appendKeptSamples(*value, kept, *entry->second);
    if (!kept.empty() && !appended) {
      receive.completeKeptSamples();
    }
    if (appended) {
      // The records went from the connection into the node.
    } else if (entry == target_->end()) {
      std::shared_ptr<QvNode> node = convertToQvNode(context, *value, &sampleLoss);
      entry = target_->emplace(path, std::move(node)).first;
      inserted = true;
    } else if (!entry->second) {
      // A caller's tree may hold a path without node: it gets one, as an absent path would.
      entry->second = convertToQvNode(context, *value, &sampleLoss);
      inserted = true;
    } else {
      try {
        appendToQvNode(context, *value, *entry->second);
      } catch (const ApiSampleLossException&) {
        sampleLoss = std::current_exception();
      }
    }
    if (!sampleLoss && continuity.throw_on_loss && continuity.data_loss) {
      sampleLoss = lossOf(path);
    }
  } catch (...) {
    markLoss(path, missingSamples);
    if (!isSessionFailure(std::current_exception())) {
      lostValue_ = path;
    }
    throw;
  }
  QvNode& node = *entry->second;
  missingSamples.keepStream(path, node);
  if (missingSamples.takeNotedLoss(path)) {
    markLastChunkLoss(node);
    if (!sampleLoss && (flags_ & kPollFlagThrowOnLoss) != 0) {
      sampleLoss = lossOf(path);
    }
  }
  result_.emplace(entry, inserted);
  stampTimestamps(entry->first, node, deviceTimestamps);
  if (sampleLoss) {
    std::rethrow_exception(sampleLoss);
  }
}

void PollToNodeTree::markLoss(const std::string& path, detail::MissingSampleHandler& missingSamples) {
  missingSamples.noteLoss(path);
  const auto entry = target_->find(path);
  if (entry != target_->end() && entry->second) {
    markLastChunkLoss(*entry->second);
  }
}

void PollToNodeTree::noteFailedReceive(PollSession& session, const PollNodeData& receive,
                                       detail::MissingSampleHandler& missingSamples) {
  // A frame the connection could not read is counted by the connection; a value it delivered but
  // that could not be decoded is known by its path.
  std::optional<std::string> lost = noteLostPollData(session, missingSamples);
  if (!receive.undecodedPath().empty()) {
    markLoss(receive.undecodedPath(), missingSamples);
    lost = receive.undecodedPath();
  }
  if (!isSessionFailure(std::current_exception())) {
    lostValue_ = std::move(lost);
  }
}

std::optional<std::string> PollToNodeTree::noteLostPollData(PollSession& session,
                                                            detail::MissingSampleHandler& missingSamples) {
  std::optional<std::string> first;
  for (const auto& [path, frames] : session.takeLostPollData()) {
    if (!first) {
      first = lowerAscii(path);
    }
    if (path.empty()) {
      QV_LOG(error) << frames << " poll data frames whose path could not be read were lost.";
      continue;
    }
    QV_LOG(error) << frames << " poll data frames of '" << path << "' were lost before they could be polled.";
    markLoss(lowerAscii(path), missingSamples);
  }
  return first;
}

void PollNodeData::execute(QvEventProcessorCache& cache) {
  cache_ = &cache;
  try {
    result_ = cache.pollNodeData(timeout_, keepSamples_);
  } catch (...) {
    undecodedPath_ = cache.takeUndecodedPath();
    throw;
  }
}

std::span<const uint8_t> PollNodeData::keptSamples() const noexcept {
  return cache_ != nullptr && keepSamples_ ? cache_->keptSamples() : std::span<const uint8_t>();
}

void PollNodeData::completeKeptSamples() noexcept {
  if (cache_ != nullptr && keepSamples_) {
    cache_->completeKeptSamples();
  }
}

void AsyncRepliesHandler::visit(const QVEvent& event) {
  if (event.valueType != QV_VALUE_TYPE_ASYNC_REPLY || event.count == 0) {
    return;
  }
  const size_t count = checkedRecordCount(event, sizeof(QVAsyncReply));
  for (size_t i = 0; i < count; ++i) {
    const auto reply = readEventRecord<QVAsyncReply>(event, i);
    const TrackedRequest request = tracker_->find(reply.tag);
    if (request.tracked) {
      if (request.command != reply.command) {
        QV_LOG(error) << "ASYNC: cmd=" << reply.command << " in reply with tag=" << reply.tag
                      << " does not match cmd=" << request.command << " in the request with the same tag";
      }
      if (reply.resultCode != 0) {
        QV_LOG(error) << "ASYNC: got error=" << reply.resultCode
                      << " reply for request with tag=" << reply.tag << ", cmd=" << reply.command
                      << ", path=" << request.path;
      }
      tracker_->erase(reply.tag);
    } else {
      QV_LOG(error) << "ASYNC: no request tracking with tag=" << reply.tag << ", cmd=" << reply.command
                    << " on path '" << eventPath(event) << "'.";
    }
  }
}

}  // namespace quvane
