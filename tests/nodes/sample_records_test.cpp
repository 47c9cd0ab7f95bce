#include "quvane/nodes/sample_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/vector_element_type.h"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/nodes/select_signal.hpp"

namespace quvane {
namespace {

using ::testing::HasSubstr;

// The C layout shared with C programs: 4,194,576 bytes; type, count, 256-byte path, value pointer,
// 4 MiB data area.
static_assert(offsetof(QVEvent, valueType) == 0);
static_assert(offsetof(QVEvent, count) == 4);
static_assert(offsetof(QVEvent, path) == 8);
static_assert(offsetof(QVEvent, value) == 264);
static_assert(offsetof(QVEvent, data) == 272);
static_assert(sizeof(QVEvent) == 4194576);
static_assert(sizeof(QVEvent::path) == 256 && sizeof(QVEvent::data) == 0x400000);

struct FieldOffset {
  const char* field;
  size_t actual;
  size_t expected;
};

void PrintTo(const FieldOffset& c, std::ostream* os) { *os << c.field; }

class RecordLayoutTest : public ::testing::TestWithParam<FieldOffset> {};

TEST_P(RecordLayoutTest, FieldLiesAtItsOffset) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    ElementRecords, RecordLayoutTest,
    ::testing::Values(
        FieldOffset{"QVDoubleData.value", offsetof(QVDoubleData, value), 8},
        FieldOffset{"QVIntegerData.value", offsetof(QVIntegerData, value), 8},
        FieldOffset{"QVComplexData.imag", offsetof(QVComplexData, imag), 16},
        FieldOffset{"QVDemodSample.phase", offsetof(QVDemodSample, phase), 32},
        FieldOffset{"QVDemodSample.dioBits", offsetof(QVDemodSample, dioBits), 40},
        FieldOffset{"QVDemodSample.trigger", offsetof(QVDemodSample, trigger), 44},
        FieldOffset{"QVDemodSample.auxIn1", offsetof(QVDemodSample, auxIn1), 56},
        FieldOffset{"sizeof QVDemodSample", sizeof(QVDemodSample), 64},
        FieldOffset{"QVAuxInSample.ch1", offsetof(QVAuxInSample, ch1), 16},
        FieldOffset{"QVDioSample.bits", offsetof(QVDioSample, bits), 8},
        FieldOffset{"QVImpedanceSample.flags", offsetof(QVImpedanceSample, flags), 40},
        FieldOffset{"QVImpedanceSample.bias", offsetof(QVImpedanceSample, bias), 72},
        FieldOffset{"sizeof QVImpedanceSample", sizeof(QVImpedanceSample), 80},
        FieldOffset{"QVCounterSample.counter", offsetof(QVCounterSample, counter), 8},
        FieldOffset{"QVCounterSample.trigger", offsetof(QVCounterSample, trigger), 12},
        FieldOffset{"QVTriggerSample.sequenceIndex", offsetof(QVTriggerSample, sequenceIndex), 32},
        FieldOffset{"sizeof QVTriggerSample", sizeof(QVTriggerSample), 40},
        FieldOffset{"QVTreeChangeDataOld.name", offsetof(QVTreeChangeDataOld, name), 4},
        FieldOffset{"sizeof QVTreeChangeDataOld", sizeof(QVTreeChangeDataOld), 36},
        FieldOffset{"QVTreeChangeData.name", offsetof(QVTreeChangeData, name), 12},
        FieldOffset{"sizeof QVTreeChangeData", sizeof(QVTreeChangeData), 48},
        FieldOffset{"QVAsyncReply.command", offsetof(QVAsyncReply, command), 16},
        FieldOffset{"QVAsyncReply.resultCode", offsetof(QVAsyncReply, resultCode), 18},
        FieldOffset{"QVAsyncReply.tag", offsetof(QVAsyncReply, tag), 20},
        FieldOffset{"QVPwaWaveHeader.binCount", offsetof(QVPwaWaveHeader, binCount), 28},
        FieldOffset{"QVPwaWaveHeader.frequency", offsetof(QVPwaWaveHeader, frequency), 32},
        FieldOffset{"QVPwaWaveHeader.commensurable", offsetof(QVPwaWaveHeader, commensurable), 43},
        FieldOffset{"sizeof QVPwaWaveHeader", sizeof(QVPwaWaveHeader), 48},
        FieldOffset{"QVPwaBin.countBin", offsetof(QVPwaBin, countBin), 24},
        FieldOffset{"QVScopeWaveOldHeader.sampleCount", offsetof(QVScopeWaveOldHeader, sampleCount), 20},
        FieldOffset{"QVScopeWaveHeader.channelBWLimit", offsetof(QVScopeWaveHeader, channelBWLimit), 36},
        FieldOffset{"QVScopeWaveHeader.channelScaling", offsetof(QVScopeWaveHeader, channelScaling), 44},
        FieldOffset{"QVScopeWaveHeader.sequenceNumber", offsetof(QVScopeWaveHeader, sequenceNumber), 60},
        FieldOffset{"QVScopeWaveHeader.totalSamples", offsetof(QVScopeWaveHeader, totalSamples), 72},
        FieldOffset{"QVScopeWaveHeader.sampleFormat", offsetof(QVScopeWaveHeader, sampleFormat), 83},
        FieldOffset{"QVScopeWaveHeader.sampleCount", offsetof(QVScopeWaveHeader, sampleCount), 84},
        FieldOffset{"QVScopeWaveExHeader.channelOffset", offsetof(QVScopeWaveExHeader, channelOffset), 88},
        FieldOffset{"QVScopeWaveExHeader.totalSegments", offsetof(QVScopeWaveExHeader, totalSegments), 120},
        FieldOffset{"sizeof QVScopeWaveExHeader", sizeof(QVScopeWaveExHeader), 376},
        FieldOffset{"QVVectorBlockHeader.totalElements", offsetof(QVVectorBlockHeader, totalElements), 16},
        FieldOffset{"QVVectorBlockHeader.blockElements", offsetof(QVVectorBlockHeader, blockElements), 32},
        FieldOffset{"QVVectorBlockHeader.elementType", offsetof(QVVectorBlockHeader, elementType), 37},
        FieldOffset{"QVVectorBlockHeader.extraHeaderInfo", offsetof(QVVectorBlockHeader, extraHeaderInfo),
                    40},
        FieldOffset{"sizeof QVVectorBlockHeader", sizeof(QVVectorBlockHeader), 296}),
    [](const ::testing::TestParamInfo<FieldOffset>& info) {
      std::string name = info.param.field;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
          c = '_';
        }
      }
      return name;
    });

