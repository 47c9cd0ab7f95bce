#pragma once

// The poll data that a connection receives while it waits for a reply, kept in arrival order until
// the next polls take it. Everything it holds lies in one buffer of at most its limit, allocated
// while the queue holds anything: payloads and their length prefixes, so that the limit bounds the
// memory itself, whatever the frame sizes. The buffer starts small and doubles as entries need it:
// a buffer of the whole limit for the few frames that arrive during one reply made every such reply
// map and unmap tens of MiB (tens of ms under AddressSanitizer). When a payload does not fit at the
// limit, the oldest ones make room.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace quvane::binmsg {

class PollDataQueue {
 public:
  using Dropped = std::function<void(std::span<const uint8_t> payload)>;

  explicit PollDataQueue(std::size_t limit) : limit_(limit) {}

  /// Appends a copy of the payload. Payloads dropped to make room, oldest first, and a payload
  /// that could never fit, are handed to `dropped` before they are gone.
  void push(std::span<const uint8_t> payload, const Dropped& dropped);
  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }
  /// The oldest payload; valid until the queue changes. The queue must not be empty.
  std::span<const uint8_t> front() const noexcept;
  void pop() noexcept;
  void clear() noexcept;

  /// Bytes allocated now: at most the limit while the queue holds anything, else 0.
  std::size_t bytesHeld() const noexcept { return buffer_ ? capacity_ : 0; }
  std::size_t limit() const noexcept { return limit_; }
  /// Takes effect now when the queue is empty, else once it is.
  void setLimit(std::size_t limit) noexcept {
    if (empty()) {
      limit_ = limit;
    } else {
      nextLimit_ = limit;
    }
  }

 private:
  static constexpr std::size_t kPrefix = sizeof(uint32_t);
  static constexpr std::size_t kInitialCapacity = 64u << 10;
  static constexpr std::size_t kNoRoom = static_cast<std::size_t>(-1);

  /// Where an entry of `size` bytes can go, or `kNoRoom`.
  std::size_t placeFor(std::size_t size) const noexcept;
  std::size_t bytesUsed() const noexcept;
  /// Moves the entries, in order, to the start of a buffer of `capacity` bytes.
  void regrow(std::size_t capacity);

  std::size_t limit_;
  std::size_t nextLimit_ = 0;
  std::size_t capacity_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  // Entries lie in [head_, tail_), or, once wrapped, in [head_, wrap_) and then [0, tail_).
  std::size_t head_ = 0;
  std::size_t tail_ = 0;
  std::size_t wrap_ = 0;
  bool wrapped_ = false;
  std::size_t count_ = 0;
};

}  // namespace quvane::binmsg
