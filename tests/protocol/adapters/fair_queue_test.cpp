// The fair queue on this thread's KJ loop: the order in which paths are served, the byte limits,
// dropping old values, waits that time out, and what happens to values that are lost.
#include "quvane/adapters/fair_queue.hpp"

#include <gtest/gtest.h>

#include <capnp/message.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/test/capnp_test_messages.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/test/log_capture.hpp"

namespace quvane::test {
namespace {

using namespace std::chrono_literals;

class FairQueueTest : public ::testing::Test {
 protected:
  kj::WaitScope& waitScope() { return (*context_)->waitScope(); }
  kj::Timer& timer() { return (*context_)->timer(); }

  /// Pushes an integer value (through the fair queue unless a path queue is given).
  static void pushValue(AnnotatedValueSink& sink, const std::string& path, uint64_t timestamp, int64_t number = 1) {
    capnp::MallocMessageBuilder message;
    auto value = message.initRoot<quvane_capnp::AnnotatedValue>();
    annotate(value, path, timestamp).setInt64(number);
    sink.push(value.asReader());
  }

  /// A text value: one per event, so a path with several keeps values after its turn.
  static void pushText(AnnotatedValueSink& sink, const std::string& path, uint64_t timestamp) {
    capnp::MallocMessageBuilder message;
    auto value = message.initRoot<quvane_capnp::AnnotatedValue>();
    annotate(value, path, timestamp).setString("text");
    sink.push(value.asReader());
  }

  static std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  /// A value of packed sample records of `type`, as the data server streams them.
  static void pushRecords(AnnotatedValueSink& sink, const std::string& path, uint32_t type,
                          const std::vector<uint8_t>& bytes) {
    capnp::MallocMessageBuilder message;
    auto value = message.initRoot<quvane_capnp::AnnotatedValue>();
    auto vector = annotate(value, path, 1).initVectorData();
    vector.setValueType(static_cast<uint16_t>(type));
    vector.setData(kj::arrayPtr(bytes.data(), bytes.size()));
    sink.push(value.asReader());
  }

  /// Bytes the fair queue counts for one integer value of `path`.
  static uint64_t sizeOfValue(const std::string& path) {
    capnp::MallocMessageBuilder message;
    auto value = message.initRoot<quvane_capnp::AnnotatedValue>();
    annotate(value, path, 0).setInt64(1);
    return value.asReader().totalSize().wordCount * 8;
  }

  /// One populate with the given time-out; the served path ("" when none) and the record count.
  std::pair<std::string, uint32_t> poll(FairQueue& queue, std::chrono::milliseconds timeout = 0ms) {
    std::memset(event->path, 'x', sizeof event->path);
    event->valueType = 99;
    event->count = 99;
    queue.populate(*event, timeout).wait(waitScope()).unwrap();
    return {event->path, event->count};
  }

  /// The timestamps of the records of the last event.
  std::vector<uint64_t> timestamps() const {
    std::vector<uint64_t> out;
    for (uint32_t i = 0; i < event->count; ++i) {
      QVIntegerData record;
      std::memcpy(&record, event->data + i * sizeof record, sizeof record);
      out.push_back(record.timestamp);
    }
    return out;
  }

