// Shot assembly and the segment check: blocks joined into shots, lost blocks and segments, wrong
// sequence numbers, invalid flags, and the texts they log; the bound of the history's entries.

#include "quvane/module_scope/scope_intake.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/module_scope/scope_processor.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "scope_test_support.hpp"

namespace quvane::test {
namespace {

std::vector<double> ramp(size_t n, double first = 0) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = first + static_cast<double>(i);
  return v;
}

int count(const LogCapture& log, const std::string& text) {
  int n = 0;
  const std::string all = log.text();
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

BlockShape blockOf(uint32_t number, bool last, uint64_t total = 256) {
  BlockShape shape;
  shape.block = number;
  shape.last = last;
  shape.totalsamples = total;
  return shape;
}

TEST(ScopeBlockAssembler, JoinsBlocksIntoOneShot) {
  ScopeChain chain(0);
  EXPECT_FALSE(chain.add(makeBlock(blockOf(0, false), ramp(100))));
  EXPECT_EQ(chain.intake->makeScopeProcessor().processor().progress(), 100.0 / 256.0);
  EXPECT_FALSE(chain.add(makeBlock(blockOf(1, false), ramp(100, 100))));
  EXPECT_TRUE(chain.add(makeBlock(blockOf(2, true), ramp(56, 200))));
  ASSERT_EQ(chain.history->chunks(), 1u);
  const CoreScopeWave& shot = chain.result();
  EXPECT_EQ(shot.samplecount, 256u);
  std::vector<float> expected;
  for (double v : ramp(256)) expected.push_back(static_cast<float>(v));
  EXPECT_EQ(std::vector<float>(shot.floatSamples.begin(), shot.floatSamples.end()), expected);
  EXPECT_TRUE(chain.history->lastChunkHeader()->isFinished());
  EXPECT_EQ(chain.intake->makeScopeProcessor().processor().progress(), 1.0);
  EXPECT_EQ(chain.intake->makeScopeProcessor().processor().records(), 1u);
}

TEST(ScopeBlockAssembler, LostBlocksSequencesAndSizesAreCaught) {
  LogCapture log;
  ScopeChain chain(0);
  // Block 1 lost: the shot is marked invalid and does not add up.
  EXPECT_FALSE(chain.add(makeBlock(blockOf(0, false), ramp(100))));
  EXPECT_TRUE(chain.add(makeBlock(blockOf(2, true), ramp(156))));
  EXPECT_NE(chain.result().flags & 0x4, 0);
  EXPECT_TRUE(log.hasLine("warning", "Inconsistent segment assembly detected, ignoring segment."));
  // A continuation without its start is ignored.
  const size_t before = chain.history->chunks();
  EXPECT_FALSE(chain.add(makeBlock(blockOf(1, true), ramp(10))));
  EXPECT_EQ(chain.history->chunks(), before);
  // A continuation of another sequence drops the shot.
  BlockShape other = blockOf(1, true);
  other.sequence = 7;
  EXPECT_FALSE(chain.add(makeBlock(blockOf(0, false), ramp(100))));
  EXPECT_FALSE(chain.add(makeBlock(other, ramp(156))));
  EXPECT_TRUE(log.hasLine("warning",
                          "Detected non-matching sequence in continuation scope block. Lost data? Skip until next "
                          "segment."));
  // More samples than the shot holds: nothing copied, the shot marked invalid.
  EXPECT_FALSE(chain.add(makeBlock(blockOf(0, false, 150), ramp(100))));
  EXPECT_TRUE(chain.add(makeBlock(blockOf(1, true, 150), ramp(100))));
  EXPECT_TRUE(log.hasLine("error",
                          "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot."));
  EXPECT_NE(chain.result().flags & 0x4, 0);
}

TEST(ScopeBlockAssembler, DeinterleavesEverySampleType) {
  for (uint8_t type : {kScopeFormatInt16, kScopeFormatInt32, kScopeFormatFloat}) {
    SCOPED_TRACE(int(type));
    ScopeChain chain(0);
    BlockShape shape;
    shape.sampleformat = type | kScopeInterleaved;
    shape.enable = {1, 1, 0, 0};
    shape.totalsamples = 4;
    shape.last = false;
    ASSERT_FALSE(chain.add(makeBlock(shape, {1, 101, 2, 102})));  // a0 b0 a1 b1
    shape.block = 1;
    shape.last = true;
    ASSERT_TRUE(chain.add(makeBlock(shape, {3, 103, 4, 104})));
    const CoreScopeWave& t = chain.result();
    EXPECT_EQ(t.sampleformat, type) << "the assembled shot has channel blocks";
    std::vector<double> values;
    for (auto v : t.int16Samples) values.push_back(v);
    for (auto v : t.int32Samples) values.push_back(v);
    for (auto v : t.floatSamples) values.push_back(v);
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 101, 102, 103, 104}));
  }
}

