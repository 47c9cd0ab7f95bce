#include "quvane/module_support/chunk_name_generator.hpp"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace quvane {

std::string ChunkNameGenerator::getName(uint64_t timestamp) {
  return getName(timestamp, std::chrono::system_clock::now());
}

std::string ChunkNameGenerator::getName(uint64_t timestamp, std::chrono::system_clock::time_point now) {
  if (timestamp == lastTimestamp_) {
    return lastName_;
  }
  const auto sinceEpoch = now.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch - seconds).count();
  const std::time_t calendar = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  if (localtime_r(&calendar, &local) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  // Four fraction digits: the six of the microseconds with the last two cut, not rounded.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%03d %02d:%02d:%02d.%04d", static_cast<int>(counter_), local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(micros / 100));
  lastName_ = buffer;
  lastTimestamp_ = timestamp;
  counter_ = counter_ == 999 ? 0 : counter_ + 1;
  return lastName_;
}

}  // namespace quvane