  DestructorCatcher<kj::Own<kj_asio::ThreadLocalExecutionContext>> context_{
      kj_asio::ThreadLocalExecutionContext::getOrCreate()};
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
};

struct ServiceCase {
  const char* name;
  std::vector<std::string> ready;     // paths pushed before, each with one value
  std::string servedLast;             // served (and emptied) before the polls; "" for none
  std::vector<std::string> later;     // pushed after that
  std::vector<std::string> expected;  // the paths of the next polls, upper case
};

TEST_F(FairQueueTest, ReadyPathsAreServedInTurnAfterTheOneServedLast) {
  const std::vector<ServiceCase> cases = {
      {"in turn from after the last", {"/a", "/b", "/c"}, "/b", {"/a", "/b", "/c"}, {"/C", "/A", "/B", "/C", "/A"}},
      {"a new path between", {"/a", "/b", "/c"}, "/b", {"/ba"}, {"/BA", "/C", "/A", "/B", "/BA"}},
      {"a single path every time", {"/only"}, "", {"/only", "/only"}, {"/ONLY", "/ONLY", "/ONLY"}},
      {"prefix before the longer text", {"/ab", "/a", "/b"}, "", {}, {"/A", "/AB", "/B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FairQueue queue(timer(), 1 << 20);
    uint64_t timestamp = 1;
    for (const auto& path : c.ready) {
      pushText(queue, path, timestamp++);
    }
    if (!c.servedLast.empty()) {
      while (poll(queue).first != upper(c.servedLast)) {
      }
    }
    for (const auto& path : c.later) {
      pushText(queue, path, timestamp++);
    }
    for (int round = 0; round < 3; ++round) {
      for (const auto& path : c.ready) pushText(queue, path, timestamp++);
      for (const auto& path : c.later) pushText(queue, path, timestamp++);
    }
    std::vector<std::string> served;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      served.push_back(poll(queue).first);
    }
    EXPECT_EQ(served, c.expected);
  }
}

TEST_F(FairQueueTest, OnePollTakesTheOldestValuesOfOnePath) {
  FairQueue queue(timer(), 1 << 20);
  for (uint64_t t = 10; t < 15; ++t) {
    pushValue(queue, "/dev1/demods/0/sample", t);
  }
  pushValue(queue, "/dev1/demods/0", 20);  // a queue of its own in the node that exists
  EXPECT_EQ(poll(queue), std::make_pair(std::string("/DEV1/DEMODS/0"), 1u));
  EXPECT_EQ(poll(queue), std::make_pair(std::string("/DEV1/DEMODS/0/SAMPLE"), 5u));
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{10, 11, 12, 13, 14}));
  EXPECT_EQ(event->valueType, uint32_t{QV_VALUE_TYPE_INTEGER_DATA_TS});
  EXPECT_EQ(queue.heldBytes(), 0u);
}

TEST_F(FairQueueTest, EmptyPollTimesOutWithAClearedEvent) {
  FairQueue queue(timer(), 1 << 20);
  EXPECT_EQ(poll(queue, 0ms), std::make_pair(std::string(), 0u));
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(poll(queue, 20ms), std::make_pair(std::string(), 0u));
  // A path whose values were all dropped is passed over while waiting.
  pushValue(queue, "/p", 5);
  queue.pathIndex().emplacePath("/p").value()->dropOlderThan(6);
  EXPECT_EQ(poll(queue, 0ms), std::make_pair(std::string(), 0u));
}

TEST_F(FairQueueTest, WaitingConsumersAreServedInTheOrderTheyCame) {
  FairQueue queue(timer(), 1 << 20);
  auto second = std::make_unique<QVEvent>();
  auto firstWait = queue.populate(*event, 10000ms);
  auto secondWait = queue.populate(*second, 10000ms);
  pushValue(queue, "/z", 1);
  pushValue(queue, "/a", 2);
  firstWait.wait(waitScope()).unwrap();
  secondWait.wait(waitScope()).unwrap();
  EXPECT_STREQ(event->path, "/Z");
  EXPECT_STREQ(second->path, "/A");
}

TEST_F(FairQueueTest, PathHandedToAWaitThatTimedOutIsServedLater) {
  FairQueue queue(timer(), 1 << 20);
  {
    auto abandoned = queue.populate(*event, 10000ms);
    pushValue(queue, "/handed", 1);
  }  // dropped after the path was handed to it, before it was consumed
  EXPECT_EQ(poll(queue), std::make_pair(std::string("/HANDED"), 1u));
}

TEST_F(FairQueueTest, ByteLimitDropsOldestFirstAndCountsTheLoss) {
  const std::string path = "/dev1/demods/0/sample";
  const uint64_t size = sizeOfValue(path);
  struct LimitCase {
    uint64_t limit;
    int pushes;
    std::size_t kept;
    uint64_t firstKept;
  };
  const std::vector<LimitCase> cases = {
      {2 * size + size / 2, 3, 2, 2},  // the third push takes the first out
      {3 * size, 3, 3, 1},             // exactly the limit stays
      {size - 1, 2, 0, 0},             // a value alone above the limit goes too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    LogCapture log;
    FairQueue queue(timer(), c.limit);
    for (int i = 1; i <= c.pushes; ++i) {
      pushValue(queue, path, static_cast<uint64_t>(i));
    }
    const auto& kept = queue.pathIndex().emplacePath(path).value()->values();
    ASSERT_EQ(kept.size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(kept.front().reader().getMetadata().getTimestamp(), c.firstKept);
    }
    EXPECT_LE(queue.heldBytes(), c.limit);
    const uint64_t dropped = static_cast<uint64_t>(c.pushes) - c.kept;
    EXPECT_EQ(queue.lostValueCount(), dropped);
    if (dropped > 0) {
      EXPECT_EQ(queue.takeLostValues(), (std::map<std::string, uint64_t>{{path, dropped}}));
      EXPECT_TRUE(log.contains("[warning] Dropped 1 streamed value(s) of '" + path + "'")) << log.text();
    }
    EXPECT_TRUE(queue.takeLostValues().empty());
    if (c.kept == 0) {
      EXPECT_EQ(poll(queue, 0ms).second, 0u);  // the ready entry is passed over
    }
  }
}

TEST_F(FairQueueTest, TotalLimitDropsTheOldestValueOfAllPaths) {
  const uint64_t size = sizeOfValue("/a");
  FairQueue queue(timer(), 10 * size, 3 * size);
  pushValue(queue, "/a", 1);
  pushValue(queue, "/b", 2);
  pushValue(queue, "/a", 3);
  pushValue(queue, "/b", 4);  // four values: the oldest of all, /a at 1, goes
  EXPECT_EQ(queue.heldBytes(), 3 * size);
  EXPECT_EQ(queue.takeLostValues(), (std::map<std::string, uint64_t>{{"/a", 1}}));
  EXPECT_EQ(poll(queue).first, "/A");
  EXPECT_EQ(timestamps(), std::vector<uint64_t>{3});
  pushValue(queue, "/c", 5);
  pushValue(queue, "/c", 6);  // now /b at 2 is the oldest
  EXPECT_EQ(queue.takeLostValues(), (std::map<std::string, uint64_t>{{"/b", 1}}));
  EXPECT_EQ(poll(queue).first, "/B");
  EXPECT_EQ(timestamps(), std::vector<uint64_t>{4});
}

TEST_F(FairQueueTest, DropOlderThanKeepsTheBoundAndRefusesOlderValues) {
  FairQueue queue(timer(), 1 << 20);
  for (uint64_t t : {900, 1000, 1100}) {
    pushValue(queue, "/p", t);
  }
  FairQueue::PathQueue& path = *queue.pathIndex().emplacePath("/p").value();
  path.dropOlderThan(1000);
  pushValue(queue, "/p", 999);
  pushValue(queue, "/p", 1000);
  path.dropOlderThan(500);
  EXPECT_EQ(path.minTimestamp(), 500u);
  pushValue(queue, "/p", 600);  // out of order, but no longer too old
  EXPECT_EQ(poll(queue).first, "/P");
  EXPECT_EQ(timestamps(), (std::vector<uint64_t>{1000, 1100, 1000, 600}));
  EXPECT_EQ(queue.lostValueCount(), 0u);  // refused and pruned values are no loss
}

TEST_F(FairQueueTest, ValueWithoutMetadataIsQueuedAtTheRoot) {
  FairQueue queue(timer(), 1 << 20);
  capnp::MallocMessageBuilder message;
  message.initRoot<quvane_capnp::AnnotatedValue>().initValue().setDouble(2.5);
  queue.push(message.getRoot<quvane_capnp::AnnotatedValue>().asReader());
  ASSERT_TRUE(queue.pathIndex().value().has_value());
  EXPECT_EQ(poll(queue), std::make_pair(std::string(), 1u));
  EXPECT_EQ(event->valueType, uint32_t{QV_VALUE_TYPE_DOUBLE_DATA_TS});
}

TEST_F(FairQueueTest, AnUnconvertibleValueIsLostAndThePollGoesOnWithTheNext) {
  for (const bool alone : {false, true}) {
    SCOPED_TRACE(alone ? "nothing after it" : "a value after it");
    FairQueue queue(timer(), 1 << 20);
    {
      capnp::MallocMessageBuilder message;
      auto value = message.initRoot<quvane_capnp::AnnotatedValue>();
      auto vector = annotate(value, "/v", 1).initVectorData();
      vector.setElementType(9);  // no such element type
      queue.push(value.asReader());
    }
    if (!alone) pushValue(queue, "/v", 2);
    if (alone) {
      queue.populate(*event, 0ms).wait(waitScope()).unwrap();
      EXPECT_EQ(event->count, 0u);
    } else {
      EXPECT_EQ(poll(queue), std::make_pair(std::string("/V"), 1u));
      EXPECT_EQ(timestamps(), std::vector<uint64_t>{2});
    }
    EXPECT_EQ(queue.takeLostValues(), (std::map<std::string, uint64_t>{{"/v", 1}}));
  }
}

TEST_F(FairQueueTest, DemodRecordsThatOneEventTakesStayInTheirValue) {
  const std::string path = "/dev1/demods/0/sample";
  constexpr uint32_t kPerEvent = QV_EVENT_DATA_SIZE / sizeof(QVDemodSample);
  struct KeepCase {
    const char* name;
    uint32_t type;
    std::size_t recordSize;
    std::size_t bytes;
    std::vector<uint32_t> counts;  // of the events the value gives, in turn
    bool kept;                     // whether the first event's records stay in the value
  };
  const std::vector<KeepCase> cases = {
      {"a few records", QV_VALUE_TYPE_DEMOD_SAMPLE, 64, 3 * 64, {3}, true},
      {"one event's worth", QV_VALUE_TYPE_DEMOD_SAMPLE, 64, kPerEvent * 64, {kPerEvent}, true},
      // Too many for one event: copied in parts, the rest in the next event, as always.
      {"more than one event", QV_VALUE_TYPE_DEMOD_SAMPLE, 64, (kPerEvent + 1) * 64, {kPerEvent, 1}, false},
      {"records of another type", QV_VALUE_TYPE_IMPEDANCE_SAMPLE, 80, 3 * 80, {3}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FairQueue queue(timer(), 64 << 20);
    std::vector<uint8_t> bytes(c.bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    pushRecords(queue, path, c.type, bytes);
    std::size_t offset = 0;
    for (std::size_t e = 0; e < c.counts.size(); ++e) {
      const auto records = queue.populateKeepingSamples(*event, 0ms).wait(waitScope()).unwrap();
      EXPECT_EQ(std::string(event->path), upper(path));
      EXPECT_EQ(event->valueType, c.type);
      ASSERT_EQ(event->count, c.counts[e]);
      const std::size_t length = c.recordSize * event->count;
      const bool kept = e == 0 && c.kept;
      ASSERT_EQ(records.size(), kept ? length : 0u);
      const uint8_t* got = kept ? records.data() : event->data;
      EXPECT_EQ(std::memcmp(got, bytes.data() + offset, length), 0);
      offset += length;
      if (kept) {
        // The value left the queue: what is pushed and dropped now does not touch the records.
        EXPECT_EQ(queue.heldBytes(), 0u);
        FairQueue::PathQueue& pathQueue = *queue.pathIndex().emplacePath(path).value();
        for (int i = 0; i < 3; ++i) pushRecords(pathQueue, path, c.type, std::vector<uint8_t>(c.bytes, 0xee));
        EXPECT_EQ(std::memcmp(records.data(), bytes.data(), length), 0);
      }
    }
  }
}

}  // namespace
}  // namespace quvane::test
