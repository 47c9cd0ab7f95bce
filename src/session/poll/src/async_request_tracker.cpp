#include "quvane/poll/async_request_tracker.hpp"

#include <utility>

namespace quvane {

void AsyncRequestTracker::track(uint32_t tag, uint16_t command, std::string path, Clock::time_point sent) {
  requests_.insert_or_assign(tag, Entry{command, std::move(path), sent});
}

TrackedRequest AsyncRequestTracker::find(uint32_t tag) const {
  const auto it = requests_.find(tag);
  if (it == requests_.end()) {
    return {};
  }
  return TrackedRequest{it->second.command, it->second.path, true};
}

void AsyncRequestTracker::erase(uint32_t tag) { requests_.erase(tag); }

void AsyncRequestTracker::eraseSentBefore(Clock::time_point limit) {
  std::erase_if(requests_, [limit](const auto& request) { return request.second.sent < limit; });
}

}  // namespace quvane
