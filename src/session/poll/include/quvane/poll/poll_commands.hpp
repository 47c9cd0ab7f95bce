#pragma once

// The commands with which a client session polls: one value (`PollNodeData`), one step into a
// node tree (`PollToNodeTree`), and a poll for a duration (`PollAndAppend`). The session runs
// them on its command processor.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/missing_sample_handler.hpp"
#include "quvane/nodes/node_data.hpp"

namespace quvane {

class AsyncRequestTracker;
class DeviceTimestamps;
class PollSession;
class PollSizeHints;
class QvEventProcessorCache;
class PollAndAppend;
class PollToNodeTree;
class PollNodeData;
class QvEventProcessorCacheReset;

namespace detail {

class ClientCommandVisitor {
 public:
  virtual void visit(PollAndAppend& command) = 0;
  virtual void visit(PollToNodeTree& command) = 0;
  virtual void visit(PollNodeData& command) = 0;
  virtual void visit(QvEventProcessorCacheReset& command) = 0;

 protected:
  ~ClientCommandVisitor() = default;
};

}  // namespace detail

class ClientCommand {
 public:
  virtual ~ClientCommand() = default;
  /// Calls the visitor's operation for the command's own class.
  virtual void execute(detail::ClientCommandVisitor& visitor) = 0;

 protected:
  ClientCommand() = default;
  ClientCommand(const ClientCommand&) = default;
  ClientCommand& operator=(const ClientCommand&) = default;
};

/// Whether a failure met while polling is the session's (a lost connection, a request that timed
/// out, the user's interrupt) rather than that of the one value the poll was busy with.
bool isSessionFailure(const std::exception_ptr& failure);

/// The poll flags of a front end's flag word (bits as `kPollFlagFillHoles` and its neighbours).
constexpr uint32_t toPollFlags(uint32_t flags) noexcept { return flags; }

/// Polls for a duration into the caller's tree.
class PollAndAppend final : public ClientCommand {
 public:
  /// `target` must outlive the command.
  PollAndAppend(double durationSeconds, uint64_t timeoutMs, CoreNodeTree& target, uint32_t pollFlags)
      : duration_(durationSeconds), timeout_(timeoutMs), target_(&target), flags_(pollFlags) {}

  void execute(detail::ClientCommandVisitor& visitor) override { visitor.visit(*this); }

  /// Runs poll steps until the duration has passed (one step at least); with the "align" flag,
  /// or after a step that added a path, the tree is aligned until it reports itself aligned. A
  /// step that loses the value it received (flagged on its path) is logged and the poll goes on.
  /// Paths the poll adds to the tree get room for what `sizeHints` expects, which then learns
  /// from them. Returns the clock reading of the last check of the duration.
  std::chrono::steady_clock::time_point execute(PollSession& session, AsyncRequestTracker* tracker,
                                                PollSizeHints* sizeHints = nullptr);

  double getDuration() const noexcept { return duration_; }
  uint64_t getTimeout() const noexcept { return timeout_; }
  uint32_t getFlags() const noexcept { return flags_; }

 private:
  double duration_;
  uint64_t timeout_;
  CoreNodeTree* target_;
  uint32_t flags_;
};

/// One poll step: receives at most one value and puts it into the tree. Values lost before they
/// reached the tree (dropped by the connection, undecodable, or failing their conversion) flag
/// their path: its node in the tree now, and the path's next value. Sample loss is raised once
/// the value is in the tree.
class PollToNodeTree final : public ClientCommand {
 public:
  using Result = std::pair<CoreNodeTree::iterator, bool>;

  /// `target` must outlive the command; `tracker` may be null.
  PollToNodeTree(uint64_t timeoutMs, CoreNodeTree& target, uint32_t pollFlags, AsyncRequestTracker* tracker)
      : timeout_(timeoutMs), target_(&target), flags_(pollFlags), tracker_(tracker) {}

  void execute(detail::ClientCommandVisitor& visitor) override { visitor.visit(*this); }

  void execute(PollSession& session, int32_t apiLevel, DeviceTimestamps& deviceTimestamps,
               detail::MissingSampleHandler& missingSamples);

  /// Empty when the step received nothing; else the entry of the value's path and whether this
  /// step created it.
  const std::optional<Result>& result() const noexcept { return result_; }
  /// Set when the step failed on the value it received, which is dropped and flagged: the path
  /// of that value, empty when the connection could not read it.
  const std::optional<std::string>& lostValue() const noexcept { return lostValue_; }
  uint64_t getTimeout() const noexcept { return timeout_; }

 private:
  /// Flags the loss of a value of the path.
  void markLoss(const std::string& path, detail::MissingSampleHandler& missingSamples);
  /// Called while the receive's failure is handled: flags the value it lost, if any, and keeps it
  /// as the step's lost value unless the session itself failed.
  void noteFailedReceive(PollSession& session, const PollNodeData& receive,
                         detail::MissingSampleHandler& missingSamples);
  /// Flags the paths of the values the connection lost; returns the first, if any.
  std::optional<std::string> noteLostPollData(PollSession& session, detail::MissingSampleHandler& missingSamples);

  uint64_t timeout_;
  CoreNodeTree* target_;
  uint32_t flags_;
  AsyncRequestTracker* tracker_;
  std::optional<Result> result_;
  std::optional<std::string> lostValue_;
};

/// Receives one decoded value through the session's decoder cache.
class PollNodeData final : public ClientCommand {
 public:
  /// With `keepSamples`, the records of a demodulator-sample event handed on as it stands may stay
  /// in the connection: see `keptSamples`.
  explicit PollNodeData(uint64_t timeoutMs, bool keepSamples = false)
      : timeout_(timeoutMs), keepSamples_(keepSamples) {}

  void execute(detail::ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  /// Keeps the value received, replacing an earlier one.
  void execute(QvEventProcessorCache& cache);

  /// The value received, moved out; empty when nothing was received.
  std::unique_ptr<NodeData> takeResult() noexcept { return std::move(result_); }
  /// After a failed receive: the path of the value that could not be decoded, else empty.
  const std::string& undecodedPath() const noexcept { return undecodedPath_; }
  uint64_t getTimeout() const noexcept { return timeout_; }

  /// The records of the value received that are not in the poll buffer, valid until the session's
  /// next call on its connection; empty when the buffer holds the complete event.
  std::span<const uint8_t> keptSamples() const noexcept;
  /// Copies the kept records into the poll buffer.
  void completeKeptSamples() noexcept;

 private:
  uint64_t timeout_;
  bool keepSamples_;
  QvEventProcessorCache* cache_ = nullptr;
  std::unique_ptr<NodeData> result_;
  std::string undecodedPath_;
};

/// Drops the session's decoders and sets the decoding mode of Fenvik demodulator vectors: with
/// the mode set, they are decoded into demodulator samples.
class QvEventProcessorCacheReset final : public ClientCommand {
 public:
  explicit QvEventProcessorCacheReset(bool mode) : mode_(mode) {}

  void execute(detail::ClientCommandVisitor& visitor) override { visitor.visit(*this); }
  bool eventProcessorCacheMode() const noexcept { return mode_; }

 private:
  bool mode_;
};

/// Checks the replies to asynchronous requests in a value against the tracker: mismatches and
/// failures are logged, answered requests forgotten. Nothing else is changed.
class AsyncRepliesHandler final : public NodeDataVisitor {
 public:
  explicit AsyncRepliesHandler(AsyncRequestTracker& tracker) : tracker_(&tracker) {}
  void visit(const QVEvent& event) override;
  using NodeDataVisitor::visit;

 private:
  AsyncRequestTracker* tracker_;
};

}  // namespace quvane
