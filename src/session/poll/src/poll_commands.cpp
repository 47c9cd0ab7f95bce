#include "quvane/poll/poll_commands.hpp"

#include <chrono>

#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/poll/async_request_tracker.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/poll/device_timestamps.hpp"
#include "quvane/poll/event_processor_cache.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/poll/node_conversion.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/poll/poll_session.hpp"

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

/// Values without timestamps of their own get the newest timestamp known for their device.
void stampTimestamps(const std::string& path, QvNode& node, DeviceTimestamps& deviceTimestamps) {
  if (node.timestamped()) {
    if (holdsDemodSamples(node)) {
      deviceTimestamps.update(NodePath(path), node.lastTimestamp());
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

}  // namespace

std::chrono::steady_clock::time_point PollAndAppend::execute(PollSession& session,
                                                             AsyncRequestTracker* tracker) {
  bool alignmentPending = (flags_ & kPollFlagAlign) != 0;
  auto timeTracker = TimeTracker::make();
  Timeout timeout(*timeTracker, std::chrono::nanoseconds(toInt64(duration_ * 1e9)));
  do {
    PollToNodeTree step(timeout_, *target_, flags_, tracker);
    session.execute(step);
    const auto& result = step.result();
    if (result && (alignmentPending || result->second)) {
      alignmentPending = !allNodesTimeAligned(*target_);
    }
  } while (!timeout.checkExpired());
  return timeout.trackerTime();
}

void PollToNodeTree::execute(PollSession& session, int32_t apiLevel, DeviceTimestamps& deviceTimestamps,
                             detail::MissingSampleHandler& missingSamples) {
  PollNodeData receive(timeout_);
  session.execute(receive);
  std::unique_ptr<NodeData> value = receive.takeResult();
  if (!value) {
    result_.reset();
    return;
  }
  const ContinuousTime* continuity = missingSamples.process(*value, flags_);
  if (tracker_ != nullptr) {
    AsyncRepliesHandler replies(*tracker_);
    value->accept(replies);
  }
  const NodeConversionContext context{session, flags_, apiLevel, continuity};
  const std::string& path = value->getPath();
  auto entry = target_->find(path);
  bool inserted = false;
  if (entry == target_->end()) {
    std::shared_ptr<QvNode> node = convertToQvNode(context, *value);
    entry = target_->emplace(path, std::move(node)).first;
    inserted = true;
  } else if (!entry->second) {
    // A caller's tree may hold a path without node: it gets one, as an absent path would.
    entry->second = convertToQvNode(context, *value);
    inserted = true;
  } else {
    appendToQvNode(context, *value, *entry->second);
  }
  result_.emplace(entry, inserted);
  stampTimestamps(entry->first, *entry->second, deviceTimestamps);
}

void PollNodeData::execute(QvEventProcessorCache& cache) { result_ = cache.pollNodeData(timeout_); }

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
