#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "quvane/test/log_capture.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/split_record.hpp"
#include "quvane/test/occurrences.hpp"
#include "scalar_event_builders.hpp"
#include "scalar_test_support.hpp"

namespace quvane {
namespace {

using namespace test;

const std::string kTreePath = "/zi/tree/changes";
const std::string kTextPath = "/dev1/system/fwlog";
const std::string kReplyPath = "/dev1/demods/0/enable";

CoreAsyncReply reply(uint64_t t, uint32_t tag) {
  CoreAsyncReply r;
  r.timestamp = t;
  r.command = 1;
  r.tag = tag;
  return r;
}

// --- tree changes ---

TEST(QvDataTreeChange, UntimedEventAppendsEntriesAndCountsOneTick) {
  auto node = freshNode<CoreTreeChange>(false);
  node->setLastTimestamp(7);
  node->appendData(
      treeChangeEvent(kTreePath, {{0, 1, "/dev1/a"}, {0, 2, "/dev1/b"}, {0, 3, "/dev1/c"}}, false));
  const auto& entries = node->lastChunk().samples;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].timestamp, 0u);
  EXPECT_EQ(entries[2].action, 3u);
  EXPECT_EQ(entries[2].name, "/dev1/c");
  EXPECT_EQ(node->lastTimestamp(), 8u);
  EXPECT_EQ(node->lastSample().name, "/dev1/c");
}

TEST(QvDataTreeChange, UntimedEventWithoutRecordsStillCountsOneTick) {
  auto node = freshNode<CoreTreeChange>(false);
  node->appendData(treeChangeEvent(kTreePath, {{0, 1, "/dev1/a"}}, false));
  node->appendData(treeChangeEvent(kTreePath, {}, false));
  EXPECT_EQ(node->lastTimestamp(), 2u);
  EXPECT_EQ(node->lastSample().name, "/dev1/a");
  EXPECT_EQ(node->lastChunk().samples.size(), 1u);
}

TEST(QvDataTreeChange, UntimedEventWithoutChunkThrowsEvenWithoutRecords) {
  qvData<CoreTreeChange> node(false);
  EXPECT_EQ(messageOf([&] { node.appendData(treeChangeEvent(kTreePath, {}, false)); }),
            "Accessing last data chunk on empty data.");
}

TEST(QvDataTreeChange, TimedEventWithoutRecordsOnlyNamesTheNode) {
  qvData<CoreTreeChange> node(true);
  node.appendData(treeChangeEvent("/ZI/Tree/Changes", {}, true));
  EXPECT_EQ(node.name(), kTreePath);
}

TEST(QvDataTreeChange, TimedEntriesAreAppendedUnsortedWithOneWarning) {
  auto node = freshNode<CoreTreeChange>();
  node->setLastTimestamp(250);
  LogCapture log;
  node->appendData(treeChangeEvent(kTreePath, {{300, 1, "/a"}, {100, 1, "/b"}, {200, 1, "/c"}}, true));
  EXPECT_EQ(node->lastChunk().samples.size(), 3u);
  EXPECT_EQ(node->lastTimestamp(), 200u);
  EXPECT_EQ(node->lastSample().timestamp, 200u);
  EXPECT_EQ(
      occurrences(log.text(), "Illegal timestamp 0x00000000000000c8 < 0x00000000000000fa (last) detected."),
      1u);
}

TEST(QvDataTreeChange, NeverFillsHolesNorReportsLoss) {
  auto node = freshNode<CoreTreeChange>();
  ContinuousTime record;
  record.detect_loss = record.fill_holes = record.throw_on_loss = record.data_loss = true;
  record.min_delta = 10;
  node->setLastContinuousTime(record);
  node->setEquisampled(true);
  node->appendData(treeChangeEvent(kTreePath, {{10, 1, "/a"}, {50, 1, "/b"}}, true));
  EXPECT_EQ(node->lastChunk().samples.size(), 2u);
}

