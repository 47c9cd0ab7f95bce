#include "quvane/poll/device_timestamps.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "quvane/foundation/node_path.hpp"
#include "quvane/nodes/path_parsing.hpp"

namespace quvane {
namespace {

std::chrono::steady_clock::time_point startPoint() {
  // Initialised once, safely when several threads arrive together.
  static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  return start;
}

}  // namespace

uint64_t steadyMicroseconds() {
  const auto start = startPoint();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<uint64_t>(elapsed.count()) / 1000;
}

bool isServerPath(const std::string& path) noexcept {
  constexpr std::string_view prefix = "/qv/";
  if (path.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = path[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) {
      return false;
    }
  }
  return true;
}

DeviceTimestamps::Entry& DeviceTimestamps::entry(std::string_view device) {
  for (auto& existing : entries_) {
    if (existing.device == device) {
      return existing;
    }
  }
  return entries_.emplace_back(Entry{std::string(device), 1});
}

void DeviceTimestamps::update(const NodePath& path, uint64_t timestamp) { update(path.string(), timestamp); }

void DeviceTimestamps::update(std::string_view path, uint64_t timestamp) {
  const std::string_view device = deviceSegmentOfPath(path);
  if (device.empty()) {
    return;
  }
  // Polls stamp every value: a device part that lower-casing leaves as it is needs no copy.
  const bool lower = std::none_of(device.begin(), device.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
  if (lower) {
    entry(device).timestamp = timestamp;
  } else {
    entry(extractDeviceFromPath(std::string(path))).timestamp = timestamp;
  }
}

uint64_t DeviceTimestamps::currentTimestamp(const NodePath& path) {
  if (isServerPath(path.string())) {
    return steadyMicroseconds();
  }
  const std::string device = extractDeviceFromPath(path.string());
  if (device.empty()) {
    return 1;
  }
  return entry(device).timestamp;
}

}  // namespace quvane
