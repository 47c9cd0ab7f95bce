#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/test/container_test_support.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::test {

/// Bytes of the data area an event built here uses: enough for its records.
inline size_t usedBytes(const QVEvent& event, size_t recordSize) { return event.count * recordSize; }

/// A type-3 event with one demodulator sample per timestamp (x = timestamp, y = -timestamp).
inline std::unique_ptr<QVEvent> demodSamples(const std::string& path,
                                             const std::vector<uint64_t>& timestamps) {
  auto event = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, path);
  event->count = static_cast<uint32_t>(timestamps.size());
  for (size_t i = 0; i < timestamps.size(); ++i) {
    QVDemodSample s{};
    s.timestamp = timestamps[i];
    s.x = static_cast<double>(timestamps[i]);
    s.y = -static_cast<double>(timestamps[i]);
    std::memcpy(event->data + i * sizeof(s), &s, sizeof(s));
  }
  return event;
}

/// A type-50 event of reply records.
inline std::unique_ptr<QVEvent> asyncReplies(const std::string& path,
                                             const std::vector<QVAsyncReply>& replies) {
  auto event = makeEvent(QV_VALUE_TYPE_ASYNC_REPLY, path);
  event->count = static_cast<uint32_t>(replies.size());
  if (!replies.empty()) {
    std::memcpy(event->data, replies.data(), replies.size() * sizeof(QVAsyncReply));
  }
  return event;
}

/// A type-67 event holding one vector block with its payload.
inline std::unique_ptr<QVEvent> vectorBlock(const std::string& path, uint64_t timestamp, uint32_t blockNumber,
                                            uint64_t totalElements, uint64_t offset,
                                            const std::vector<uint8_t>& payload, uint32_t type = 67) {
  auto event = makeEvent(type, path);
  event->count = 1;
  QVVectorBlockHeader header{};
  header.timestamp = timestamp;
  header.sequenceNumber = 1;
  header.blockNumber = blockNumber;
  header.totalElements = totalElements;
  header.blockOffset = offset;
  header.blockElements = static_cast<uint32_t>(payload.size());
  header.elementType = 0;  // uint8
  std::memcpy(event->data, &header, sizeof(header));
  std::memcpy(event->data + sizeof(header), payload.data(), payload.size());
  return event;
}

/// A type-35 event of one scope shot of one channel: `samples` int16 samples when the format
/// can be read.
inline std::unique_ptr<QVEvent> scopeShot(const std::string& path, uint64_t timestamp, uint8_t sampleFormat,
                                          uint32_t samples = 4) {
  auto event = makeEvent(QV_VALUE_TYPE_SCOPE_WAVE, path);
  event->count = 1;
  QVScopeWaveHeader header{};
  header.timestamp = timestamp;
  header.triggerTimestamp = timestamp;
  header.dt = 1.0 / 1024;
  header.channelEnable[0] = 1;
  header.totalSamples = samples;
  header.blockMarker = 1;
  header.sampleFormat = sampleFormat;
  header.sampleCount = samples;
  std::memcpy(event->data, &header, sizeof(header));
  for (uint32_t i = 0; i < samples; ++i) {
    const auto sample = static_cast<int16_t>(i);
    std::memcpy(event->data + sizeof(header) + i * sizeof(sample), &sample, sizeof(sample));
  }
  return event;
}

}  // namespace quvane::test
