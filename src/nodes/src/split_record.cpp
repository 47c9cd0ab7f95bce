#include "quvane/nodes/split_record.hpp"

namespace quvane {

uint64_t findTimestampForPath(const SplitRecord& record, const std::string& key) {
  for (const auto& [name, timestamp] : record.timestamps) {
    if (name == key) {
      return timestamp;
    }
  }
  return record.timestamps.empty() ? 0 : record.timestamps.front().second;
}

}  // namespace quvane
