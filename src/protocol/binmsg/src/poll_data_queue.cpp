#include "quvane/binmsg/poll_data_queue.hpp"

#include <algorithm>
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
  std::size_t place = kNoRoom;
  for (;;) {
    if (!buffer_) {
      capacity_ = std::min(limit_, kInitialCapacity);
      while (capacity_ < size) capacity_ = std::min(limit_, 2 * capacity_);
      // Not zeroed: pages are touched only as entries fill them.
      buffer_ = std::make_unique_for_overwrite<uint8_t[]>(capacity_);
    }
    place = placeFor(size);
    if (place != kNoRoom) {
      break;
    }
    if (capacity_ < limit_) {
      std::size_t grown = capacity_;
      while (grown < limit_ && grown - bytesUsed() < size) grown = std::min(limit_, 2 * grown);
      regrow(grown);
      continue;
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
    return capacity_ >= size ? 0 : kNoRoom;
  }
  if (wrapped_) {
    return head_ - tail_ >= size ? tail_ : kNoRoom;
  }
  if (capacity_ - tail_ >= size) {
    return tail_;
  }
  return head_ >= size ? 0 : kNoRoom;
}

std::size_t PollDataQueue::bytesUsed() const noexcept {
  return wrapped_ ? wrap_ - head_ + tail_ : tail_ - head_;
}

void PollDataQueue::regrow(std::size_t capacity) {
  auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  std::size_t used = 0;
  const auto move = [&](std::size_t from, std::size_t to) {
    std::memcpy(grown.get() + used, buffer_.get() + from, to - from);
    used += to - from;
  };
  if (wrapped_) {
    move(head_, wrap_);
    move(0, tail_);
  } else {
    move(head_, tail_);
  }
  buffer_ = std::move(grown);
  capacity_ = capacity;
  head_ = 0;
  tail_ = used;
  wrap_ = 0;
  wrapped_ = false;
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
  capacity_ = 0;
  head_ = tail_ = wrap_ = 0;
  wrapped_ = false;
  count_ = 0;
  if (nextLimit_ != 0) {
    limit_ = nextLimit_;
    nextLimit_ = 0;
  }
}

}  // namespace quvane::binmsg