TEST(ScopeBlockAssembler, ContinuationThatDoesNotFitItsShotIsRefused) {
  ScopeChain chain(0);
  BlockShape shape = blockOf(0, false, 8);
  ASSERT_FALSE(chain.add(makeBlock(shape, ramp(4))));
  // The continuation claims two channels where the shot was sized for one.
  BlockShape wider = blockOf(1, true, 8);
  wider.enable = {1, 1, 0, 0};
  EXPECT_TRUE(chain.add(makeBlock(wider, ramp(8))));
  EXPECT_NE(chain.result().flags & 0x4, 0);
  EXPECT_EQ(chain.result().floatSamples.size(), 8u);
}

TEST(InPlaceScopeProcessor, SegmentsOfARecord) {
  LogCapture log;
  ScopeChain chain(1);
  chain.settings.averagerWeight = 1;
  const auto segment = [&](uint32_t s, uint32_t segments = 3, uint8_t flags = 0) {
    BlockShape shape;
    shape.segment = s;
    shape.segments = segments;
    shape.flags = flags;
    shape.sequence = s;
    return chain.add(makeBlock(shape, ramp(4, 10.0 * s)));
  };
  auto& processor = chain.intake->makeScopeProcessor().processor();
  const double progress[] = {1.0 / 3, 2.0 / 3, 1.0};
  for (uint32_t s = 0; s < 3; ++s) {
    segment(s);
    EXPECT_DOUBLE_EQ(processor.progress(), progress[s]);
    EXPECT_EQ(chain.history->lastChunkHeader()->isFinished(), s == 2);
  }
  EXPECT_EQ(chain.history->chunks(), 1u);
  EXPECT_EQ(chain.result().totalsamples, 12u);
  EXPECT_EQ(chain.channel(0), (std::vector<float>{0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));

  // Segment 1 lost: reported once, segment 2 still written, bit 0 set.
  segment(0);
  segment(2);
  EXPECT_TRUE(log.hasLine("warning", "Segments lost: received segment 2, expected 1"));
  EXPECT_NE(chain.result().flags & 0x1, 0);
  EXPECT_EQ(chain.channel(0)[8], 20.0f);
  EXPECT_EQ(chain.history->chunks(), 2u);

  // Out of range: warned every time, later segments dropped until segment 0.
  const std::string range =
      "Scope segment number higher than configured segments - skipping until next record. Using API level larger "
      "than 4 may resolve this issue.";
  segment(0);
  segment(3);
  segment(1);
  segment(4);
  EXPECT_EQ(count(log, range), 2);
  EXPECT_EQ(chain.channel(0)[4], 0.0f) << "segment 1 after the out-of-range one is dropped";

  // Invalid flags: not processed, reported at most once per 5 s, the flags reach "error".
  chain.settings.errorChanged = false;
  segment(0, 3, 0x2);
  segment(0, 3, 0x2);
  EXPECT_EQ(count(log, "Invalid scope segment - skipping"), 1);
  EXPECT_EQ(chain.settings.error, 2);
  EXPECT_TRUE(chain.settings.errorChanged);
}

TEST(InPlaceScopeProcessor, LastReplaceAndHistoryLength) {
  ScopeChain replace(1);
  replace.settings.lastreplace = true;
  BlockShape shape;
  ASSERT_TRUE(replace.add(makeBlock(shape, ramp(4))));
  const std::string name = replace.history->lastChunkHeader()->history_name;
  shape.start += 100000;
  ASSERT_TRUE(replace.add(makeBlock(shape, ramp(4))));
  EXPECT_EQ(replace.history->chunks(), 1u);
  EXPECT_EQ(replace.history->lastChunkHeader()->history_name, name);
  EXPECT_TRUE(replace.history->lastChunkHeader()->isFinished());

  // A length of 0 or 1 keeps the newest entry only.
  for (uint64_t length : {3u, 1u, 0u}) {
    ScopeChain chain(1);
    chain.settings.historylength = length;
    for (int r = 0; r < 4; ++r) {
      BlockShape each;
      each.start += 1000 * r;
      ASSERT_TRUE(chain.add(makeBlock(each, ramp(4))));
    }
    EXPECT_EQ(chain.history->chunks(), length == 3 ? 3u : 1u) << length;
  }
}

// Past the bytes the oldest entries go, whatever the length, with room for one more as large as
// the newest; a shot that alone passes the bytes still comes, alone.
TEST(ScopeHistoryBound, TheBytesOfTheEntriesMakeRoomForOneMore) {
  const auto history = [](const std::vector<size_t>& floats) {
    detail::ScopeHistory h(true);
    for (const size_t n : floats) {
      h.growBy(1);
      h.lastChunk().samples.emplace_back();
      h.lastChunk().samples.back().floatSamples.assign(n, 0.0f);
    }
    return h;
  };
  const auto entry = [](size_t floats) { return sizeof(CoreScopeWave) + floats * sizeof(float); };
  struct Case {
    uint64_t maxBytes;
    size_t kept;
  };
  // Entries of 100, 200, 300 and 400 floats; the next is taken as 400.
  const Case cases[] = {
      {UINT64_MAX, 4},
      {entry(100) + entry(200) + entry(300) + 2 * entry(400), 4},
      {entry(100) + entry(200) + entry(300) + 2 * entry(400) - 1, 3},
      {entry(300) + 2 * entry(400), 2},
      {2 * entry(400), 1},
      {2 * entry(400) - 1, 0},
      {0, 0},
  };
  for (const Case& c : cases) {
    detail::ScopeHistory h = history({100, 200, 300, 400});
    detail::dropOldestEntries(h, 100, c.maxBytes);
    ASSERT_EQ(h.chunks(), c.kept) << c.maxBytes;
    if (c.kept > 0) {
      EXPECT_EQ(h.lastChunk().samples.back().floatSamples.size(), 400u);
    }
  }
}

TEST(InPlaceScopeProcessor, ConfigurationChangeResetsOnce) {
  ScopeChain chain(1);
  BlockShape shape;
  ASSERT_TRUE(chain.add(makeBlock(shape, ramp(4))));
  ASSERT_TRUE(chain.add(makeBlock(shape, ramp(4))));
  auto& processor = chain.intake->makeScopeProcessor().processor();
  EXPECT_EQ(processor.records(), 2u);
  shape.enable = {1, 1, 0, 0};
  ASSERT_TRUE(chain.add(makeBlock(shape, ramp(8))));
  EXPECT_EQ(processor.records(), 1u) << "the reset restarted the count";
}

TEST(GeneralEventProcessor, ModeTwoAndWrongEventsThrow) {
  ScopeChain chain(2);
  EXPECT_EQ(messageOf([&] { chain.add(makeBlock(BlockShape{}, ramp(4))); }), "Unsupported scope module mode.");
  QVEvent event{};
  event.valueType = QV_VALUE_TYPE_DOUBLE;
  event.count = 1;
  ScopeChain other(1);
  EXPECT_EQ(messageOf([&] { other.intake->processEvent(event, 1e-9); }), "Unexpected event type.");
}

TEST(GeneralEventProcessor, OldRecordsTakeApproximateTimestamps) {
  LogCapture log;
  ScopeChain chain(0, 1);
  auto event = std::make_unique<QVEvent>();
  clearEvent(*event);
  setEventPath(*event, "/dev1234/scopes/0/wave");
  event->valueType = QV_VALUE_TYPE_SCOPE_WAVE_OLD;
  event->count = 1;
  QVScopeWaveOldHeader header{};
  header.dt = 1e-6;
  header.sampleCount = 3;
  const int16_t samples[] = {1, 2, 3};
  std::memcpy(event->data, &header, sizeof(header));
  std::memcpy(event->data + sizeof(header), samples, sizeof(samples));
  chain.intake->processEvent(*event, 1e-9);
  EXPECT_TRUE(log.hasLine("warning", "Unknown approximate TS for device dev1234"));
  chain.statusTimes["dev1234"] = 1000;
  for (uint64_t expected : {1000u, 1001u, 1002u}) {
    chain.intake->processEvent(*event, 1e-9);
    EXPECT_EQ(chain.result().timestamp, expected);
    EXPECT_EQ(chain.result().triggertimestamp, expected);
  }
  EXPECT_EQ(chain.statusTimes["dev1234"], 1003);
}

}  // namespace
}  // namespace quvane::test
