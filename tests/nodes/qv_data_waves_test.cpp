#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "quvane/test/log_capture.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/test/occurrences.hpp"
#include "scalar_event_builders.hpp"
#include "scalar_test_support.hpp"

namespace quvane {
namespace {

using namespace test;

const std::string kPwaPath = "/dev1/pwas/0/wave";
const std::string kScopePath = "/dev1/scopes/0/wave";

bool aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// --- PWA waves ---

PwaRecord pwaRecord(uint64_t timestamp, size_t bins) {
  PwaRecord r;
  r.timestamp = timestamp;
  r.samplecount = 5000;
  r.inputselect = 2;
  r.oscselect = 1;
  r.harmonic = 3;
  r.frequency = 1.25e3;
  r.type = 1;
  r.mode = 2;
  r.overflow = 1;
  r.commensurable = 1;
  for (size_t i = 0; i < bins; ++i) {
    r.bins.push_back(
        {0.1 * static_cast<double>(i), 1.0 + static_cast<double>(i), -1.0, static_cast<uint32_t>(10 + i)});
  }
  return r;
}

TEST(CorePwaWave, DefaultWaveHasHarmonicOne) {
  const CorePwaWave wave;
  EXPECT_EQ(wave.timestamp, 0u);
  EXPECT_EQ(wave.frequency, 0.0);
  EXPECT_EQ(wave.harmonic, 1u);
  EXPECT_TRUE(wave.bins.empty());
}

TEST(CorePwaWave, RecordGivesHeaderAndBins) {
  const auto event = pwaEvent(kPwaPath, pwaRecord(77, 3));
  const CorePwaWave wave(readPwaWaveRecord(event));
  EXPECT_EQ(wave.timestamp, 77u);
  EXPECT_EQ(wave.samplecount, 5000u);
  EXPECT_EQ(wave.inputselect, 2u);
  EXPECT_EQ(wave.oscselect, 1u);
  EXPECT_EQ(wave.harmonic, 3u);
  EXPECT_EQ(wave.frequency, 1.25e3);
  EXPECT_EQ(wave.type, 1);
  EXPECT_EQ(wave.mode, 2);
  EXPECT_EQ(wave.overflow, 1);
  EXPECT_EQ(wave.commensurable, 1);
  ASSERT_EQ(wave.bins.size(), 3u);
  EXPECT_EQ(wave.bins[2].binphase, 0.2);
  EXPECT_EQ(wave.bins[2].x, 3.0);
  EXPECT_EQ(wave.bins[2].y, -1.0);
  EXPECT_EQ(wave.bins[2].countbin, 12u);
  EXPECT_TRUE(std::isnan(wave.bins[2].extra0));
  EXPECT_TRUE(std::isnan(wave.bins[2].extra1));
}

TEST(CorePwaWave, NoBinsButTheHarmonicIsCopied) {
  PwaRecord r = pwaRecord(1, 0);
  r.harmonic = 0;
  const auto event = pwaEvent(kPwaPath, r);
  const CorePwaWave wave(readPwaWaveRecord(event));
  EXPECT_TRUE(wave.bins.empty());
  EXPECT_EQ(wave.harmonic, 0u);
}

TEST(CorePwaWave, BinCountBeyondTheDataAreaIsRefusedBeforeAllocation) {
  auto event = pwaEvent(kPwaPath, pwaRecord(1, 0));
  const uint32_t fits = (QV_EVENT_DATA_SIZE - 48) / 32;
  event.put<uint32_t>(28, fits + 1);
  EXPECT_THROW(CorePwaWave(readPwaWaveRecord(event)), QVException);
  event.put<uint32_t>(28, 0xFFFFFFFF);
  EXPECT_THROW(CorePwaWave(readPwaWaveRecord(event)), QVException);
  event.put<uint32_t>(28, fits);
  EXPECT_EQ(CorePwaWave(readPwaWaveRecord(event)).bins.size(), fits);
}

TEST(CorePwaWave, SignalsByIndex) {
  const auto event = pwaEvent(kPwaPath, pwaRecord(77, 1));
  const CorePwaWave wave(readPwaWaveRecord(event));
  const std::vector<double> expected{77, 5000, 1.25e3, 2, 1, 3, 1, 2, 1, 1};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(selectSignal(wave, i), expected[i]) << i;
  }
  EXPECT_EQ(messageOf([&] { selectSignal(wave, 10); }), "Illegal signal index.");
}

TEST(QvDataPwa, OneWavePerEventFromTheFirstRecord) {
  auto node = freshNode<CorePwaWave>();
  auto event = pwaEvent(kPwaPath, pwaRecord(100, 2), 2);
  putPwaRecord(event, 48 + 2 * 32, pwaRecord(999, 1));
  node->appendData(event);
  ASSERT_EQ(node->lastChunk().samples.size(), 1u);
  EXPECT_EQ(node->lastChunk().samples[0].timestamp, 100u);
  EXPECT_EQ(node->lastTimestamp(), 100u);
}

TEST(QvDataPwa, EmptyEventWithoutChunksOnlyNamesTheNode) {
  qvData<CorePwaWave> node(true);
  node.appendData(pwaEvent("/DEV1/PWAS/0/WAVE", pwaRecord(1, 1), 0));
  EXPECT_EQ(node.name(), kPwaPath);
  EXPECT_EQ(node.chunks(), 0u);
}

TEST(QvDataPwa, LastSampleIsTheLastWaveAndSurvivesClearing) {
  auto node = freshNode<CorePwaWave>();
  node->appendData(pwaEvent(kPwaPath, pwaRecord(100, 2)));
  node->appendData(pwaEvent(kPwaPath, pwaRecord(200, 4)));
  EXPECT_EQ(node->lastSample().timestamp, 200u);
  EXPECT_EQ(node->lastSample().bins.size(), 4u);
  node->clearLastBuffer();
  EXPECT_EQ(node->lastSample().timestamp, 200u);
  EXPECT_EQ(node->lastSample().bins.size(), 4u);
  EXPECT_EQ(node->lastSample().bins[3].countbin, 13u);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataPwa, EarlierWaveIsAppendedAfterAWarning) {
  auto node = freshNode<CorePwaWave>();
  node->appendData(pwaEvent(kPwaPath, pwaRecord(200, 1)));
  LogCapture log;
  node->appendData(pwaEvent(kPwaPath, pwaRecord(100, 1)));
  EXPECT_EQ(node->lastChunk().samples.size(), 2u);
  EXPECT_EQ(node->lastTimestamp(), 100u);
  EXPECT_EQ(
      occurrences(log.text(), "Illegal timestamp 0x0000000000000064 < 0x00000000000000c8 (last) detected."),
      1u);
}

TEST(QvDataPwa, MalformedRecordAppendsNothing) {
  auto node = freshNode<CorePwaWave>();
  auto event = pwaEvent(kPwaPath, pwaRecord(5, 1));
  event.put<uint32_t>(28, 0x7FFFFFFF);
  EXPECT_THROW(node->appendData(event), QVException);
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_EQ(node->lastTimestamp(), 0u);
}

TEST(QvDataPwa, CellIsAnExactCopyOfThePrecedingWave) {
  const auto first = pwaEvent(kPwaPath, pwaRecord(100, 3));
  const auto second = pwaEvent(kPwaPath, pwaRecord(200, 1));
  auto source = sourceWith<CorePwaWave>(
      {CorePwaWave(readPwaWaveRecord(first)), CorePwaWave(readPwaWaveRecord(second))});
  GridRow<CorePwaWave> row;
  row.run(*source, 150, 100, 1, kLinear, false);
  const CorePwaWave& cell = row.cells()[0];
  EXPECT_EQ(cell.timestamp, 100u);
  ASSERT_EQ(cell.bins.size(), 3u);
  EXPECT_EQ(cell.bins[1].x, 2.0);
}

TEST(QvDataPwa, CopiedBinsHaveCapacityEqualToSize) {
  CorePwaWave wave;
  wave.bins.reserve(64);
  wave.bins.resize(3);
  const CorePwaWave copy(wave);
  EXPECT_EQ(copy.bins.capacity(), copy.bins.size());
}

// --- scope waves ---

ScopeRecord scopeRecord(uint64_t timestamp, uint32_t samplecount, uint8_t format = 0) {
  ScopeRecord r;
  r.timestamp = timestamp;
  r.triggertimestamp = timestamp - 3;
  r.dt = 0.0009765625;  // 2^-10 s
  r.channelenable[0] = 1;
  r.channelinput[0] = 4;
  r.triggerenable = 1;
  r.triggerinput = 2;
  r.channelbwlimit[0] = 1;
  r.channelmath[0] = 3;
  r.channelscaling[0] = 0.5f;
  r.sequencenumber = 11;
  r.segmentnumber = 2;
  r.blocknumber = 1;
  r.totalsamples = samplecount;
  r.datatransfermode = 1;
  r.blockmarker = 1;
  r.flags = 0;
  r.sampleformat = format;
  r.samplecount = samplecount;
  r.channeloffset[0] = 0.25;
  r.totalsegments = 4;
  return r;
}

TEST(CoreScopeWave, DefaultWave) {
  const CoreScopeWave wave;
  EXPECT_EQ(wave.timestamp, 0u);
  EXPECT_TRUE(std::isnan(wave.dt));
  EXPECT_TRUE(std::isnan(wave.channelscaling[3]));
  EXPECT_TRUE(std::isnan(wave.channeloffset[0]));
  EXPECT_EQ(wave.totalsegments, 1u);
  EXPECT_TRUE(std::isnan(wave.centerFrequency));
  EXPECT_TRUE(wave.dataInt16().empty());
}

TEST(CoreScopeWave, Type35RecordGivesItsFieldsAndSamples) {
  const uint64_t ts = 1000000;
  auto event = scopeEvent(kScopePath, scopeRecord(ts, 4));
  for (int16_t i = 0; i < 4; ++i) {
    event.put<int16_t>(kScopeSamplesOffset35 + 2 * i, static_cast<int16_t>(-i));
  }
  // 2^-10 s per sample at 2^-16 s per tick: 64 ticks.
  const CoreScopeWave wave(readScopeWaveRecord(event), true, 1.0 / 65536);
  EXPECT_EQ(wave.timestamp, ts);
  EXPECT_EQ(wave.triggertimestamp, ts - 3);
  EXPECT_EQ(wave.timestampDelta(), 64);
  EXPECT_EQ(wave.startTimestamp, ts - 256);
  EXPECT_EQ(wave.channelCount, 1u);
  EXPECT_EQ(wave.channelinput[0], 4);
  EXPECT_EQ(wave.triggerenable, 1);
  EXPECT_EQ(wave.triggerinput, 2);
  EXPECT_EQ(wave.channelbwlimit[0], 1);
  EXPECT_EQ(wave.channelmath[0], 3);
  EXPECT_EQ(wave.channelscaling[0], 0.5f);
  EXPECT_EQ(wave.channeloffset[0], 0.0);
  EXPECT_EQ(wave.channeloffset[3], 0.0);
  EXPECT_EQ(wave.totalsegments, 0u);
  EXPECT_EQ(wave.sequencenumber, 11u);
  EXPECT_EQ(wave.segmentnumber, 2u);
  EXPECT_EQ(wave.blocknumber, 1u);
  EXPECT_EQ(wave.totalsamples, 4u);
  EXPECT_EQ(wave.datatransfermode, 1);
  EXPECT_EQ(wave.blockmarker, 1);
  EXPECT_TRUE(std::isnan(wave.centerFrequency));
  EXPECT_EQ(wave.timeBase, 1.0 / 65536);
  EXPECT_EQ(wave.dataInt16(), (CoreScopeWave::AlignedVector<int16_t>{0, -1, -2, -3}));
  EXPECT_TRUE(aligned16(wave.dataInt16().data()));
}

TEST(CoreScopeWave, Type36RecordTakesOffsetsAndSegments) {
  auto event = scopeEvent(kScopePath, scopeRecord(500, 2, kScopeFormatInt32), QV_VALUE_TYPE_SCOPE_WAVE_EX);
  event.put<int32_t>(kScopeSamplesOffset36, 123456).put<int32_t>(kScopeSamplesOffset36 + 4, -7);
  const CoreScopeWave wave(readScopeWaveExRecord(event), true, 1e-6);
  EXPECT_EQ(wave.channeloffset[0], 0.25);
  EXPECT_EQ(wave.totalsegments, 4u);
  EXPECT_EQ(wave.dataInt32(), (CoreScopeWave::AlignedVector<int32_t>{123456, -7}));
}

TEST(CoreScopeWave, NoEnabledChannelCountsAsOne) {
  ScopeRecord r = scopeRecord(10, 100);
  r.channelenable[0] = 0;
  const auto event = scopeEvent(kScopePath, r);
  const CoreScopeWave wave(readScopeWaveRecord(event), true, 1e-8);
  EXPECT_EQ(wave.channelCount, 1u);
  EXPECT_EQ(wave.dataInt16().size(), 100u);
}

TEST(CoreScopeWave, UnknownFormatKeepsTheHeaderAndNoSamples) {
  LogCapture log;
  const auto event = scopeEvent(kScopePath, scopeRecord(10, 100, 3));
  const CoreScopeWave wave(readScopeWaveRecord(event), true, 1e-8);
  const std::string text = log.text();
  EXPECT_EQ(occurrences(text, "Unknown sample format 3, assuming Int16 = 0."), 1u);
  EXPECT_EQ(occurrences(text, "Unknown sampleFormat 3, data was not processed."), 1u);
  EXPECT_TRUE(wave.dataInt16().empty() && wave.dataInt32().empty() && wave.dataFloat().empty());
  EXPECT_EQ(wave.samplecount, 100u);
  EXPECT_EQ(wave.sequencenumber, 11u);
}

struct TruncationCase {
  const char* name;
  uint32_t type;
  uint8_t format;
  uint8_t channels;
  uint32_t samplecount;
  size_t expectedSamples;
  bool logged;
};

class ScopeTruncation : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(ScopeTruncation, SamplesAreCappedToWhatAnEventHolds) {
  const TruncationCase& c = GetParam();
  ScopeRecord r = scopeRecord(10, c.samplecount, c.format);
  for (uint8_t ch = 0; ch < 4; ++ch) {
    r.channelenable[ch] = ch < c.channels ? 1 : 0;
  }
  const auto event = scopeEvent(kScopePath, r, c.type);
  LogCapture log;
  const CoreScopeWave wave = c.type == QV_VALUE_TYPE_SCOPE_WAVE
                                 ? CoreScopeWave(readScopeWaveRecord(event), true, 1e-8)
                                 : CoreScopeWave(readScopeWaveExRecord(event), true, 1e-8);
  const size_t held = wave.dataInt16().size() + wave.dataInt32().size() + wave.dataFloat().size();
  EXPECT_EQ(held, c.expectedSamples);
  EXPECT_EQ(wave.samplecount, c.samplecount);
  const uint64_t words = uint64_t{c.channels} * c.samplecount;
  EXPECT_EQ(occurrences(log.text(), "Bad sample count " + std::to_string(words) +
                                        " in scope event, truncating to the max event size."),
            c.logged ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScopeTruncation,
    ::testing::Values(TruncationCase{"FloatTwoChannels", 35, 2, 2, 600000, 1048554, true},
                      TruncationCase{"Int16AtTheLimit", 35, 0, 1, 2097108, 2097108, false},
                      TruncationCase{"Int16OneOver", 35, 0, 1, 2097109, 2097108, true},
                      TruncationCase{"Int16Type36", 36, 0, 1, 2100000, 2096964, true},
                      TruncationCase{"HugeCountFourChannels", 35, 1, 4, 0xFFFFFFFF, 1048554, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreScopeWave, OldRecordTakesItsFewFields) {
  auto event = oldScopeEvent(kScopePath, 2e-9, 0x105, 0x203, 0xFFFF, 3);
  event.put<int16_t>(24, 7).put<int16_t>(26, -8).put<int16_t>(28, 9);
  const CoreScopeWave wave(readScopeWaveOldRecord(event), true);
  EXPECT_EQ(wave.dt, 2e-9);
  EXPECT_EQ(wave.timestamp, 0u);
  EXPECT_EQ(wave.startTimestamp, 0u);
  EXPECT_EQ(wave.channelCount, 1u);
  EXPECT_EQ(wave.channelenable, (std::array<uint8_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(wave.channelinput[0], 0x05);
  EXPECT_EQ(wave.triggerinput, 0x03);
  EXPECT_EQ(wave.channelbwlimit[0], 0xFF);
  EXPECT_EQ(wave.flags, 1);
  EXPECT_EQ(wave.channeloffset[0], 0.0);
  EXPECT_TRUE(std::isnan(wave.channeloffset[1]));
  EXPECT_TRUE(std::isnan(wave.channelscaling[0]));
  EXPECT_EQ(wave.blockmarker, 1);
  EXPECT_EQ(wave.sampleformat, 0);
  EXPECT_EQ(wave.totalsegments, 1u);
  EXPECT_EQ(wave.timeBase, 0.0);
  EXPECT_EQ(wave.samplecount, 3u);
  EXPECT_EQ(wave.totalsamples, 3u);
  EXPECT_EQ(wave.dataInt16(), (CoreScopeWave::AlignedVector<int16_t>{7, -8, 9}));
}

TEST(CoreScopeWave, OldRecordIsCappedAtItsLimit) {
  for (const auto& [count, expected, logged] :
       {std::tuple{2097140u, 2097140u, false}, std::tuple{2097141u, 2097140u, true}}) {
    LogCapture log;
    const auto event = oldScopeEvent(kScopePath, 1e-9, 0, 0, 0, count);
    const CoreScopeWave wave(readScopeWaveOldRecord(event), true);
    EXPECT_EQ(wave.dataInt16().size(), expected);
    EXPECT_EQ(wave.samplecount, expected);
    EXPECT_EQ(occurrences(log.text(),
                          "Bad sample count 2097141 in scope event (v1), truncating to the max event size."),
              logged ? 1u : 0u);
  }
}

TEST(CoreScopeWave, WithoutCopyTheWaveViewsTheEvent) {
  auto event = scopeEvent(kScopePath, scopeRecord(10, 2, kScopeFormatFloat));
  event.put<float>(kScopeSamplesOffset35, 1.5f).put<float>(kScopeSamplesOffset35 + 4, -2.5f);
  const CoreScopeWave wave(readScopeWaveRecord(event), false, 1e-8);
  EXPECT_TRUE(wave.dataFloat().empty());
  ASSERT_EQ(wave.floatView.size(), 2u);
  EXPECT_EQ(wave.floatView[1], -2.5f);
  EXPECT_EQ(static_cast<const void*>(wave.floatView.data()),
            static_cast<const void*>(event.event().data + kScopeSamplesOffset35));
}

TEST(CoreScopeWave, TimestampDeltaIsTruncated) {
  CoreScopeWave wave(2.0);
  wave.dt = 5.0;
  EXPECT_EQ(wave.timestampDelta(), 2);
}

TEST(CoreScopeWave, CopiesAreExactAndAligned) {
  CoreScopeWave wave;
  wave.dataFloat().reserve(100);
  wave.dataFloat().assign({1.0f, 2.0f, 3.0f});
  wave.timestamp = 9;
  const CoreScopeWave copy(wave);
  EXPECT_EQ(copy.dataFloat(), wave.dataFloat());
  EXPECT_EQ(copy.dataFloat().capacity(), 3u);
  EXPECT_TRUE(aligned16(copy.dataFloat().data()));
  EXPECT_EQ(copy.timestamp, 9u);
  const CoreScopeWave header(wave, CoreScopeWave::HeaderOnly{});
  EXPECT_EQ(header.timestamp, 9u);
  EXPECT_TRUE(header.dataFloat().empty());
}

TEST(CoreScopeWave, ChannelBlocksAndSegments) {
  CoreScopeWave wave;
  wave.channelenable = {1, 0, 1, 1};
  wave.samplecount = 10;
  wave.totalsamples = 25;
  wave.totalsegments = 4;
  wave.dataFloat().resize(30);
  EXPECT_EQ(wave.enabledChannelCount(2), 1u);
  EXPECT_EQ(wave.floatDataEnd(2) - wave.dataFloat().data(), 10);
  EXPECT_EQ(wave.floatDataEnd(4) - wave.dataFloat().data(), 30);
  EXPECT_EQ(wave.samplesPerSegment().samples, 6u);
  EXPECT_EQ(wave.samplesPerSegment().remainder, 1u);
  wave.flags = kScopeUsesTotalSamples;
  EXPECT_EQ(wave.sampleCount(), 25u);
  // A wave holding fewer samples than its header announces is never read past its end.
  EXPECT_EQ(wave.floatDataEnd(4) - wave.dataFloat().data(), 30);
}

TEST(QvDataScope, OneWavePerEventFromTheFirstRecord) {
  auto node = freshNode<CoreScopeWave>();
  node->setTimeBase(1e-8);
  node->appendData(scopeEvent(kScopePath, scopeRecord(1000, 2), QV_VALUE_TYPE_SCOPE_WAVE, 3));
  ASSERT_EQ(node->lastChunk().samples.size(), 1u);
  EXPECT_EQ(node->lastChunk().samples[0].timeBase, 1e-8);
  EXPECT_EQ(node->lastTimestamp(), 1000u);
  EXPECT_EQ(node->lastSample().timestamp, 0u);
  EXPECT_TRUE(std::isnan(node->lastValue()));
}

TEST(QvDataScope, AShotWhoseSamplesCannotBeReadIsRefusedAndLeavesTheNode) {
  auto node = freshNode<CoreScopeWave>();
  node->setTimeBase(1e-8);
  node->appendData(scopeEvent(kScopePath, scopeRecord(1000, 2), QV_VALUE_TYPE_SCOPE_WAVE, 1));
  for (const uint8_t format : {uint8_t{3}, uint8_t{7}, uint8_t{8}}) {
    EXPECT_EQ(messageOf([&] {
                node->appendData(scopeEvent(kScopePath, scopeRecord(2000, 2, format), QV_VALUE_TYPE_SCOPE_WAVE, 1));
              }),
              "Not supported scope sample format " + std::to_string(format == 8 ? 8 : 3));
  }
  ASSERT_EQ(node->lastChunk().samples.size(), 1u);
  EXPECT_EQ(node->lastTimestamp(), 1000u);
  node->appendData(scopeEvent(kScopePath, scopeRecord(3000, 2, kScopeFormatFloat | kScopeInterleaved),
                              QV_VALUE_TYPE_SCOPE_WAVE, 1));
  EXPECT_EQ(node->lastChunk().samples.size(), 2u);
}

TEST(QvDataScope, EmptyEventReservesRoomForAHundredWaves) {
  auto node = freshNode<CoreScopeWave>();
  node->appendData(scopeEvent(kScopePath, scopeRecord(1000, 2), QV_VALUE_TYPE_SCOPE_WAVE, 0));
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_GE(node->lastChunk().samples.capacity(), 100u);
}

TEST(QvDataScope, EmptyEventWithoutChunksThrows) {
  qvData<CoreScopeWave> node(true);
  EXPECT_EQ(messageOf([&] {
              node.appendData(scopeEvent(kScopePath, scopeRecord(1, 2), QV_VALUE_TYPE_SCOPE_WAVE, 0));
            }),
            "Accessing last data chunk on empty data.");
}

TEST(QvDataScope, OldWaveLeavesTheChunkTime) {
  auto node = freshNode<CoreScopeWave>();
  node->appendData(scopeEvent(kScopePath, scopeRecord(1000, 2)));
  node->appendData(oldScopeEvent(kScopePath, 1e-9, 0, 0, 0, 2));
  EXPECT_EQ(node->lastChunk().samples.size(), 2u);
  EXPECT_EQ(node->lastTimestamp(), 1000u);
}

TEST(QvDataScope, EarlierWaveIsAppendedAfterAWarning) {
  auto node = freshNode<CoreScopeWave>();
  node->appendData(scopeEvent(kScopePath, scopeRecord(1000, 2)));
  LogCapture log;
  node->appendData(scopeEvent(kScopePath, scopeRecord(900, 2), QV_VALUE_TYPE_SCOPE_WAVE_EX));
  EXPECT_EQ(node->lastChunk().samples.size(), 2u);
  EXPECT_EQ(node->lastTimestamp(), 900u);
  EXPECT_EQ(occurrences(log.text(), "Illegal timestamp"), 1u);
}

TEST(QvDataScope, NonScopeEventIsRefusedAfterNaming) {
  auto node = freshNode<CoreScopeWave>();
  EXPECT_EQ(
      messageOf([&] { node->appendData(EventBuilder(QV_VALUE_TYPE_DOUBLE, "/DEV1/Scopes/0/Wave", 1)); }),
      "Attempt to append non-scope event to scope data");
  EXPECT_EQ(node->name(), kScopePath);
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_GE(node->lastChunk().samples.capacity(), 100u);
}

TEST(QvDataScope, StampingWritesTheWaveTimesButNotTheHeader) {
  auto node = freshNode<CoreScopeWave>();
  node->stampLastSample(50);
  EXPECT_EQ(node->lastTimestamp(), 50u);
  node->appendData(scopeEvent(kScopePath, scopeRecord(1000, 2)));
  node->stampLastSample(4000);
  const CoreScopeWave& wave = node->lastChunk().samples.back();
  EXPECT_EQ(wave.timestamp, 4000u);
  EXPECT_EQ(wave.startTimestamp, 4000u);
  EXPECT_EQ(wave.triggertimestamp, 4000u);
  EXPECT_EQ(node->lastTimestamp(), 4000u);
  EXPECT_EQ(node->lastChunkHeader()->changed_timestamp, 0u);
}

TEST(QvDataScope, CellIsAnExactCopyOfThePrecedingWave) {
  auto first = scopeEvent(kScopePath, scopeRecord(100, 2));
  first.put<int16_t>(kScopeSamplesOffset35, 42);
  const auto second = scopeEvent(kScopePath, scopeRecord(200, 2));
  auto source = sourceWith<CoreScopeWave>({CoreScopeWave(readScopeWaveRecord(first), true, 1e-8),
                                           CoreScopeWave(readScopeWaveRecord(second), true, 1e-8)});
  GridRow<CoreScopeWave> row;
  row.run(*source, 150, 100, 1, kLinear, false);
  const CoreScopeWave& cell = row.cells()[0];
  EXPECT_EQ(cell.timestamp, 100u);
  ASSERT_EQ(cell.dataInt16().size(), 2u);
  EXPECT_EQ(cell.dataInt16()[0], 42);
  EXPECT_TRUE(aligned16(cell.dataInt16().data()));
}

TEST(QvDataScope, AveragedPassesKeepTheFirstWave) {
  auto source1 = sourceWith<CoreScopeWave>({CoreScopeWave(1e-8), CoreScopeWave(1e-8)});
  source1->lastChunk().samples[0].timestamp = 100;
  source1->lastChunk().samples[1].timestamp = 200;
  auto source2 = sourceWith<CoreScopeWave>(source1->lastChunk().samples);
  source2->lastChunk().samples[0].sequencenumber = 2;
  GridRow<CoreScopeWave> row;
  row.run(*source1, 150, 100, 1, kNearest, true);
  row.run(*source2, 150, 100, 1, kNearest, true);
  EXPECT_EQ(row.cells()[0].timestamp, 100u);
  EXPECT_EQ(row.cells()[0].sequencenumber, 0u);
  EXPECT_EQ(row.state.cellCounts[0], 2u);
}

}  // namespace
}  // namespace quvane
