#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "quvane/test/log_capture.hpp"
#include "quvane/test/mapping_flags.hpp"
#include "quvane/foundation/time.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/continuous_time.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {
namespace {

TEST(ChunkHeader, DefaultIsZero) {
  ChunkHeader h;
  EXPECT_EQ(h.system_time, 0u);
  EXPECT_EQ(h.created_timestamp, 0u);
  EXPECT_EQ(h.flags, 0u);
  EXPECT_TRUE(h.history_name.empty());
  EXPECT_EQ(h.grid_rows, 0u);
  EXPECT_EQ(h.grid_nenbw, 0.0);
}

TEST(ChunkHeader, ModuleHeader) {
  // The foundation's wall clock, checked against the system clock on its own: std::time reads a
  // coarse clock that can lag it past a second's turn.
  const uint64_t before = systemTimeSeconds();
  ChunkHeader h(1000, "chunk");
  const uint64_t after = systemTimeSeconds();
  EXPECT_EQ(h.created_timestamp, 1000u);
  EXPECT_EQ(h.changed_timestamp, 1000u);
  EXPECT_EQ(h.flags, 0x38u);
  EXPECT_TRUE(h.isValid());
  EXPECT_FALSE(h.isFinished());
  EXPECT_EQ(h.history_name, "chunk");
  EXPECT_GE(h.system_time, before);
  EXPECT_LE(h.system_time, after);
}

TEST(ChunkHeader, SetFlag) {
  ChunkHeader h;
  h.setFlag(ChunkHeader::kFinished, true);
  EXPECT_TRUE(h.isFinished());
  h.setFlag(0x9, true);
  EXPECT_EQ(h.flags, 0x9u);
  h.setFlag(0x1, false);
  EXPECT_EQ(h.flags, 0x8u);
}

struct ModuleFlagsCase {
  uint32_t initial;
  uint32_t mask;
  uint32_t value;
  uint32_t expected;
};

class SetModuleFlags : public ::testing::TestWithParam<ModuleFlagsCase> {};

TEST_P(SetModuleFlags, StoresTheField) {
  ChunkHeader h;
  h.module_flags = GetParam().initial;
  h.setModuleFlags(GetParam().mask, GetParam().value);
  EXPECT_EQ(h.module_flags, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ChunkHeader, SetModuleFlags,
                         ::testing::Values(ModuleFlagsCase{0xF0, 0, 3, 0xF0}, ModuleFlagsCase{0, 0x0C, 3, 0x0C},
                                           ModuleFlagsCase{0, 3, 6, 2}, ModuleFlagsCase{0xF0, 3, 1, 1}));

TEST(ApiChunkHeader, Layout) {
  EXPECT_EQ(sizeof(ApiChunkHeader), 184u);
  EXPECT_EQ(offsetof(ApiChunkHeader, system_time), 0u);
  EXPECT_EQ(offsetof(ApiChunkHeader, created_timestamp), 8u);
  EXPECT_EQ(offsetof(ApiChunkHeader, changed_timestamp), 16u);
  EXPECT_EQ(offsetof(ApiChunkHeader, flags), 24u);
  EXPECT_EQ(offsetof(ApiChunkHeader, module_flags), 28u);
  EXPECT_EQ(offsetof(ApiChunkHeader, history_status), 32u);
  EXPECT_EQ(offsetof(ApiChunkHeader, chunk_size_bytes), 40u);
  EXPECT_EQ(offsetof(ApiChunkHeader, sw_trigger_number), 48u);
  EXPECT_EQ(offsetof(ApiChunkHeader, history_name), 56u);
  EXPECT_EQ(offsetof(ApiChunkHeader, history_group_ndex), 88u);
  EXPECT_EQ(offsetof(ApiChunkHeader, history_color), 92u);
  EXPECT_EQ(offsetof(ApiChunkHeader, history_active_row), 96u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_rows), 100u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_columns), 104u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_mode), 108u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_operation), 112u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_direction), 116u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_repetitions), 120u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_col_delta), 128u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_col_offset), 136u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_row_delta), 144u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_row_offset), 152u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_bandwidth), 160u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_center), 168u);
  EXPECT_EQ(offsetof(ApiChunkHeader, grid_nenbw), 176u);
}

