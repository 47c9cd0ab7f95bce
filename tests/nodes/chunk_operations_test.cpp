#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quvane/test/container_test_support.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane {
namespace {

using test::doubleNode;
using test::nodeWithChunks;
using test::timestampsOf;
using Timestamps = std::vector<uint64_t>;
using Node = qvData<CoreDouble>;

using test::messageOf;

// A container of another sample type, for the type checks.
struct OtherSample {
  uint64_t timestamp = 0;
};

}  // namespace

template <>
struct SampleTraits<OtherSample> {
  static uint64_t timestamp(const OtherSample& s) { return s.timestamp; }
  static void setTimestamp(OtherSample& s, uint64_t t) { s.timestamp = t; }
  static OtherSample defaultSample() { return {}; }
  static void decodeEvent(const QVEvent&, std::vector<OtherSample>&) {}
  static OtherSample interpolate(const OtherSample& p, const OtherSample&, uint64_t, int) { return p; }
  static void addToMean(OtherSample&, const OtherSample&, uint64_t) {}
  static OtherSample meanSample(const OtherSample& m, uint64_t) { return m; }
  static void storeCell(OtherSample& cell, const OtherSample& v, uint32_t, bool) { cell = v; }
};

namespace {

std::vector<Timestamps> chunkTimestamps(const Node& node) {
  std::vector<Timestamps> out;
  for (const auto& chunk : node.chunkList()) {
    out.push_back(timestampsOf(chunk->samples));
  }
  return out;
}

Node& asDouble(const std::shared_ptr<QvNode>& node) { return dynamic_cast<Node&>(*node); }

TEST(ShiftBuffer, OldestChunkComesBackLastAndShrunk) {
  auto node = nodeWithChunks({{1}, {2}, {}});
  auto& newest = node->lastChunk();
  for (uint64_t t = 100; t < 130; ++t) {
    newest.samples.emplace_back(t, 0.0);
  }
  newest.continuousTime.fill_holes = true;
  newest.continuousTime.last_timestamp = 129;
  newest.continuousTime.min_delta = 1;
  auto oldest = node->chunkList().front();
  oldest->samples.reserve(100);
  oldest->continuousTime.data_loss = true;
  const auto oldHeader = oldest->header;

  node->shiftBuffer();
  ASSERT_EQ(node->chunks(), 3u);
  EXPECT_EQ(node->chunkList().back(), oldest);
  EXPECT_TRUE(oldest->samples.empty());
  EXPECT_EQ(oldest->samples.capacity(), 30u);
  EXPECT_NE(oldest->header, oldHeader);
  EXPECT_TRUE(oldest->continuousTime.fill_holes);
  EXPECT_EQ(oldest->continuousTime.last_timestamp, 129u);
  EXPECT_EQ(oldest->continuousTime.min_delta, 0u);
  EXPECT_FALSE(oldest->continuousTime.data_loss);
  EXPECT_EQ(chunkTimestamps(*node).front(), Timestamps{2});
}

TEST(ShiftBuffer, KeepsTheBufferWhenNotTooLarge) {
  auto node = nodeWithChunks({{1}, {}});
  for (uint64_t t = 0; t < 30; ++t) {
    node->lastChunk().samples.emplace_back(t, 0.0);
  }
  auto oldest = node->chunkList().front();
  oldest->samples.reserve(60);
  node->shiftBuffer();
  EXPECT_EQ(oldest->samples.capacity(), 60u);
}

TEST(ShiftBuffer, RefusesASingleChunkWithoutLosingIt) {
  auto node = nodeWithChunks({{1, 2}});
  EXPECT_EQ(messageOf([&] { node->shiftBuffer(); }), "Accessing last data chunk on empty data.");
  ASSERT_EQ(node->chunks(), 1u);
  EXPECT_EQ(chunkTimestamps(*node), (std::vector<Timestamps>{{1, 2}}));
}

TEST(ClearLastBuffer, KeepsTheNewestValue) {
  auto node = nodeWithChunks({{100, 200}});
  auto& chunk = node->lastChunk();
  chunk.continuousTime.detect_loss = true;
  chunk.continuousTime.throw_on_loss = true;
  chunk.continuousTime.min_delta = 100;
  chunk.continuousTime.data_loss = true;
  chunk.continuousTime.trigger = 5;
  chunk.continuousTime.last_timestamp = 200;
  const auto header = chunk.header;
  node->clearLastBuffer();
  EXPECT_TRUE(chunk.samples.empty());
  EXPECT_EQ(node->lastSample().timestamp, 200u);
  EXPECT_EQ(node->lastValue(), 200.0);
  EXPECT_NE(chunk.header, header);
  EXPECT_TRUE(chunk.continuousTime.detect_loss);
  EXPECT_TRUE(chunk.continuousTime.throw_on_loss);
  EXPECT_EQ(chunk.continuousTime.last_timestamp, 200u);
  EXPECT_EQ(chunk.continuousTime.min_delta, 0u);
  EXPECT_FALSE(chunk.continuousTime.data_loss);
  EXPECT_EQ(chunk.continuousTime.trigger, 0u);

  node->clearLastBuffer();  // nothing held: the last sample stays
  EXPECT_EQ(node->lastSample().timestamp, 200u);
}

TEST(ClearLastBuffer, ShrinksToTwiceWhatItHeld) {
  auto node = nodeWithChunks({{}});
  auto& samples = node->lastChunk().samples;
  samples.reserve(200);
  for (uint64_t t = 0; t < 11; ++t) {
    samples.emplace_back(t, 0.0);
  }
  node->clearLastBuffer();
  EXPECT_EQ(samples.capacity(), 22u);
}

TEST(Transfer, MovesWhatThereIsThenComplains) {
  auto source = nodeWithChunks({{1}, {2}});
  source->setLastSample(CoreDouble(2, 22.0));
  const auto first = source->chunkList().front();
  std::shared_ptr<QvNode> target = doubleNode();
  EXPECT_EQ(messageOf([&] { source->transfer(target, 3); }), "Not enough chunks available to transfer.");
  EXPECT_EQ(source->chunks(), 0u);
  auto& t = asDouble(target);
  ASSERT_EQ(t.chunks(), 3u);
  EXPECT_EQ(*std::next(t.chunkList().begin()), first);  // moved by pointer
  EXPECT_EQ(t.lastSample().value, 22.0);
}

TEST(Transfer, MovesExactlyN) {
  auto source = nodeWithChunks({{1}, {2}, {3}});
  std::shared_ptr<QvNode> target = std::make_shared<Node>(true);
  source->transfer(target, 2);
  EXPECT_EQ(chunkTimestamps(*source), (std::vector<Timestamps>{{3}}));
  EXPECT_EQ(chunkTimestamps(asDouble(target)), (std::vector<Timestamps>{{1}, {2}}));
}

TEST(Transfer, RefusesAnotherType) {
  auto source = nodeWithChunks({{1}});
  std::shared_ptr<QvNode> other = std::make_shared<qvData<OtherSample>>(true);
  std::shared_ptr<QvNode> missing;
  std::shared_ptr<QvNode> none = std::make_shared<QvNodeNone>();
  for (auto* target : {&other, &missing, &none}) {
    EXPECT_EQ(messageOf([&] { source->transfer(*target, 1); }), "Nodes of different types cannot be transferred.");
    EXPECT_EQ(messageOf([&] { source->transferRecycle(*target, 1); }),
              "Nodes of different types cannot be transferred.");
    EXPECT_EQ(messageOf([&] { source->transferAndClear(*target, 1); }),
              "Nodes of different types cannot be transferred.");
  }
  EXPECT_EQ(source->chunks(), 1u);
}

TEST(TransferRecycle, AlwaysAddsNEmptyChunks) {
  auto source = nodeWithChunks({{1, 2}, {3}});
  source->chunkList().front()->samples.reserve(50);
  auto* firstBuffer = source->chunkList().front().get();
  auto target = nodeWithChunks({{9}});
  target->lastChunk().continuousTime.fill_holes = true;
  target->lastChunk().continuousTime.last_timestamp = 9;
  std::shared_ptr<QvNode> targetNode = target;
  source->transferRecycle(targetNode, 3);
  EXPECT_EQ(source->chunks(), 0u);
  ASSERT_EQ(target->chunks(), 4u);
  EXPECT_EQ(chunkTimestamps(*target), (std::vector<Timestamps>{{9}, {}, {}, {}}));
  EXPECT_EQ(std::next(target->chunkList().begin())->get(), firstBuffer);
  EXPECT_EQ(firstBuffer->samples.capacity(), 50u);
  for (auto it = std::next(target->chunkList().begin()); it != target->chunkList().end(); ++it) {
    EXPECT_TRUE((*it)->continuousTime.fill_holes);
    EXPECT_EQ((*it)->continuousTime.last_timestamp, 9u);
  }
}

TEST(TransferAndClear, ComplainsAfterMoving) {
  auto source = nodeWithChunks({{1}, {2}});
  std::shared_ptr<QvNode> target = std::make_shared<Node>(true);
  EXPECT_EQ(messageOf([&] { source->transferAndClear(target, 3); }), "Not enough chunks available to transfer.");
  EXPECT_EQ(source->chunks(), 0u);
  EXPECT_EQ(chunkTimestamps(asDouble(target)), (std::vector<Timestamps>{{}, {}}));
}

TEST(CopyTo, CopiesEveryChunk) {
  auto source = nodeWithChunks({{1}, {2}});
  source->setChunked(true);
  source->setEquisampled(true);
  std::shared_ptr<QvNode> target = nodeWithChunks({{0}});
  source->copyTo(target, 2);
  auto& t = asDouble(target);
  EXPECT_EQ(chunkTimestamps(t), (std::vector<Timestamps>{{0}, {1}, {2}}));
  EXPECT_TRUE(t.chunked());
  EXPECT_TRUE(t.equisampled());
  EXPECT_NE(t.lastChunkHeader(), source->lastChunkHeader());
  EXPECT_EQ(source->chunks(), 2u);
}

TEST(CopyTo, ChecksCountBeforeType) {
  auto source = nodeWithChunks({{1}, {2}});
  std::shared_ptr<QvNode> other = std::make_shared<qvData<OtherSample>>(true);
  EXPECT_EQ(messageOf([&] { source->copyTo(other, 3); }), "Not enough or too many chunks available to copy.");
  EXPECT_EQ(messageOf([&] { source->copySelectedTo(other, 1); }), "Not enough or too many chunks available to copy.");
  EXPECT_EQ(messageOf([&] { source->copyTo(other, 2); }), "Nodes of different types cannot be transferred.");
  std::shared_ptr<QvNode> missing;
  EXPECT_EQ(messageOf([&] { source->copySelectedTo(missing, 2); }),
            "Nodes of different types cannot be transferred.");
}

TEST(CopyTo, SelectedOnly) {
  auto source = nodeWithChunks({{1}, {2}, {3}});
  (*std::next(source->chunkList().begin()))->header->history_status = ChunkHeader::kHistorySelected;
  source->chunkList().back()->header->history_status = ChunkHeader::kHistoryNameChosen;
  std::shared_ptr<QvNode> target = std::make_shared<Node>(true);
  source->copySelectedTo(target, 3);
  EXPECT_EQ(chunkTimestamps(asDouble(target)), (std::vector<Timestamps>{{2}}));
}

TEST(CopyTo, ItselfDoublesTheChunks) {
  auto node = nodeWithChunks({{1}, {2}});
  std::shared_ptr<QvNode> self = node;
  node->copyTo(self, 2);
  EXPECT_EQ(chunkTimestamps(*node), (std::vector<Timestamps>{{1}, {2}, {1}, {2}}));
}

TEST(MoveFirstChunkData, TargetTakesOverTheFirstChunk) {
  auto source = nodeWithChunks({{1, 2}, {3}});
  auto& first = *source->chunkList().front();
  first.continuousTime.min_delta = 1;
  first.header->history_name = "source";
  first.header->history_color = 1;
  const auto sourceHeader = first.header;
  auto target = nodeWithChunks({{7}, {8, 9}});
  auto& last = target->lastChunk();
  last.header->history_status = ChunkHeader::kHistoryColorChosen | ChunkHeader::kHistoryNameChosen;
  last.header->history_color = 0xABCDEF;
  last.header->history_name = "mine";
  std::shared_ptr<QvNode> targetNode = target;
  source->moveFirstChunkData(targetNode);

  EXPECT_EQ(chunkTimestamps(*source), (std::vector<Timestamps>{{3}}));
  EXPECT_EQ(chunkTimestamps(*target), (std::vector<Timestamps>{{7}, {1, 2}}));
  EXPECT_EQ(last.continuousTime.min_delta, 1u);
  EXPECT_EQ(last.header, sourceHeader);
  EXPECT_EQ(sourceHeader->history_color, 0xABCDEFu);
  EXPECT_EQ(sourceHeader->history_name, "mine");
  EXPECT_EQ(sourceHeader->history_status, ChunkHeader::kHistoryColorChosen | ChunkHeader::kHistoryNameChosen);
}

TEST(MoveFirstChunkData, KeepsOnlyChosenProperties) {
  auto source = nodeWithChunks({{1}});
  source->lastChunkHeader()->history_name = "source";
  auto target = nodeWithChunks({{7}});
  target->lastChunkHeader()->history_status = ChunkHeader::kHistoryColorChosen;
  target->lastChunkHeader()->history_color = 5;
  target->lastChunkHeader()->history_name = "mine";
  std::shared_ptr<QvNode> targetNode = target;
  source->moveFirstChunkData(targetNode);
  EXPECT_EQ(target->lastChunkHeader()->history_name, "source");
  EXPECT_EQ(target->lastChunkHeader()->history_color, 5u);
  EXPECT_EQ(source->chunks(), 0u);
}

TEST(MoveFirstChunkData, NothingWithoutChunksOrOfAnotherType) {
  auto source = nodeWithChunks({{1}});
  std::shared_ptr<QvNode> empty = std::make_shared<Node>(true);
  std::shared_ptr<QvNode> other = std::make_shared<qvData<OtherSample>>(true);
  std::shared_ptr<QvNode> missing;
  for (auto* target : {&empty, &other, &missing}) {
    source->moveFirstChunkData(*target);
    EXPECT_EQ(source->chunks(), 1u);
  }
  std::shared_ptr<QvNode> self = source;
  source->moveFirstChunkData(self);
  EXPECT_EQ(chunkTimestamps(*source), (std::vector<Timestamps>{{1}}));
}

TEST(RemoveChunks, EmptyAndUnfinished) {
  auto node = nodeWithChunks({{}, {1}, {}, {2}});
  node->removeEmptyChunks();
  EXPECT_EQ(chunkTimestamps(*node), (std::vector<Timestamps>{{1}, {2}}));
  node->chunkList().front()->header->setFlag(ChunkHeader::kFinished, false);
  node->lastChunkHeader()->setFlag(ChunkHeader::kFinished, true);
  node->removeUnfinishedChunks();
  EXPECT_EQ(node->chunks(), 2u);
  node->lastChunkHeader()->setFlag(ChunkHeader::kFinished, false);
  node->removeUnfinishedChunks();
  EXPECT_EQ(chunkTimestamps(*node), (std::vector<Timestamps>{{1}}));
  Node empty(true);
  EXPECT_NO_THROW(empty.removeUnfinishedChunks());
}

TEST(RemoveChunks, ByCreatedTimestamp) {
  auto node = nodeWithChunks({{1}, {2}, {3}});
  uint64_t created = 10;
  for (auto& chunk : node->chunkList()) {
    chunk->header->created_timestamp = created;
    created += 10;
  }
  EXPECT_FALSE(node->removeChunk(10));
  EXPECT_FALSE(node->removeChunk(99));
  EXPECT_TRUE(node->removeChunk(30));
  EXPECT_EQ(chunkTimestamps(*node), (std::vector<Timestamps>{{2}}));
}

std::shared_ptr<Node> windowSource() { return nodeWithChunks({{100, 200, 300, 400, 500}}); }

TEST(MakeDataChunk, Window) {
  auto source = windowSource();
  auto node = std::make_shared<Node>(true);
  EXPECT_TRUE(node->makeDataChunk(source.get(), 200, 400, 77, false));
  ASSERT_EQ(node->chunks(), 1u);
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (Timestamps{200, 300}));
  EXPECT_EQ(node->lastChunk().continuousTime.trigger, 77u);
  EXPECT_TRUE(node->makeDataChunk(source.get(), 200, 400, 0, true));
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (Timestamps{100, 200, 300, 400}));
}

