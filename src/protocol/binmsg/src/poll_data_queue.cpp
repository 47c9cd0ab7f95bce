#include "quvane/binmsg/poll_data_queue.hpp"

#include <cstring>
#include <limits>

namespace quvane::binmsg {

void PollDataQueue::push(std::span<const uint8_t> payload, const Dropped& dropped) {
  if (payload.size() > std::numeric_limits<uint32_t>::max() || payload.size() > limit_ - kPrefix ||
      limit_ < kPrefix) {
    dropped(payload);
    return;
  }
  const std::size_t size = kPrefix + payload.size();
  std::size_t place = limit_;
  for (;;) {
    if (!buffer_) {
      // Not zeroed: pages are touched only as entries fill them.
      buffer_ = std::make_unique_for_overwrite<uint8_t[]>(limit_);
    }
    place = placeFor(size);
    if (place != limit_) {
      break;
    }
    dropped(front());
    pop();
  }
  if (count_ != 0 && !wrapped_ && place < tail_) {
    wrapped_ = true;
    wrap_ = tail_;
  }
  const auto length = static_cast<uint32_t>(payload.size());
  std::memcpy(buffer_.get() + place, &length, kPrefix);
  if (!payload.empty()) {
    std::memcpy(buffer_.get() + place + kPrefix, payload.data(), payload.size());
  }
  tail_ = place + size;
  ++count_;
}

std::size_t PollDataQueue::placeFor(std::size_t size) const noexcept {
  if (count_ == 0) {
    return 0;
  }
  if (wrapped_) {
    return head_ - tail_ >= size ? tail_ : limit_;
  }
  if (limit_ - tail_ >= size) {
    return tail_;
  }
  return head_ >= size ? 0 : limit_;
}

std::span<const uint8_t> PollDataQueue::front() const noexcept {
  uint32_t length = 0;
  std::memcpy(&length, buffer_.get() + head_, kPrefix);
  return {buffer_.get() + head_ + kPrefix, length};
}

void PollDataQueue::pop() noexcept {
  head_ += kPrefix + front().size();
  --count_;
  if (count_ == 0) {
    clear();
    return;
  }
  if (wrapped_ && head_ == wrap_) {
    head_ = 0;
    wrapped_ = false;
  }
}

void PollDataQueue::clear() noexcept {
  buffer_.reset();
  head_ = tail_ = wrap_ = 0;
  wrapped_ = false;
  count_ = 0;
  if (nextLimit_ != 0) {
    limit_ = nextLimit_;
    nextLimit_ = 0;
  }
}

}  // namespace quvane::binmsg