TEST(QvDataTreeChange, NameFillsItsFieldAndTheTrailingBytesAreIgnored) {
  const std::string name31(31, 'n');
  auto event = treeChangeEvent(kTreePath, {{5, 9, name31}}, true);
  event.put<uint32_t>(44, 0xFFFFFFFF);
  auto node = freshNode<CoreTreeChange>();
  node->appendData(event);
  EXPECT_EQ(node->lastSample().name, name31);
  EXPECT_EQ(node->lastSample().action, 9u);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataTreeChange, NameWithoutTerminatorRejectsTheEvent) {
  auto event = treeChangeEvent(kTreePath, {{5, 1, "/ok"}, {6, 1, std::string(32, 'x')}}, true);
  auto node = freshNode<CoreTreeChange>();
  EXPECT_THROW(node->appendData(event), QVException);
  EXPECT_TRUE(node->allChunksEmpty());
}

TEST(QvDataTreeChange, CellsCopyTheLatestEntryInEitherMode) {
  auto source = sourceWith<CoreTreeChange>({{0, 1, "/a"}, {20, 2, "/b"}, {40, 3, "/c"}, {60, 4, "/d"}});
  const std::vector<std::string> expected{"/a", "/a", "/b", "/b", "/c", "/c"};
  for (int mode : {kNearest, kLinear}) {
    GridRow<CoreTreeChange> row;
    row.run(*source, 5, 10, 6, mode, false);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(row.cells()[i].name, expected[i]);
      EXPECT_EQ(row.cells()[i].timestamp, 20 * (i / 2));
    }
  }
}

// --- plain texts ---

TEST(QvDataPlainString, EmptyRecordAppendsAnEmptyText) {
  auto node = freshNode<std::string>(false);
  node->appendData(byteArrayEvent(kTextPath, "first"));
  node->appendData(byteArrayEvent(kTextPath, ""));
  EXPECT_EQ(node->lastChunk().samples, (std::vector<std::string>{"first", ""}));
  EXPECT_EQ(node->lastSample(), "");
}

TEST(QvDataPlainString, ZeroBytesAreKept) {
  auto node = freshNode<std::string>(false);
  const std::string bytes("a\0b\0", 4);
  node->appendData(byteArrayEvent(kTextPath, bytes));
  EXPECT_EQ(node->lastSample(), bytes);
  EXPECT_EQ(node->lastSample().size(), 4u);
}

TEST(QvDataPlainString, OneTextPerEventWhateverTheCount) {
  auto node = freshNode<std::string>(false);
  node->appendData(byteArrayEvent(kTextPath, "3.5", 3));
  EXPECT_EQ(node->lastChunk().samples.size(), 1u);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataPlainString, EventWithoutValuesAppendsNothing) {
  auto node = freshNode<std::string>(false);
  node->appendData(byteArrayEvent(kTextPath, "ignored", 0));
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_EQ(node->name(), kTextPath);
}

TEST(QvDataPlainString, TimedRecordsSetTheChunkTime) {
  auto node = freshNode<std::string>(true);
  node->appendData(byteArrayEvent(kTextPath, "untimed"));
  EXPECT_EQ(node->lastTimestamp(), 0u);
  node->appendData(timedByteArrayEvent(kTextPath, 100, "at 100"));
  EXPECT_EQ(node->lastTimestamp(), 100u);
  LogCapture log;
  node->appendData(timedByteArrayEvent(kTextPath, 50, "at 50"));
  EXPECT_EQ(node->lastTimestamp(), 50u);
  EXPECT_EQ(occurrences(log.text(), "Illegal timestamp"), 1u);
  EXPECT_EQ(node->lastChunk().samples.back(), "at 50");
}

TEST(QvDataPlainString, LengthBeyondTheDataAreaIsRefused) {
  auto node = freshNode<std::string>(true);
  auto event = timedByteArrayEvent(kTextPath, 1, "abc");
  event.put<uint32_t>(8, QV_EVENT_DATA_SIZE - 11);
  EXPECT_THROW(node->appendData(event), QVException);
  auto untimed = byteArrayEvent(kTextPath, "abc");
  untimed.put<uint32_t>(0, 0xFFFFFFFF);
  EXPECT_THROW(node->appendData(untimed), QVException);
  EXPECT_TRUE(node->allChunksEmpty());
}