// Both protocols size records by this table; the variable-size types and unknown codes have none.
TEST(FixedRecordSize, FollowsTheEventLayout) {
  const std::pair<uint32_t, std::size_t> cases[] = {
      {1, 8},   {2, 8},   {3, 64},  {5, 24},  {6, 16},  {16, 36}, {32, 16}, {33, 16}, {34, 24}, {46, 16},
      {47, 40}, {48, 48}, {50, 24}, {68, 80}, {0, 0},   {4, 0},   {7, 0},   {8, 0},   {35, 0},  {36, 0},
      {38, 0},  {67, 0},  {69, 0},  {70, 0},  {71, 0},  {72, 0},  {9, 0},   {24, 0}};
  for (const auto& [type, size] : cases) {
    EXPECT_EQ(fixedRecordSize(type), size) << type;
  }
}

TEST(SampleRecordSizes, KnownValueTypes) {
  for (const uint32_t type : {1u, 3u, 7u, 36u, 48u, 67u, 68u, 72u}) {
    EXPECT_TRUE(isKnownValueType(type)) << type;
  }
  for (const uint32_t type : {0u, 9u, 37u, 73u}) {
    EXPECT_FALSE(isKnownValueType(type)) << type;
  }
}

TEST(SampleRecordDefaults, FloatingFieldsAreNanIntegersZero) {
  EXPECT_EQ(CoreDouble().timestamp, 0U);
  EXPECT_TRUE(std::isnan(CoreDouble().value));
  EXPECT_EQ(CoreInteger().value, 0);
  EXPECT_TRUE(std::isnan(CoreComplex().value.real()));
  EXPECT_TRUE(std::isnan(CoreComplex().value.imag()));
  EXPECT_TRUE(CoreString().value.empty());

  const CoreDemodSample demod;
  EXPECT_EQ(demod.timestamp, 0U);
  for (const double v : {demod.x, demod.y, demod.frequency, demod.phase, demod.auxin0, demod.auxin1}) {
    EXPECT_TRUE(std::isnan(v));
  }
  EXPECT_EQ(demod.bits, 0U);
  EXPECT_EQ(demod.trigger, 0U);

  const CoreAuxInSample aux;
  EXPECT_TRUE(std::isnan(aux.ch0) && std::isnan(aux.ch1));
  EXPECT_EQ(CoreDioSample().bits, 0U);

  const CoreImpedanceSample imp;
  for (const double v :
       {imp.realz, imp.imagz, imp.frequency, imp.phase, imp.param0, imp.param1, imp.drive, imp.bias}) {
    EXPECT_TRUE(std::isnan(v));
  }
  EXPECT_EQ(imp.flags, 0U);
  EXPECT_EQ(imp.trigger, 0U);

  const CoreCounterSample counter;
  EXPECT_EQ(counter.counter, 0);
  EXPECT_EQ(counter.trigger, 0U);
  const CoreTriggerSample trig;
  EXPECT_EQ(
      trig.sampletick + trig.trigger + trig.missedtrigger + trig.awgtrigger + trig.dio + trig.sequenceindex,
      0U);
  const CoreTreeChange change;
  EXPECT_EQ(change.action, 0U);
  EXPECT_TRUE(change.name.empty());
  const CoreAsyncReply reply;
  EXPECT_EQ(reply.sampletimestamp + reply.command + reply.resultcode + reply.tag, 0U);
}

