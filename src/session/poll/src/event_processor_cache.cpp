#include "quvane/poll/event_processor_cache.hpp"

#include <algorithm>
#include <chrono>

#include "quvane/foundation/text.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/poll/vector_deserializers.hpp"

namespace quvane {

std::unique_ptr<detail::QvEventProcessor> makeNodeDataDeserializer(const std::string& path, uint32_t type,
                                                                   bool demodSamples, PollSession& session) {
  switch (type) {
    case QV_VALUE_TYPE_VECTOR_DATA:
      return std::make_unique<detail::CoreVectorDeserializer>(path);
    case QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR:
      return std::make_unique<detail::FenvikDeserializer<FenvikWaveformVectorData>>(path, session);
    case QV_VALUE_TYPE_FENVIK_RESULT_LOGGER_VECTOR:
      return std::make_unique<detail::FenvikDeserializer<FenvikResultLoggerVectorData>>(path, session);
    case QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR:
      return std::make_unique<detail::FenvikDeserializer<FenvikScopeVectorData>>(path, session);
    case QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR:
      if (demodSamples) {
        return std::make_unique<detail::FenvikDemodSampleDeserializer>(path, session);
      }
      return std::make_unique<detail::FenvikDeserializer<FenvikDemodulatorVectorData>>(path, session);
    default:
      return std::make_unique<detail::QvEventIdentityProcessor>();
  }
}

QvEventProcessorCache::QvEventProcessorCache(PollSession& session, QVEvent& buffer)
    : session_(session), buffer_(buffer) {}

QvEventProcessorCache::~QvEventProcessorCache() = default;

std::unique_ptr<NodeData> QvEventProcessorCache::pollOnce(uint64_t timeoutMs, bool keepSamples) {
  const auto limit = static_cast<std::chrono::milliseconds::rep>(
      std::min<uint64_t>(timeoutMs, static_cast<uint64_t>(std::chrono::milliseconds::max().count())));
  undecodedPath_.clear();
  kept_ = {};
  if (keepSamples) {
    kept_ = session_.pollEventKeepingSamples(buffer_, std::chrono::milliseconds(limit));
  } else {
    session_.pollEvent(buffer_, std::chrono::milliseconds(limit));
  }
  if (buffer_.valueType == QV_VALUE_TYPE_NONE || buffer_.count == 0) {
    return nullptr;
  }
  std::string path = lowerAscii(eventPath(buffer_));
  auto it = decoders_.find(path);
  if (it == decoders_.end()) {
    auto decoder = makeNodeDataDeserializer(path, buffer_.valueType, mode_, session_);
    it = decoders_.emplace(std::move(path), std::move(decoder)).first;
  }
  // Only an event handed on as it stands may leave its records in the connection.
  if (!kept_.empty() && dynamic_cast<detail::QvEventIdentityProcessor*>(it->second.get()) == nullptr) {
    completeKeptSamples();
  }
  try {
    return it->second->process(buffer_);
  } catch (...) {
    undecodedPath_ = it->first;
    throw;
  }
}

std::unique_ptr<NodeData> QvEventProcessorCache::pollNodeData(uint64_t timeoutMs, bool keepSamples) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // A deadline beyond the clock's range would wrap into the past.
  const auto headroom = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  const auto deadline =
      now + std::chrono::milliseconds(std::min<uint64_t>(timeoutMs, static_cast<uint64_t>(headroom.count())));
  uint64_t remaining = timeoutMs;
  while (true) {
    auto value = pollOnce(remaining, keepSamples);
    if (value) {
      return value;
    }
    const auto reading = Clock::now();
    if (reading >= deadline) {
      return nullptr;
    }
    remaining = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - reading).count());
  }
}

void QvEventProcessorCache::completeKeptSamples() noexcept { quvane::completeKeptSamples(buffer_, kept_); }

void QvEventProcessorCache::reset(const QvEventProcessorCacheReset& command) {
  decoders_.clear();
  mode_ = command.eventProcessorCacheMode();
}

void QvEventProcessorCache::clear() { decoders_.clear(); }

void QvEventProcessorCache::removePaths(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    decoders_.erase(path);
  }
}

}  // namespace quvane
