#pragma once

// Events and node containers made for tests.

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::test {

/// A zeroed event with the given type and path.
inline std::unique_ptr<QVEvent> makeEvent(uint32_t type, const std::string& path) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = type;
  std::memcpy(event->path, path.data(), std::min(path.size(), sizeof(event->path) - 1));
  event->value = event->data;
  return event;
}

/// A type-32 event of (timestamp, value) pairs.
inline std::unique_ptr<QVEvent> timedValues(const std::string& path,
                                            const std::vector<std::pair<uint64_t, double>>& samples) {
  auto event = makeEvent(QV_VALUE_TYPE_DOUBLE_DATA_TS, path);
  event->count = static_cast<uint32_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    QVDoubleData record{samples[i].first, samples[i].second};
    std::memcpy(event->data + i * sizeof(record), &record, sizeof(record));
  }
  return event;
}

/// A type-32 event with the value i + 1 at each timestamp.
inline std::unique_ptr<QVEvent> timedDoubles(const std::string& path, const std::vector<uint64_t>& timestamps) {
  std::vector<std::pair<uint64_t, double>> samples;
  for (size_t i = 0; i < timestamps.size(); ++i) {
    samples.emplace_back(timestamps[i], static_cast<double>(i + 1));
  }
  return timedValues(path, samples);
}

/// A type-1 event of plain doubles.
inline std::unique_ptr<QVEvent> plainDoubles(const std::string& path, const std::vector<double>& values) {
  auto event = makeEvent(QV_VALUE_TYPE_DOUBLE, path);
  event->count = static_cast<uint32_t>(values.size());
  std::memcpy(event->data, values.data(), values.size() * sizeof(double));
  return event;
}

/// A container as a fresh node of the given type code: one empty chunk.
inline std::shared_ptr<qvData<CoreDouble>> doubleNode(bool timestamped = true) {
  auto node = std::make_shared<qvData<CoreDouble>>(timestamped);
  node->resize(1);
  return node;
}

/// A container with one chunk per list of timestamps; sample values are the timestamps.
inline std::shared_ptr<qvData<CoreDouble>> nodeWithChunks(const std::vector<std::vector<uint64_t>>& chunks) {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  for (const auto& timestamps : chunks) {
    node->growBy(1);
    for (uint64_t t : timestamps) {
      node->lastChunk().samples.emplace_back(t, static_cast<double>(t));
    }
    if (!timestamps.empty()) {
      node->setLastTimestamp(timestamps.back());
    }
  }
  return node;
}

inline std::vector<uint64_t> timestampsOf(const std::vector<CoreDouble>& samples) {
  std::vector<uint64_t> out;
  for (const auto& s : samples) {
    out.push_back(s.timestamp);
  }
  return out;
}

}  // namespace quvane::test