TEST(SampleRecords, ScalarConstructors) {
  EXPECT_EQ(CoreDouble(2.5).timestamp, 0U);
  EXPECT_EQ(CoreDouble(2.5).value, 2.5);
  EXPECT_EQ(CoreDouble(7, 2.5).timestamp, 7U);
  EXPECT_EQ(CoreInteger(-3).timestamp, 0U);
  EXPECT_EQ(CoreInteger(-3).value, -3);
}

TEST(SampleRecords, DerivedValues) {
  CoreDemodSample demod;
  EXPECT_TRUE(std::isnan(demod.r()));
  EXPECT_TRUE(std::isnan(demod.theta()));
  demod.x = 3;
  demod.y = 4;
  EXPECT_EQ(demod.r(), 5.0);
  EXPECT_DOUBLE_EQ(demod.theta(), std::atan2(4.0, 3.0));

  CoreImpedanceSample imp;
  imp.realz = -3;
  imp.imagz = 4;
  EXPECT_EQ(imp.absz(), 5.0);
  EXPECT_DOUBLE_EQ(imp.phasez(), std::atan2(4.0, -3.0));
}

TEST(SampleRecords, CopiesOfEventRecords) {
  const QVDemodSample raw{5, 1, 2, 3, 4, 6, 7, 8, 9};
  const CoreDemodSample demod(raw);
  EXPECT_EQ(demod.timestamp, 5U);
  EXPECT_EQ(demod.bits, 6U);
  EXPECT_EQ(demod.trigger, 7U);
  EXPECT_EQ(demod.auxin1, 9.0);

  const QVDioSample dio{1, 0xFF, 0xDEAD};
  EXPECT_EQ(CoreDioSample(dio).bits, 0xFFU);

  const QVAsyncReply reply{1, 2, 3, 0xFFFF, 4};
  EXPECT_EQ(CoreAsyncReply(reply).resultcode, 65535U);
}

// selectSignal

CoreDemodSample demodSample() {
  CoreDemodSample s;
  s.x = 3;
  s.y = 4;
  s.frequency = 1e6;
  s.phase = 0.5;
  s.bits = 0xF0;
  s.trigger = 0x80000005;
  s.auxin0 = -1;
  s.auxin1 = 2;
  return s;
}

CoreImpedanceSample impedanceSample() {
  CoreImpedanceSample s;
  s.realz = 3;
  s.imagz = -4;
  s.frequency = 1e3;
  s.phase = 0.25;
  s.flags = 9;
  s.trigger = 0x40002;
  s.param0 = 10;
  s.param1 = 11;
  s.drive = 12;
  s.bias = 13;
  return s;
}

CoreTriggerSample triggerSample() {
  CoreTriggerSample s;
  s.trigger = 0x1FF;  // bit 8 lies outside the low byte
  s.missedtrigger = 0x80;
  s.awgtrigger = 0xA;
  s.dio = 77;
  s.sequenceindex = 5;
  return s;
}

struct SignalCase {
  const char* name;
  std::function<double(size_t)> select;
  size_t index;
  double expected;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SelectSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SelectSignalTest, GivesTheNumberedSignal) {
  const SignalCase& c = GetParam();
  EXPECT_DOUBLE_EQ(c.select(c.index), c.expected);
}