TEST(QvDataPlainString, LongestRecordThatFitsIsTaken) {
  auto node = freshNode<std::string>(true);
  auto event = timedByteArrayEvent(kTextPath, 1, "");
  event.put<uint32_t>(8, QV_EVENT_DATA_SIZE - 12);
  node->appendData(event);
  EXPECT_EQ(node->lastSample().size(), QV_EVENT_DATA_SIZE - 12);
}

struct SplitCase {
  size_t segments;
  size_t containers;
};

class PlainStringSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PlainStringSplit, HandsOutCopiesOfTheFirstChunk) {
  auto node = freshNode<std::string>(true);
  node->setTimeBase(1e-6);
  node->appendData(byteArrayEvent(kTextPath, "one"));
  node->appendData(byteArrayEvent(kTextPath, "two"));
  node->growBy(1);
  node->appendData(byteArrayEvent(kTextPath, "three"));
  std::vector<std::shared_ptr<QvNode>> out;
  node->split(out, std::vector<SplitRecord>(GetParam().segments), kTextPath);
  ASSERT_EQ(out.size(), GetParam().containers);
  for (const auto& piece : out) {
    auto* text = dynamic_cast<qvData<std::string>*>(piece.get());
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->chunks(), 1u);
    EXPECT_EQ(text->lastChunk().samples, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(text->timeBase(), kDefaultTimeBase);
    EXPECT_EQ(text->lastSample(), "three");
    EXPECT_TRUE(text->timestamped());
  }
}

INSTANTIATE_TEST_SUITE_P(Segments, PlainStringSplit,
                         ::testing::Values(SplitCase{0, 0}, SplitCase{1, 1}, SplitCase{2, 1},
                                           SplitCase{5, 3}));