struct WindowCase {
  uint64_t start;
  uint64_t end;
  bool inclusive;
  Timestamps expected;
};

class MakeDataChunkEdges : public ::testing::TestWithParam<WindowCase> {};

TEST_P(MakeDataChunkEdges, WidensOnlyWhereSamplesExist) {
  auto source = windowSource();
  Node node(true);
  node.makeDataChunk(source.get(), GetParam().start, GetParam().end, 0, GetParam().inclusive);
  EXPECT_EQ(timestampsOf(node.lastChunk().samples), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Window, MakeDataChunkEdges,
    ::testing::Values(WindowCase{50, 150, true, {100, 200}}, WindowCase{450, 900, true, {400, 500}},
                      WindowCase{600, 900, true, {}}, WindowCase{0, 50, true, {}},
                      WindowCase{0, 1000, false, {100, 200, 300, 400, 500}}, WindowCase{250, 250, false, {}},
                      WindowCase{250, 260, true, {200, 300}}));

TEST(MakeDataChunk, EverySourceChunk) {
  auto source = nodeWithChunks({{100, 200}, {300, 400}});
  Node node(true);
  node.makeDataChunk(source.get(), 150, 350, 0, false);
  EXPECT_EQ(timestampsOf(node.lastChunk().samples), (Timestamps{200, 300}));
}

TEST(MakeDataChunk, RefusesAnotherType) {
  auto node = std::make_shared<Node>(true);
  qvData<OtherSample> other(true);
  QvNodeNone none;
  for (const QvNode* source : std::vector<const QvNode*>{&other, &none, nullptr}) {
    EXPECT_EQ(messageOf([&] { node->makeDataChunk(source, 0, 1, 0, false); }),
              "Nodes of different types cannot be transferred.");
    EXPECT_EQ(messageOf([&] { node->appendToDataChunk(source, 0, 1, 0, false); }),
              "Nodes of different types cannot be transferred.");
  }
  EXPECT_EQ(node->chunks(), 0u);
}

TEST(AppendToDataChunk, ContinuesOrStartsAChunk) {
  auto source = windowSource();
  Node node(true);
  node.makeDataChunk(source.get(), 200, 400, 0, false);
  EXPECT_FALSE(node.appendToDataChunk(source.get(), 250, 600, 0, false));
  ASSERT_EQ(node.chunks(), 1u);
  EXPECT_EQ(timestampsOf(node.lastChunk().samples), (Timestamps{200, 300, 400, 500}));

  Node other(true);
  other.makeDataChunk(source.get(), 200, 400, 0, false);
  EXPECT_TRUE(other.appendToDataChunk(source.get(), 350, 600, 9, false));
  ASSERT_EQ(other.chunks(), 2u);
  EXPECT_EQ(timestampsOf(other.lastChunk().samples), (Timestamps{400, 500}));
  EXPECT_EQ(other.lastChunk().continuousTime.trigger, 9u);
}

TEST(AppendToDataChunk, InclusiveWidensOnlyTheEnd) {
  auto source = windowSource();
  Node node(true);
  node.makeDataChunk(source.get(), 100, 300, 0, false);  // 100, 200
  EXPECT_FALSE(node.appendToDataChunk(source.get(), 150, 350, 0, true));
  EXPECT_EQ(timestampsOf(node.lastChunk().samples), (Timestamps{100, 200, 300, 400}));
}

TEST(AppendToDataChunk, ItselfIsSafe) {
  auto node = nodeWithChunks({{100, 200, 300}});
  EXPECT_FALSE(node->appendToDataChunk(node.get(), 100, 1000, 0, true));
  EXPECT_EQ(timestampsOf(node->lastChunk().samples), (Timestamps{100, 200, 300}));
  EXPECT_TRUE(node->makeDataChunk(node.get(), 100, 1000, 0, false));
  EXPECT_EQ(chunkTimestamps(*node), (std::vector<Timestamps>{{100, 200, 300}, {100, 200, 300}}));
}

SplitRecord boundary(uint64_t timestamp, bool opens, const std::string& key = "dev1") {
  SplitRecord record;
  record.timestamps = {{"dev2", 1}, {key, timestamp}};
  record.opensSegment = opens;
  return record;
}

TEST(Split, CutsAtBoundaries) {
  auto node = nodeWithChunks({{100, 200, 300, 400, 500, 600, 700, 800, 900}, {1000}});
  node->setTimeBase(1e-6);
  node->setChunked(true);
  node->setLastSample(CoreDouble(1000, 5.0));
  node->chunkList().front()->continuousTime.min_delta = 100;
  std::vector<std::shared_ptr<QvNode>> out;
  node->split(out, {boundary(250, true), boundary(550, false), boundary(750, true)}, "dev1");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(chunkTimestamps(asDouble(out[0])), (std::vector<Timestamps>{{300, 400, 500}}));
  EXPECT_EQ(chunkTimestamps(asDouble(out[1])), (std::vector<Timestamps>{{800, 900}}));
  for (const auto& piece : out) {
    auto& p = asDouble(piece);
    EXPECT_DOUBLE_EQ(p.timeBase(), 1e-6);
    EXPECT_FALSE(p.chunked());
    EXPECT_TRUE(p.timestamped());
    EXPECT_TRUE(p.name().empty());
    EXPECT_EQ(p.lastSample().value, 5.0);
    EXPECT_EQ(p.lastChunk().continuousTime.min_delta, 100u);
    EXPECT_NE(p.lastChunkHeader(), node->chunkList().front()->header);
  }
  EXPECT_EQ(node->chunks(), 2u);  // the source is unchanged
}

TEST(Split, ClosingAtTheFirstSampleHandsOutAnEmptyChunk) {
  auto node = nodeWithChunks({{100, 200, 300}});
  std::vector<std::shared_ptr<QvNode>> out;
  node->split(out, {boundary(50, false), boundary(250, false), boundary(280, false)}, "dev1");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(chunkTimestamps(asDouble(out[0])), (std::vector<Timestamps>{{}}));
  EXPECT_EQ(chunkTimestamps(asDouble(out[1])), (std::vector<Timestamps>{{100, 200}}));
  // A second close without an open starts at the same place.
  EXPECT_EQ(chunkTimestamps(asDouble(out[2])), (std::vector<Timestamps>{{100, 200}}));
}

TEST(Split, KeyLookup) {
  auto node = nodeWithChunks({{100, 200, 300}});
  std::vector<std::shared_ptr<QvNode>> out;
  // Unknown key: the first entry's timestamp (1 here) is used.
  node->split(out, {boundary(250, true, "dev9")}, "dev1");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(chunkTimestamps(asDouble(out[0])), (std::vector<Timestamps>{{100, 200, 300}}));
  out.clear();
  SplitRecord empty;
  empty.opensSegment = true;
  node->split(out, {boundary(250, true), empty}, "dev1");
  EXPECT_EQ(chunkTimestamps(asDouble(out[0])), (std::vector<Timestamps>{{300}}));
}

TEST(Split, UntimedChunks) {
  auto node = nodeWithChunks({{0, 0, 0}});
  auto untimed = std::make_shared<Node>(false, *node->chunkList().front());
  std::vector<std::shared_ptr<QvNode>> out;
  SplitRecord keep;
  keep.keepsUntimedData = true;
  untimed->split(out, {SplitRecord{}, keep}, "dev1");
  EXPECT_TRUE(out.empty());
  untimed->split(out, {keep, SplitRecord{}}, "dev1");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(asDouble(out[0]).lastChunk().samples.size(), 3u);
  EXPECT_FALSE(asDouble(out[0]).timestamped());
}

TEST(Split, NeedsAChunkAndRecords) {
  std::vector<std::shared_ptr<QvNode>> out;
  Node empty(true);
  EXPECT_EQ(messageOf([&] { empty.split(out, {SplitRecord{}}, "dev1"); }), "No chunk available to split.");
  auto node = nodeWithChunks({{1}});
  EXPECT_EQ(messageOf([&] { node->split(out, {}, "dev1"); }), "No chunk available to split.");
}

TEST(FindTimestampForPath, ExactKeyElseFirstElseZero) {
  SplitRecord record;
  EXPECT_EQ(findTimestampForPath(record, "dev1"), 0u);
  record.timestamps = {{"dev2", 5}, {"dev1", 7}};
  EXPECT_EQ(findTimestampForPath(record, "dev1"), 7u);
  EXPECT_EQ(findTimestampForPath(record, "DEV1"), 5u);
}

}  // namespace
}  // namespace quvane