const auto demodSelect = [](size_t i) { return selectSignal(demodSample(), i); };
const auto impedanceSelect = [](size_t i) { return selectSignal(impedanceSample(), i); };
const auto triggerSelect = [](size_t i) { return selectSignal(triggerSample(), i); };
const auto counterSelect = [](size_t i) { return selectSignal(CoreCounterSample{}, i); };

INSTANTIATE_TEST_SUITE_P(
    Records, SelectSignalTest,
    ::testing::Values(
        SignalCase{"double_any", [](size_t i) { return selectSignal(CoreDouble(1, 2.5), i); }, 12345, 2.5},
        SignalCase{"integer_signed", [](size_t i) { return selectSignal(CoreInteger(-7), i); }, 3, -7.0},
        SignalCase{"dio_unsigned",
                   [](size_t i) {
                     CoreDioSample s;
                     s.bits = 0xFFFFFFFF;
                     return selectSignal(s, i);
                   },
                   0, 4294967295.0},
        SignalCase{"complex_real",
                   [](size_t i) {
                     return selectSignal(CoreComplex(0, {3, -4}), i);
                   },
                   0, 3},
        SignalCase{"complex_imag",
                   [](size_t i) {
                     return selectSignal(CoreComplex(0, {3, -4}), i);
                   },
                   1, -4},
        SignalCase{"complex_abs",
                   [](size_t i) {
                     return selectSignal(CoreComplex(0, {3, -4}), i);
                   },
                   2, 5},
        SignalCase{"complex_arg",
                   [](size_t i) {
                     return selectSignal(CoreComplex(0, {3, -4}), i);
                   },
                   3, std::atan2(-4.0, 3.0)},
        SignalCase{"aux_ch1",
                   [](size_t i) {
                     CoreAuxInSample s;
                     s.ch0 = 1;
                     s.ch1 = 2;
                     return selectSignal(s, i);
                   },
                   1, 2},
        SignalCase{"demod_x", demodSelect, 0, 3}, SignalCase{"demod_y", demodSelect, 1, 4},
        SignalCase{"demod_r", demodSelect, 2, 5},
        SignalCase{"demod_theta", demodSelect, 3, std::atan2(4.0, 3.0)},
        SignalCase{"demod_frequency", demodSelect, 4, 1e6}, SignalCase{"demod_phase", demodSelect, 5, 0.5},
        SignalCase{"demod_auxin0", demodSelect, 6, -1}, SignalCase{"demod_auxin1", demodSelect, 7, 2},
        SignalCase{"demod_dio", demodSelect, 8, 240},
        SignalCase{"demod_trigger", demodSelect, 9, 2147483653.0},
        SignalCase{"demod_bit0", demodSelect, 100, 1}, SignalCase{"demod_bit1", demodSelect, 101, 0},
        SignalCase{"demod_bit2", demodSelect, 102, 1}, SignalCase{"imp_realz", impedanceSelect, 0, 3},
        SignalCase{"imp_imagz", impedanceSelect, 1, -4}, SignalCase{"imp_absz", impedanceSelect, 2, 5},
        SignalCase{"imp_phasez", impedanceSelect, 3, std::atan2(-4.0, 3.0)},
        SignalCase{"imp_frequency", impedanceSelect, 4, 1e3},
        SignalCase{"imp_phase", impedanceSelect, 5, 0.25}, SignalCase{"imp_param0", impedanceSelect, 6, 10},
        SignalCase{"imp_param1", impedanceSelect, 7, 11}, SignalCase{"imp_flags", impedanceSelect, 8, 9},
        SignalCase{"imp_trigger", impedanceSelect, 9, 0x40002},
        SignalCase{"imp_drive", impedanceSelect, 10, 12}, SignalCase{"imp_bias", impedanceSelect, 11, 13},
        SignalCase{"imp_bit1", impedanceSelect, 101, 1}, SignalCase{"imp_bit18", impedanceSelect, 118, 1},
        SignalCase{"imp_bit17", impedanceSelect, 117, 0},
        SignalCase{"counter_negative",
                   [](size_t i) {
                     CoreCounterSample s;
                     s.counter = -5;
                     return selectSignal(s, i);
                   },
                   0, -5},
        SignalCase{"counter_trigger", counterSelect, 1, 0}, SignalCase{"counter_bit", counterSelect, 100, 0},
        SignalCase{"trigger_trigger", triggerSelect, 0, 0x1FF},
        SignalCase{"trigger_dio", triggerSelect, 1, 77}, SignalCase{"trigger_sequence", triggerSelect, 2, 5},
        SignalCase{"trigger_bit0", triggerSelect, 100, 1}, SignalCase{"trigger_bit7", triggerSelect, 107, 1},
        SignalCase{"awg_bit0", triggerSelect, 110, 0}, SignalCase{"awg_bit1", triggerSelect, 111, 1},
        SignalCase{"awg_bit3", triggerSelect, 113, 1}, SignalCase{"missed_bit7", triggerSelect, 127, 1},
        SignalCase{"missed_bit0", triggerSelect, 120, 0}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

TEST(SelectSignal, DemodTriggerBit118OfFullWord) {
  CoreDemodSample s;
  s.trigger = 0xFFFFFFFF;
  EXPECT_EQ(selectSignal(s, 118), 1.0);
}

TEST(SelectSignal, RecordsWithoutNumbersGiveNanForEveryIndex) {
  for (const size_t index : {size_t{0}, size_t{1}, size_t{1000}}) {
    EXPECT_TRUE(std::isnan(selectSignal(CoreString(1, "abc"), index)));
    EXPECT_TRUE(std::isnan(selectSignal(CoreTreeChange(1, 2, "/a"), index)));
    EXPECT_TRUE(std::isnan(selectSignal(CoreAsyncReply(), index)));
  }
}

struct IllegalIndexCase {
  const char* name;
  std::function<double(size_t)> select;
  size_t index;
};

void PrintTo(const IllegalIndexCase& c, std::ostream* os) { *os << c.name; }

class IllegalSignalIndexTest : public ::testing::TestWithParam<IllegalIndexCase> {};

TEST_P(IllegalSignalIndexTest, Fails) {
  const IllegalIndexCase& c = GetParam();
  try {
    c.select(c.index);
    FAIL() << "index " << c.index << " was accepted";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()), "Illegal signal index " + std::to_string(c.index) + ".");
    EXPECT_EQ(e.code(), 0x8000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, IllegalSignalIndexTest,
    ::testing::Values(
        IllegalIndexCase{"demod_119", demodSelect, 119}, IllegalIndexCase{"demod_10", demodSelect, 10},
        IllegalIndexCase{"demod_99", demodSelect, 99}, IllegalIndexCase{"imp_12", impedanceSelect, 12},
        IllegalIndexCase{"imp_119", impedanceSelect, 119}, IllegalIndexCase{"counter_2", counterSelect, 2},
        IllegalIndexCase{"counter_119", counterSelect, 119}, IllegalIndexCase{"trigger_3", triggerSelect, 3},
        IllegalIndexCase{"trigger_108", triggerSelect, 108},
        IllegalIndexCase{"trigger_114", triggerSelect, 114},
        IllegalIndexCase{"trigger_128", triggerSelect, 128},
        IllegalIndexCase{"complex_4", [](size_t i) { return selectSignal(CoreComplex(), i); }, 4},
        IllegalIndexCase{"aux_2", [](size_t i) { return selectSignal(CoreAuxInSample(), i); }, 2},
        IllegalIndexCase{"demod_max", demodSelect, std::numeric_limits<size_t>::max()}),
    [](const ::testing::TestParamInfo<IllegalIndexCase>& info) { return std::string(info.param.name); });

// Readers at the edges of the data area

std::unique_ptr<QVEvent> makeEvent(uint32_t type, uint32_t count) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = type;
  event->count = count;
  std::strcpy(event->path, "/dev1/demods/0/sample");
  return event;
}

TEST(EventReaders, CountThatFillsTheAreaExactlyIsRead) {
  auto event = makeEvent(QV_VALUE_TYPE_DOUBLE_DATA_TS, QV_EVENT_DATA_SIZE / 16);
  const QVDoubleData last{99, -1.25};
  std::memcpy(event->data + QV_EVENT_DATA_SIZE - 16, &last, sizeof last);
  EXPECT_EQ(checkedRecordCount(*event, 16), 262144U);
  const CoreDouble sample(*event, 262143);
  EXPECT_EQ(sample.timestamp, 99U);
  EXPECT_EQ(sample.value, -1.25);
}

TEST(EventReaders, CountOnePastTheAreaIsRefused) {
  auto event = makeEvent(QV_VALUE_TYPE_DOUBLE_DATA_TS, QV_EVENT_DATA_SIZE / 16 + 1);
  EXPECT_THAT([&] { checkedRecordCount(*event, 16); },
              ::testing::ThrowsMessage<QVException>(
                  "Event count 262145 of records of 16 bytes exceeds the event data area of 4194304 bytes."));
  EXPECT_THROW(CoreDouble(*event, 262144), QVException);
}

TEST(EventReaders, IndexAtOrAboveTheCountIsRefused) {
  auto event = makeEvent(QV_VALUE_TYPE_DEMOD_SAMPLE, 2);
  EXPECT_NO_THROW(CoreDemodSample(*event, 1));
  EXPECT_THAT(
      [&] { CoreDemodSample(*event, 2); },
      ::testing::ThrowsMessage<QVException>("Event record 2 requested, but the event holds only 2 records."));
}

TEST(EventReaders, RecordsNeedNoAlignment) {
  // Records of 36 bytes put every second 64-bit field off its natural alignment; the reader copies.
  auto event = makeEvent(QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, 3);
  for (uint32_t i = 0; i < 3; ++i) {
    QVTreeChangeDataOld raw{};
    raw.action = 10 + i;
    std::snprintf(raw.name, sizeof raw.name, "/dev1/n%u", i);
    std::memcpy(event->data + i * sizeof raw, &raw, sizeof raw);
  }
  const CoreTreeChange third(readTreeChangeRecordOld(*event, 2));
  EXPECT_EQ(third.timestamp, 0U);
  EXPECT_EQ(third.action, 12U);
  EXPECT_EQ(third.name, "/dev1/n2");
}

TEST(EventReaders, PathOf255CharactersIsRead) {
  auto event = makeEvent(QV_VALUE_TYPE_DOUBLE, 0);
  std::memset(event->path, 'a', 255);
  event->path[255] = '\0';
  EXPECT_EQ(eventPath(*event).size(), 255U);
  event->path[255] = 'a';
  EXPECT_THAT([&] { eventPath(*event); },
              ::testing::ThrowsMessage<QVException>("Event path is not terminated within its 256 bytes."));
}

TEST(EventReaders, PathIsWrittenUpperCasedAndCutAt255Characters) {
  auto event = makeEvent(QV_VALUE_TYPE_DOUBLE, 0);
  setEventPath(*event, "/dev2345/demods/0/sample");
  EXPECT_STREQ(event->path, "/DEV2345/DEMODS/0/SAMPLE");
  EXPECT_EQ(getEventPathLower(*event), "/dev2345/demods/0/sample");
  for (const size_t length : {255U, 300U}) {
    setEventPath(*event, std::string(length, 'a'));
    EXPECT_EQ(getEventPath(*event), std::string(255, 'A'));
  }
  event->valueType = QV_VALUE_TYPE_DOUBLE;
  event->count = 3;
  clearEvent(*event);
  EXPECT_EQ(event->valueType, 0U);
  EXPECT_EQ(event->count, 0U);
  EXPECT_EQ(getEventPath(*event), "");
}

TEST(EventReaders, ByteArrayKeepsZeroBytesAndReadsNoFurther) {
  auto event = makeEvent(QV_VALUE_TYPE_BYTE_ARRAY_TS, 1);
  const uint64_t ts = 5;
  const uint32_t length = 3;
  std::memcpy(event->data, &ts, 8);
  std::memcpy(event->data + 8, &length, 4);
  std::memcpy(event->data + 12, "a\0bXYZ", 6);
  const CoreString s(readTimedByteArrayRecord(*event));
  EXPECT_EQ(s.timestamp, 5U);
  EXPECT_EQ(s.value, std::string("a\0b", 3));
}

TEST(EventReaders, VectorBlockPayloadFollowsItsHeader) {
  auto event = makeEvent(QV_VALUE_TYPE_VECTOR_DATA, 1);
  QVVectorBlockHeader header{};
  header.blockElements = 2;
  header.elementType = QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE;
  std::memcpy(event->data, &header, sizeof header);
  const VectorBlockRecord block = readVectorBlockRecord(*event, 0);
  EXPECT_EQ(block.payload.data(), event->data + 296);
  EXPECT_EQ(block.payload.size(), 32U);
}

TEST(EventReaders, PwaBinBeyondItsCountIsRefused) {
  auto event = makeEvent(QV_VALUE_TYPE_PWA_WAVE, 1);
  QVPwaWaveHeader header{};
  header.binCount = 1;
  std::memcpy(event->data, &header, sizeof header);
  const PwaWaveRecord record = readPwaWaveRecord(*event);
  EXPECT_NO_THROW(record.bin(0));
  EXPECT_THROW(record.bin(1), QVException);
}

}  // namespace
}  // namespace quvane
