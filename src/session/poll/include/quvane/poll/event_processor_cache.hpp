#pragma once

// The event decoders of a session's paths, made on a path's first event and kept.

#include <cstdint>
#include <map>
#include <span>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quvane/nodes/event_processor.hpp"
#include "quvane/nodes/node_data.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {

class PollSession;
class QvEventProcessorCacheReset;

/// The decoder for a path whose first event has the node value type `type`: vectors (67, 69 to
/// 72) get a decoder that puts their blocks together, every other type the pass-through one.
/// With `demodSamples` set, Fenvik demodulator vectors (72) are decoded into demodulator samples.
std::unique_ptr<detail::QvEventProcessor> makeNodeDataDeserializer(const std::string& path, uint32_t type,
                                                                   bool demodSamples, PollSession& session);

/// One decoder per path, kept between polls so that vectors can arrive in several blocks. Used
/// by the thread that polls its session; not locked.
class QvEventProcessorCache {
 public:
  /// `buffer` is the session's poll buffer; both must outlive the cache.
  QvEventProcessorCache(PollSession& session, QVEvent& buffer);
  ~QvEventProcessorCache();
  QvEventProcessorCache(const QvEventProcessorCache&) = delete;
  QvEventProcessorCache& operator=(const QvEventProcessorCache&) = delete;

  /// One poll: the value the received event completes, or nothing. A decoder's failure
  /// propagates; the path of the value it failed on is kept until `takeUndecodedPath`.
  /// With `keepSamples`, the records of a demodulator-sample event handed on as it stands may stay
  /// in the connection (`keptSamples`) until `completeKeptSamples` or the next poll.
  std::unique_ptr<NodeData> pollOnce(uint64_t timeoutMs, bool keepSamples = false);
  /// Polls until a value is complete or the time is up (one poll at least).
  std::unique_ptr<NodeData> pollNodeData(uint64_t timeoutMs, bool keepSamples = false);

  /// The records of the value polled last that are not in the poll buffer; empty when it is complete.
  std::span<const uint8_t> keptSamples() const noexcept { return kept_; }
  /// Copies the kept records into the poll buffer, which then holds the complete event.
  void completeKeptSamples() noexcept;

  /// Drops every decoder and takes the command's mode.
  void reset(const QvEventProcessorCacheReset& command);
  /// Drops every decoder; the mode stays.
  void clear();
  /// Drops the decoders of these (lower-case) paths.
  void removePaths(const std::vector<std::string>& paths);

  /// The path of the value whose decoding failed last, and forgets it; empty when none did.
  std::string takeUndecodedPath() { return std::exchange(undecodedPath_, {}); }

  bool mode() const noexcept { return mode_; }
  size_t size() const noexcept { return decoders_.size(); }

 private:
  PollSession& session_;
  QVEvent& buffer_;
  std::map<std::string, std::unique_ptr<detail::QvEventProcessor>, std::less<>> decoders_;
  bool mode_ = false;
  std::string undecodedPath_;
  std::span<const uint8_t> kept_;
};

}  // namespace quvane