TEST(ApiChunkHeader, ConversionCopiesEveryFieldAndCutsTheName) {
  auto h = std::make_shared<ChunkHeader>(1000, std::string(40, 'a') );
  h->history_name = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40 characters
  h->module_flags = 2;
  h->history_status = 5;
  h->chunk_size_bytes = 77;
  h->sw_trigger_number = 9;
  h->history_group_ndex = 3;
  h->history_color = 0xFF00FF;
  h->history_active_row = 4;
  h->grid_rows = 11;
  h->grid_columns = 12;
  h->grid_reserved = 99;
  h->grid_mode = 2;
  h->grid_operation = 1;
  h->grid_direction = 2;
  h->grid_repetitions = 6;
  h->grid_col_delta = 0.5;
  h->grid_col_offset = 1.5;
  h->grid_row_delta = 2.5;
  h->grid_row_offset = 3.5;
  h->grid_bandwidth = 4.5;
  h->grid_center = 5.5;
  h->grid_nenbw = 6.5;

  ApiChunkHeader out;
  std::memset(&out, 0xAB, sizeof(out));
  clearApiChunkHeader(out);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
  for (size_t i = 0; i < sizeof(out); ++i) {
    ASSERT_EQ(bytes[i], 0) << i;
  }
  toApiChunkHeader(out, h);
  EXPECT_EQ(out.created_timestamp, 1000u);
  EXPECT_EQ(out.changed_timestamp, 1000u);
  EXPECT_EQ(out.system_time, h->system_time);
  EXPECT_EQ(out.flags, 0x38u);
  EXPECT_EQ(out.module_flags, 2u);
  EXPECT_EQ(out.history_status, 5u);
  EXPECT_EQ(out.chunk_size_bytes, 77u);
  EXPECT_EQ(out.sw_trigger_number, 9u);
  EXPECT_EQ(std::string(out.history_name), "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(bytes[87], 0);
  EXPECT_EQ(out.history_group_ndex, 3u);
  EXPECT_EQ(out.history_color, 0xFF00FFu);
  EXPECT_EQ(out.history_active_row, 4u);
  uint32_t rows = 0;
  uint32_t columns = 0;
  std::memcpy(&rows, bytes + 100, 4);
  std::memcpy(&columns, bytes + 104, 4);
  EXPECT_EQ(rows, 11u);
  EXPECT_EQ(columns, 12u);
  EXPECT_EQ(out.grid_mode, 2u);
  EXPECT_EQ(out.grid_operation, 1u);
  EXPECT_EQ(out.grid_direction, 2u);
  EXPECT_EQ(out.grid_repetitions, 6u);
  EXPECT_EQ(out.reserved0, 0u);
  EXPECT_EQ(out.reserved1, 0u);
  EXPECT_EQ(out.grid_col_delta, 0.5);
  EXPECT_EQ(out.grid_col_offset, 1.5);
  EXPECT_EQ(out.grid_row_delta, 2.5);
  EXPECT_EQ(out.grid_row_offset, 3.5);
  EXPECT_EQ(out.grid_bandwidth, 4.5);
  EXPECT_EQ(out.grid_center, 5.5);
  EXPECT_EQ(out.grid_nenbw, 6.5);
}

TEST(ApiChunkHeader, ShortNameIsPadded) {
  auto h = std::make_shared<ChunkHeader>();
  h->history_name = "ab";
  ApiChunkHeader out;
  clearApiChunkHeader(out);
  std::memset(out.history_name, 'x', sizeof(out.history_name));
  toApiChunkHeader(out, h);
  EXPECT_EQ(std::string(out.history_name), "ab");
  for (size_t i = 2; i < sizeof(out.history_name); ++i) {
    EXPECT_EQ(out.history_name[i], '\0');
  }
}

TEST(qvDataChunk, NewChunkIsEmptyWithHeader) {
  qvDataChunk<CoreDouble> chunk;
  EXPECT_TRUE(chunk.samples.empty());
  EXPECT_EQ(chunk.continuousTime, ContinuousTime{});
  ASSERT_NE(chunk.header, nullptr);
  EXPECT_EQ(chunk.header->created_timestamp, 0u);
}

TEST(qvDataChunk, CopyHasItsOwnHeader) {
  qvDataChunk<CoreDouble> chunk;
  chunk.samples.emplace_back(100, 1.5);
  chunk.continuousTime.min_delta = 100;
  chunk.header->history_name = "first";
  chunk.header->created_timestamp = 42;
  qvDataChunk<CoreDouble> copy(chunk);
  EXPECT_NE(copy.header, chunk.header);
  EXPECT_EQ(copy.header->history_name, "first");
  EXPECT_EQ(copy.header->created_timestamp, 42u);
  EXPECT_EQ(copy.continuousTime.min_delta, 100u);
  ASSERT_EQ(copy.samples.size(), 1u);
  copy.header->history_name = "second";
  EXPECT_EQ(chunk.header->history_name, "first");

  chunk.header.reset();
  qvDataChunk<CoreDouble> fromHeaderless(chunk);
  ASSERT_NE(fromHeaderless.header, nullptr);
  EXPECT_TRUE(fromHeaderless.header->history_name.empty());
}

struct ShrinkCase {
  size_t n;
  size_t capacity;
  size_t expected;
};

class ShrinkSampleBuffer : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkSampleBuffer, OnlyWhenMoreThanTwiceTheNeed) {
  qvDataChunk<CoreDouble> chunk;
  chunk.samples.reserve(GetParam().capacity);
  ASSERT_EQ(chunk.samples.capacity(), GetParam().capacity);
  shrinkSampleBuffer(chunk, GetParam().n);
  EXPECT_EQ(chunk.samples.capacity(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Chunk, ShrinkSampleBuffer,
                         ::testing::Values(ShrinkCase{20, 1000, 1000}, ShrinkCase{21, 43, 21},
                                           ShrinkCase{21, 42, 42}, ShrinkCase{30, 200, 30},
                                           ShrinkCase{0, 100, 100}));

TEST(ShrinkSampleBuffer, LogsAtDebug) {
  test::LogCapture log;
  qvDataChunk<CoreDouble> chunk;
  chunk.samples.reserve(43);
  shrinkSampleBuffer(chunk, 21);
  EXPECT_NE(log.text().find("Buffer shrinking from 43 to 21"), std::string::npos);
}

// A recycling owner whose periods vary asks for the large buffer again soon: kept, it costs no
// page faults when taken back.
TEST(SpareSampleBuffers, AShrunkBufferIsKeptAndTakenBackByALargerReservation) {
  struct Record {
    uint64_t value;
    double other;
  };
  const size_t large = detail::kSpareBufferMinBytes / sizeof(Record) + 1;
  qvDataChunk<Record> chunk;
  reserveSamples(chunk.samples, 4 * large);
  const Record* released = chunk.samples.data();
  shrinkSampleBuffer(chunk, large);
  EXPECT_EQ(chunk.samples.capacity(), large);
  EXPECT_NE(chunk.samples.data(), released);
  reserveSamples(chunk.samples, 2 * large);
  EXPECT_EQ(chunk.samples.data(), released);
  EXPECT_GE(chunk.samples.capacity(), 4 * large);
}

TEST(SpareSampleBuffers, AGrownBufferKeepsItsSamplesAndADroppedOneIsReused) {
  // Large enough to be kept when dropped; a type of its own, so no other test's buffers meet it.
  struct Record {
    uint64_t value;
    double other;
  };
  const size_t large = detail::kSpareBufferMinBytes / sizeof(Record) + 1;
  const Record* kept = nullptr;
  {
    qvDataChunk<Record> dropped;
    reserveSamples(dropped.samples, 2 * large);
    kept = dropped.samples.data();
  }
  // Growing past the threshold takes the kept buffer and moves the samples there, in order.
  std::vector<Record> samples;
  for (uint64_t i = 0; i < 100; ++i) samples.push_back({i, -static_cast<double>(i)});
  reserveSamples(samples, large);
  EXPECT_EQ(samples.data(), kept);
  EXPECT_GE(samples.capacity(), 2 * large);
  ASSERT_EQ(samples.size(), 100u);
  for (uint64_t i = 0; i < 100; ++i) {
    EXPECT_EQ(samples[i].value, i);
    EXPECT_EQ(samples[i].other, -static_cast<double>(i));
  }
  // A request larger than every kept buffer gets a new one.
  std::vector<Record> larger;
  reserveSamples(larger, 4 * large);
  EXPECT_GE(larger.capacity(), 4 * large);
  EXPECT_NE(larger.data(), kept);
}

// What becomes of a buffer that a reservation outgrows depends on what it holds. A filled one is a
// poll growing: kept beside its data, it would double what the poll holds. A nearly empty one was
// taken for a path's first samples before its poll's room was known: it goes on to the next path
// rather than back to the system, which would hand out fresh pages for it on the next poll.
TEST(SpareSampleBuffers, AnOutgrownBufferIsKeptOnlyWhenNearlyEmpty) {
  struct Record {
    uint64_t value;
  };
  // Buffers this large are offered to the pool when dropped.
  const size_t unit = detail::kSpareBufferMinBytes / sizeof(Record);
  for (const size_t held : {unit, size_t{1}}) {
    SCOPED_TRACE(held);
    std::vector<Record> samples;
    reserveSamples(samples, unit);
    const Record* first = samples.data();
    for (uint64_t i = 0; i < held; ++i) samples.push_back({i});
    reserveSamples(samples, 4 * unit);
    ASSERT_EQ(samples.size(), held);
    EXPECT_EQ(samples.back().value, held - 1);
    const std::unique_ptr<std::vector<Record>> kept(
        static_cast<std::vector<Record>*>(detail::takeSpareBuffer(typeid(std::vector<Record>), 1)));
    if (held == unit) {
      EXPECT_EQ(kept, nullptr);
    } else {
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->data(), first);
    }
  }
}

// A long poll fills fresh memory; in ordinary pages each 4 KiB costs a fault of its own.
TEST(SpareSampleBuffers, AFreshLargeBufferAsksForHugePages) {
  if (!test::hugePagesAvailable()) GTEST_SKIP() << "this kernel has no transparent huge pages";
  struct Record {
    uint64_t value[8];
  };
  std::vector<Record> samples;
  reserveSamples(samples, (64u << 20) / sizeof(Record));
  samples.push_back({});
  // The middle of the buffer: its first page may be a mapping of its own.
  EXPECT_NE(test::mappingFlags(samples.data() + samples.capacity() / 2).find(" hg "), std::string::npos);
}

TEST(SpareSampleBuffers, TheSmallestKeptBufferThatHoldsTheMinimumIsTaken) {
  struct Record {
    uint64_t value;
  };
  const size_t unit = detail::kSpareBufferMinBytes / sizeof(Record);
  const Record *small = nullptr, *medium = nullptr, *large = nullptr;
  {
    // Made side by side, so that none of them is made from another's kept buffer.
    qvDataChunk<Record> dropped[3];
    reserveSamples(dropped[0].samples, 2 * unit);
    reserveSamples(dropped[1].samples, 8 * unit);
    reserveSamples(dropped[2].samples, 4 * unit);
    small = dropped[0].samples.data();
    large = dropped[1].samples.data();
    medium = dropped[2].samples.data();
  }
  // Asked for 5 units but content with 3: the medium one, though smaller than asked.
  std::vector<Record> samples;
  reserveSamples(samples, 5 * unit, 3 * unit);
  EXPECT_EQ(samples.data(), medium);
  std::vector<Record> another;
  reserveSamples(another, 2 * unit);
  EXPECT_EQ(another.data(), small);
  std::vector<Record> last;
  reserveSamples(last, unit);
  EXPECT_EQ(last.data(), large);
}

// A long poll's buffer that doubled as it filled copied all its samples into fresh memory each
// time: one such copy of a gigabyte held up a poll for seconds.
TEST(SpareSampleBuffers, ABufferPastTheReserveAheadSizeMovesOnceAndThenStaysInPlace) {
  struct Record {
    uint64_t value[8];
  };
  const std::vector<Record> block((4u << 20) / sizeof(Record));
  std::vector<Record> samples;
  const Record* placed = nullptr;
  int movesPastTheSize = 0;
  while (samples.size() * sizeof(Record) < 3 * detail::kReserveAheadFromBytes) {
    const Record* before = samples.data();
    reserveForAppend(samples, block.size());
    const uint64_t first = samples.size();
    samples.insert(samples.end(), block.begin(), block.end());
    samples[first].value[0] = first;
    if (samples.data() != before && samples.capacity() * sizeof(Record) >= detail::kReserveAheadFromBytes) {
      ++movesPastTheSize;
      placed = samples.data();
    }
  }
  EXPECT_EQ(movesPastTheSize, 1);
  EXPECT_EQ(samples.data(), placed);
  EXPECT_GE(samples.capacity() * sizeof(Record), detail::reserveAheadBytes() / sizeof(Record) * sizeof(Record));
  for (uint64_t at = 0; at < samples.size(); at += block.size()) ASSERT_EQ(samples[at].value[0], at);
}

// A path that outgrows every kept buffer fills fresh memory; the smaller kept ones, beside it,
// would add their pages to the poll's peak. Small fresh buffers leave them for other paths.
TEST(SpareSampleBuffers, OnlyALargeFreshBufferGivesBackTheSmallerKeptOnes) {
  struct Record {
    uint64_t value[8];
  };
  const size_t unit = detail::kSpareBufferMinBytes / sizeof(Record);
  for (const auto& [samples, keptAfter] : {std::pair{8 * unit, true},
                                           std::pair{detail::kReserveAheadFromBytes / sizeof(Record), false}}) {
    SCOPED_TRACE(samples);
    {
      qvDataChunk<Record> dropped[2];
      reserveSamples(dropped[0].samples, 2 * unit);
      reserveSamples(dropped[1].samples, 4 * unit);
    }
    std::vector<Record> fresh;
    reserveSamples(fresh, samples);
    for (int i = 0; i < 2; ++i) {
      const std::unique_ptr<std::vector<Record>> kept(
          static_cast<std::vector<Record>*>(detail::takeSpareBuffer(typeid(std::vector<Record>), 1)));
      EXPECT_EQ(kept != nullptr, keptAfter);
    }
  }
}

TEST(SpareSampleBuffers, AReservationAheadOfTheSamplesIsAHintOnly) {
  qvData<CoreDemodSample> node(true);
  node.reserveLastChunk(1000, 1000);  // no chunk yet: nothing to do
  node.growBy(1);
  node.reserveLastChunk(1000, 1000);
  EXPECT_GE(node.lastChunk().samples.capacity(), 1000u);
  EXPECT_EQ(node.lastChunkSamples(), 0u);
}

TEST(ContinuousTime, InheritCopiesSwitchesAndLastTimestampOnly) {
  ContinuousTime source;
  source.detect_loss = true;
  source.fill_holes = true;
  source.throw_on_loss = true;
  source.min_delta = 100;
  source.pending_mismatch = true;
  source.data_loss = true;
  source.block_loss = true;
  source.rate_change = true;
  source.invalid_delta = true;
  source.trigger = 7;
  source.last_timestamp = 500;
  ContinuousTime destination;
  destination.trigger = 3;
  inheritContinuousTime(source, destination);
  ContinuousTime expected;
  expected.detect_loss = true;
  expected.fill_holes = true;
  expected.throw_on_loss = true;
  expected.trigger = 3;
  expected.last_timestamp = 500;
  EXPECT_EQ(destination, expected);
}

TEST(ContinuousTime, AdvanceWarnsWhenGoingBackwards) {
  test::LogCapture log;
  ContinuousTime record;
  record.advanceLastTimestamp(0x20);
  EXPECT_EQ(record.last_timestamp, 0x20u);
  EXPECT_EQ(log.text().find("Illegal timestamp"), std::string::npos);
  record.advanceLastTimestamp(0x1f);
  EXPECT_EQ(record.last_timestamp, 0x1fu);
  EXPECT_NE(log.text().find("Illegal timestamp 0x000000000000001f < 0x0000000000000020 (last) detected."),
            std::string::npos);
}

}  // namespace
}  // namespace quvane
