#include "quvane/binmsg/poll_data_queue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace quvane::binmsg {
namespace {

/// A payload of `size` bytes that names its number in its first bytes.
std::vector<uint8_t> payloadNumbered(uint32_t number, std::size_t size) {
  std::vector<uint8_t> payload(size, static_cast<uint8_t>(number * 7));
  std::memcpy(payload.data(), &number, std::min(size, sizeof number));
  return payload;
}

TEST(PollDataQueue, TheLimitBoundsEveryByteWhateverTheFrameSize) {
  constexpr std::size_t kLimit = 64 * 1024;
  struct Case {
    std::size_t payload;
    uint32_t pushes;
  };
  // Small frames, where per-frame overhead would dominate; frames that do not divide the buffer,
  // so that entries wrap; and a frame that fills the buffer alone.
  const Case cases[] = {{26, 20000}, {1000, 300}, {4093, 100}, {kLimit - 4, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    PollDataQueue queue(kLimit);
    std::deque<uint32_t> expected;
    std::vector<uint32_t> dropped;
    for (uint32_t n = 0; n < c.pushes; ++n) {
      const auto payload = payloadNumbered(n, c.payload);
      queue.push(payload, [&](std::span<const uint8_t> gone) {
        uint32_t number = 0;
        std::memcpy(&number, gone.data(), sizeof number);
        dropped.push_back(number);
        ASSERT_EQ(number, expected.front());
        expected.pop_front();
      });
      expected.push_back(n);
      ASSERT_LE(queue.bytesHeld(), kLimit);
      ASSERT_LE(queue.size() * (c.payload + 4), kLimit);
    }
    // Room is made only as needed: less than two entries' worth is left unused.
    EXPECT_GT((queue.size() + 2) * (c.payload + 4), kLimit);
    EXPECT_EQ(dropped.size() + queue.size(), c.pushes);
    // What is kept is the newest, in order and intact.
    while (!queue.empty()) {
      const auto front = queue.front();
      ASSERT_EQ(front.size(), c.payload);
      const auto wanted = payloadNumbered(expected.front(), c.payload);
      ASSERT_TRUE(std::equal(front.begin(), front.end(), wanted.begin()));
      expected.pop_front();
      queue.pop();
    }
    EXPECT_TRUE(expected.empty());
    EXPECT_EQ(queue.bytesHeld(), 0u);
  }
}

TEST(PollDataQueue, TheBufferGrowsWithWhatItHoldsAndKeepsTheOrder) {
  // A large limit, as a connection has: a few frames hold a small buffer, not the limit; growing
  // from a wrapped state keeps every entry intact and in order.
  constexpr std::size_t kLimit = 64u << 20;
  constexpr std::size_t kPayload = 1000;
  PollDataQueue queue(kLimit);
  std::deque<uint32_t> expected;
  uint32_t next = 0;
  const auto push = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++next) {
      queue.push(payloadNumbered(next, kPayload), [](std::span<const uint8_t>) { FAIL() << "nothing is dropped"; });
      expected.push_back(next);
    }
  };
  const auto popChecked = [&](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const auto front = queue.front();
      const auto wanted = payloadNumbered(expected.front(), kPayload);
      ASSERT_EQ(front.size(), kPayload);
      ASSERT_TRUE(std::equal(front.begin(), front.end(), wanted.begin())) << expected.front();
      expected.pop_front();
      queue.pop();
    }
  };
  push(3);
  EXPECT_EQ(queue.bytesHeld(), 64u << 10);
  push(57);        // 60 entries fill most of 64 KiB
  popChecked(50);  // room at the front: the next entries wrap
  push(40);
  EXPECT_EQ(queue.bytesHeld(), 64u << 10);
  push(200);  // no room even wrapped: the buffer doubles until all fit
  EXPECT_EQ(queue.bytesHeld(), 256u << 10);
  EXPECT_EQ(queue.size(), 250u);
  popChecked(250);
  EXPECT_EQ(queue.bytesHeld(), 0u);
  // An entry larger than the first buffer starts a buffer large enough for it.
  const std::vector<uint8_t> large(200000, 9);
  queue.push(large, [](std::span<const uint8_t>) { FAIL(); });
  EXPECT_EQ(queue.bytesHeld(), 256u << 10);
  EXPECT_EQ(queue.front().size(), large.size());
}

TEST(PollDataQueue, APayloadThatCouldNeverFitIsDroppedAtOnce) {
  PollDataQueue queue(1024);
  const std::vector<uint8_t> small(10, 1);
  queue.push(small, [](std::span<const uint8_t>) { FAIL(); });
  std::vector<std::size_t> dropped;
  const std::vector<uint8_t> huge(1021, 2);
  queue.push(huge, [&](std::span<const uint8_t> gone) { dropped.push_back(gone.size()); });
  EXPECT_EQ(dropped, std::vector<std::size_t>{1021});
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front().size(), 10u);
}

TEST(PollDataQueue, ANewLimitHoldsOnceTheQueueIsEmpty) {
  PollDataQueue queue(1024);
  const std::vector<uint8_t> payload(100, 3);
  queue.push(payload, [](std::span<const uint8_t>) {});
  queue.setLimit(256);
  EXPECT_EQ(queue.limit(), 1024u);
  queue.pop();
  EXPECT_EQ(queue.limit(), 256u);
  std::size_t dropped = 0;
  for (int i = 0; i < 5; ++i) {
    queue.push(payload, [&](std::span<const uint8_t>) { ++dropped; });
  }
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(dropped, 3u);
  queue.clear();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.bytesHeld(), 0u);
}

}  // namespace
}  // namespace quvane::binmsg
