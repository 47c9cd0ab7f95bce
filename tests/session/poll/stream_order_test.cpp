#include "quvane/poll/stream_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quvane/nodes/event_readers.hpp"

namespace quvane {
namespace {

class StreamOrderTest : public ::testing::Test {
 protected:
  /// Fills the event with samples of these timestamps; with `keep`, their records stay apart in
  /// `kept`, as a connection leaves them.
  template <typename Record = QVDemodSample>
  std::span<const uint8_t> fill(uint32_t type, const std::vector<uint64_t>& timestamps, bool keep = false,
                                const std::string& path = "/DEV2345/DEMODS/0/SAMPLE") {
    event->valueType = type;
    event->count = static_cast<uint32_t>(timestamps.size());
    setEventPath(*event, path);
    records.assign(timestamps.size() * sizeof(Record), 0);
    for (std::size_t k = 0; k < timestamps.size(); ++k) {
      std::memcpy(records.data() + k * sizeof(Record), &timestamps[k], sizeof(uint64_t));
    }
    if (keep) return records;
    std::memcpy(event->data, records.data(), records.size());
    return {};
  }

  template <typename Record = QVDemodSample>
  std::vector<uint64_t> timestamps() const {
    std::vector<uint64_t> found;
    for (uint32_t k = 0; k < event->count; ++k) found.push_back(readEventRecord<Record>(*event, k).timestamp);
    return found;
  }

  std::size_t screen(uint32_t type, const std::vector<uint64_t>& sent) {
    std::span<const uint8_t> kept = fill(type, sent);
    return order.screen(*event, kept);
  }

  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
  std::vector<uint8_t> records;
  StreamOrder order;
};

TEST_F(StreamOrderTest, RecordsThatStepBackAreDroppedAndTheStreamGoesOnFromTheEventsEnd) {
  struct Step {
    std::vector<uint64_t> sent;
    std::vector<uint64_t> handedOut;
  };
  // A batch sent twice, samples repeated inside one event, a batch from before, and a clock that
  // started again: the event after each goes on as usual.
  const Step steps[] = {
      {{10, 20, 30}, {10, 20, 30}}, {{10, 20, 30}, {}},         {{40, 50}, {40, 50}},
      {{50, 50, 60, 55, 70}, {60, 70}}, {{20, 30}, {}},         {{80}, {80}},
      {{1, 2}, {}},                 {{3, 4}, {3, 4}},
  };
  for (const Step& step : steps) {
    const std::size_t dropped = screen(QV_VALUE_TYPE_DEMOD_SAMPLE, step.sent);
    EXPECT_EQ(timestamps(), step.handedOut) << step.sent.front();
    EXPECT_EQ(dropped, step.sent.size() - step.handedOut.size());
  }
}

TEST_F(StreamOrderTest, ASettingMayComeAgainUnchangedButNotFromBefore) {
  EXPECT_EQ(screen(QV_VALUE_TYPE_DOUBLE_DATA_TS, {100}), 0u);
  EXPECT_EQ(screen(QV_VALUE_TYPE_DOUBLE_DATA_TS, {100}), 0u);
  EXPECT_EQ(screen(QV_VALUE_TYPE_DOUBLE_DATA_TS, {99}), 1u);
  // Untimed values and other paths are not compared.
  EXPECT_EQ(screen(QV_VALUE_TYPE_DOUBLE, {1}), 0u);
  std::span<const uint8_t> kept = fill(QV_VALUE_TYPE_DOUBLE_DATA_TS, {5}, false, "/DEV2345/OSCS/0/FREQ");
  EXPECT_EQ(order.screen(*event, kept), 0u);
}

TEST_F(StreamOrderTest, RecordsKeptInTheConnectionStayThereUnlessSomeMustGo) {
  std::span<const uint8_t> kept = fill(QV_VALUE_TYPE_DEMOD_SAMPLE, {10, 20}, true);
  EXPECT_EQ(order.screen(*event, kept), 0u);
  EXPECT_EQ(kept.size(), 2 * sizeof(QVDemodSample));
  kept = fill(QV_VALUE_TYPE_DEMOD_SAMPLE, {20, 30}, true);
  EXPECT_EQ(order.screen(*event, kept), 1u);
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(timestamps(), std::vector<uint64_t>({30}));
}

TEST_F(StreamOrderTest, AnUnsubscribedPathStartsAfresh) {
  screen(QV_VALUE_TYPE_DEMOD_SAMPLE, {10, 20});
  order.forget({"/dev2345/demods/0/sample"});
  EXPECT_EQ(screen(QV_VALUE_TYPE_DEMOD_SAMPLE, {5}), 0u);
  order.clear();
  EXPECT_EQ(screen(QV_VALUE_TYPE_DEMOD_SAMPLE, {1}), 0u);
}

}  // namespace
}  // namespace quvane