TEST(QvDataPlainString, TimeWindowOperationsStartNoChunk) {
  auto source = freshNode<std::string>(true);
  source->appendData(byteArrayEvent(kTextPath, "text"));
  auto node = freshNode<std::string>(true);
  EXPECT_FALSE(node->makeDataChunk(source.get(), 0, 100, 0, true));
  EXPECT_FALSE(node->appendToDataChunk(source.get(), 0, 100, 0, true));
  ResampleGrid grid;
  grid.cellCounts = {4, 5};
  EXPECT_FALSE(node->makeDataChunkResampled(source.get(), grid, 0, 10, 0, 3, kNearest, 0, true, 0, 1, 0));
  EXPECT_EQ(grid.cellCounts, (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(node->chunks(), 1u);
}

TEST(QvDataPlainString, StampingSetsOnlyTheChunkTime) {
  auto node = freshNode<std::string>(true);
  node->appendData(byteArrayEvent(kTextPath, "text"));
  node->stampLastSample(900);
  EXPECT_EQ(node->lastTimestamp(), 900u);
  EXPECT_EQ(node->lastChunkHeader()->changed_timestamp, 0u);
  qvData<std::string> none(true);
  EXPECT_THROW(none.stampLastSample(1), QVAPIException);
}

TEST(QvDataPlainString, EquisampledTextsAreNeverLossChecked) {
  auto node = freshNode<std::string>(true);
  node->setEquisampled(true);
  node->setDetectLoss(true);
  node->setThrowOnLoss(true);
  for (uint64_t t : {10, 20, 1000}) {
    node->appendData(timedByteArrayEvent(kTextPath, t, "x"));
  }
  EXPECT_EQ(node->lastChunk().samples.size(), 3u);
}

TEST(QvDataPlainString, OneValueConstructorHoldsTheText) {
  qvData<std::string> node(false, std::string("value"));
  ASSERT_EQ(node.chunks(), 1u);
  EXPECT_EQ(node.lastChunk().samples, (std::vector<std::string>{"value"}));
  EXPECT_EQ(node.lastSample(), "");
}

// --- string samples ---

TEST(QvDataString, UntimedRecordIsStampedZeroAndLeavesTheChunkTime) {
  auto node = freshNode<CoreString>();
  node->appendData(timedByteArrayEvent(kTextPath, 100, "timed"));
  EXPECT_EQ(node->lastTimestamp(), 100u);
  node->appendData(byteArrayEvent(kTextPath, "untimed"));
  EXPECT_EQ(node->lastTimestamp(), 100u);
  EXPECT_EQ(node->lastSample().timestamp, 0u);
  EXPECT_EQ(node->lastSample().value, "untimed");
}

TEST(QvDataString, EarlierTimedRecordIsAppendedAfterAWarning) {
  auto node = freshNode<CoreString>();
  node->appendData(timedByteArrayEvent(kTextPath, 100, "a"));
  LogCapture log;
  node->appendData(timedByteArrayEvent(kTextPath, 50, "b"));
  EXPECT_EQ(
      occurrences(log.text(), "Illegal timestamp 0x0000000000000032 < 0x0000000000000064 (last) detected."),
      1u);
  ASSERT_EQ(node->lastChunk().samples.size(), 2u);
  EXPECT_EQ(node->lastChunk().samples[1].timestamp, 50u);
  EXPECT_EQ(node->lastTimestamp(), 50u);
}

TEST(QvDataString, TextsAreKeptByteForByteAndOnePerEvent) {
  auto node = freshNode<CoreString>();
  node->appendData(timedByteArrayEvent(kTextPath, 1, "", 3));
  node->appendData(timedByteArrayEvent(kTextPath, 2, std::string("\0z", 2)));
  ASSERT_EQ(node->lastChunk().samples.size(), 2u);
  EXPECT_EQ(node->lastChunk().samples[0].value, "");
  EXPECT_EQ(node->lastChunk().samples[1].value, std::string("\0z", 2));
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataString, CellTakesThePreviousTextWhicheverIsNearer) {
  auto source = sourceWith<CoreString>({{10, "A"}, {30, "B"}, {50, "C"}});
  for (int mode : {kNearest, kLinear}) {
    GridRow<CoreString> row;
    row.run(*source, 25, 10, 2, mode, false);
    EXPECT_EQ(row.cells()[0].timestamp, 10u);
    EXPECT_EQ(row.cells()[0].value, "A");
    EXPECT_EQ(row.cells()[1].timestamp, 30u);
    EXPECT_EQ(row.cells()[1].value, "B");
    EXPECT_EQ(row.state.cellCounts, (std::vector<uint32_t>{1, 1}));
  }
}

TEST(QvDataString, FastPathCellKeepsTheSourceTimestamp) {
  auto source = sourceWith<CoreString>({{20, "A"}, {30, "B"}}, 10);
  GridRow<CoreString> row;
  LogCapture log;
  row.run(*source, 20, 10, 2, kNearest, false);
  EXPECT_NE(log.text().find("Ultra fast grid assignment possible"), std::string::npos);
  EXPECT_EQ(row.cells()[1].timestamp, 30u);
  EXPECT_EQ(row.cells()[1].value, "B");
}

TEST(QvDataString, EmptySourceLeavesDefaultCells) {
  auto source = freshNode<CoreString>();
  GridRow<CoreString> row;
  row.run(*source, 0, 10, 3, kNearest, false);
  ASSERT_EQ(row.cells().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(row.cells()[i].timestamp, 0u);
    EXPECT_EQ(row.cells()[i].value, "");
    EXPECT_EQ(row.state.cellCounts[i], 0u);
  }
}

TEST(QvDataString, WindowCellHoldsTheFirstTextOfTheWindow) {
  auto source =
      sourceWith<CoreString>({{935, "a"}, {955, "b"}, {975, "c"}, {995, "d"}, {1015, "e"}, {1100, "f"}});
  GridRow<CoreString> row;
  row.run(*source, 1000, 100, 1, kNearest, false);
  EXPECT_EQ(row.cells()[0].timestamp, 995u);
  EXPECT_EQ(row.cells()[0].value, "d");
  EXPECT_EQ(row.state.cellCounts[0], 1u);
}

TEST(QvDataString, AveragedPassesKeepTheFirstText) {
  GridRow<CoreString> row;
  row.run(*sourceWith<CoreString>({{100, "first"}, {200, "x"}}), 150, 100, 1, kNearest, true);
  row.run(*sourceWith<CoreString>({{110, "second"}, {200, "y"}}), 150, 100, 1, kNearest, true);
  EXPECT_EQ(row.cells()[0].value, "first");
  EXPECT_EQ(row.cells()[0].timestamp, 100u);
  EXPECT_EQ(row.state.cellCounts[0], 2u);
  EXPECT_EQ(row.state.maxCellCount, 2u);
}

TEST(QvDataString, StampingChangesTheLastSampleTheHeaderAndTheChunkTime) {
  auto node = freshNode<CoreString>();
  node->stampLastSample(5);
  EXPECT_EQ(node->lastTimestamp(), 5u);
  EXPECT_EQ(node->lastChunkHeader()->changed_timestamp, 5u);
  node->appendData(timedByteArrayEvent(kTextPath, 100, "a"));
  node->stampLastSample(700);
  EXPECT_EQ(node->lastChunk().samples[0].timestamp, 700u);
  EXPECT_EQ(node->lastChunkHeader()->changed_timestamp, 700u);
  EXPECT_EQ(node->lastTimestamp(), 700u);
}

// --- asynchronous replies ---

TEST(QvDataAsyncReply, EmptyEventOnlyNamesTheNode) {
  auto node = freshNode<CoreAsyncReply>();
  node->appendData(replyEvent("/DEV1/Demods/0/Enable", {}));
  EXPECT_EQ(node->name(), kReplyPath);
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_EQ(node->lastTimestamp(), 0u);
}

TEST(QvDataAsyncReply, RepliesAreAppendedInOrder) {
  auto node = freshNode<CoreAsyncReply>();
  node->appendData(replyEvent(kReplyPath, {{10, 1, 4, 0, 100}, {20, 2, 5, 0, 101}, {30, 3, 6, 0xFFFF, 102}}));
  const auto& replies = node->lastChunk().samples;
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1].tag, 101u);
  EXPECT_EQ(node->lastTimestamp(), 30u);
  const CoreAsyncReply& last = node->lastSample();
  EXPECT_EQ(last.timestamp, 30u);
  EXPECT_EQ(last.sampletimestamp, 3u);
  EXPECT_EQ(last.command, 6u);
  EXPECT_EQ(last.resultcode, 65535u);
  EXPECT_EQ(last.tag, 102u);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataAsyncReply, OlderReplyIsKeptAfterAWarning) {
  auto node = freshNode<CoreAsyncReply>();
  node->setLastTimestamp(500);
  LogCapture log;
  node->appendData(replyEvent(kReplyPath, {{400, 0, 1, 0, 1}}));
  EXPECT_EQ(node->lastTimestamp(), 400u);
  EXPECT_EQ(occurrences(log.text(), "Illegal timestamp"), 1u);
}

TEST(QvDataAsyncReply, RepliesWithoutChunkThrowBeforeAppending) {
  qvData<CoreAsyncReply> node(true);
  EXPECT_EQ(messageOf([&] {
              node.appendData(replyEvent(kReplyPath, {{1, 0, 1, 0, 1}}));
            }),
            "Accessing last data chunk on empty data.");
}

TEST(QvDataAsyncReply, CellTakesThePreviousReply) {
  auto source = sourceWith<CoreAsyncReply>({reply(1000, 7), reply(2000, 8)});
  GridRow<CoreAsyncReply> row;
  row.run(*source, 1500, 1000, 1, kLinear, false);
  EXPECT_EQ(row.cells()[0].timestamp, 1000u);
  EXPECT_EQ(row.cells()[0].tag, 7u);
}

}  // namespace
}  // namespace quvane
