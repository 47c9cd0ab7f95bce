#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_vector_data.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/sample_statistics.hpp"
#include "quvane/test/vector_test_support.hpp"

namespace quvane {
namespace {

using test::appendBytes;
using test::infoWord;
using test::vectorEvent;
using test::kUint8;
using test::kUint32;
using Bytes = std::vector<uint8_t>;

const char* kMajorOneText =
    "The extra header version sent by the device (1.0.0) is not supported. Consider to upgrade the Tessora "
    "API.";

/// Completes `record` with one uint8 block of `header` followed by `data`.
template <typename R>
void complete(R& record, const Bytes& header, const Bytes& data, uint32_t minor, uint32_t major = 0,
              uint64_t timestamp = 1000) {
  ASSERT_EQ(header.size() % 4, 0u);
  Bytes all = header;
  all.insert(all.end(), data.begin(), data.end());
  const auto info = infoWord(static_cast<uint32_t>(header.size() / 4), minor, major);
  const auto event = vectorEvent(QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR, "/dev1/x",
                                 test::wholeVector(timestamp, kUint8, 1, all, info));
  ASSERT_TRUE(record.addTransferBlock(readVectorBlockRecord(*event, 0)));
}

Bytes resultLoggerHeader() {
  Bytes h;
  appendBytes<uint64_t>(h, 0x0102030405060708ull);
  appendBytes<uint32_t>(h, 17);
  appendBytes<uint32_t>(h, 0x80000001u);
  appendBytes<double>(h, 0.5);
  appendBytes<double>(h, 2.5e6);
  return h;
}

Bytes scopeHeader() {
  Bytes h;
  appendBytes<uint64_t>(h, 111);
  appendBytes<uint32_t>(h, 22);
  appendBytes<uint32_t>(h, 0x00010000u);
  appendBytes<double>(h, 0.125);
  appendBytes<double>(h, 3e6);
  appendBytes<uint64_t>(h, 444);
  appendBytes<uint32_t>(h, 55);
  appendBytes<uint32_t>(h, 66);
  appendBytes<uint32_t>(h, 77);  // 48: totalsegments
  appendBytes<uint32_t>(h, 88);
  appendBytes<uint32_t>(h, 99);
  appendBytes<uint32_t>(h, 1010);
  return h;
}

Bytes demodHeader() {
  Bytes h;
  appendBytes<uint64_t>(h, 0x1122334455667788ull);
  appendBytes<uint32_t>(h, 7);
  appendBytes<uint8_t>(h, 0x03);
  appendBytes<uint8_t>(h, 0x5A);
  appendBytes<uint16_t>(h, 0xFFFF);
  for (uint32_t w : {1u, 2u, 3u, 4u}) {
    appendBytes<uint32_t>(h, w);
  }
  appendBytes<double>(h, 0.25);
  appendBytes<double>(h, 1.5e6);
  appendBytes<int16_t>(h, -2);  // 48: oscillatorsource
  appendBytes<int16_t>(h, 3);
  return h;
}

Bytes first(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

TEST(FenvikResultLoggerVectorData, DefaultRecord) {
  const FenvikResultLoggerVectorData record;
  const auto& h = record.extraHeader();
  EXPECT_EQ(h.timestamp, 0u);
  EXPECT_EQ(h.dt, 0u);
  EXPECT_EQ(h.headerflags, 0u);
  EXPECT_EQ(h.scaling, 1.0);
  EXPECT_EQ(h.centerfreq, 0.0);
  EXPECT_FALSE(record.extraHeaderParsed());
}

class ResultLoggerVersion : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ResultLoggerVersion, MinorOneOrMoreReadsTheFiveValues) {
  FenvikResultLoggerVectorData record;
  complete(record, resultLoggerHeader(), {9, 9}, GetParam());
  const auto& h = record.extraHeader();
  EXPECT_EQ(h.timestamp, 0x0102030405060708ull);
  EXPECT_EQ(h.dt, 17u);
  EXPECT_EQ(h.headerflags, 0x80000001u);
  EXPECT_EQ(h.scaling, 0.5);
  EXPECT_EQ(h.centerfreq, 2.5e6);
  EXPECT_TRUE(record.extraHeaderParsed());
  EXPECT_EQ(*record.getData(), (Bytes{9, 9}));
}

INSTANTIATE_TEST_SUITE_P(Minors, ResultLoggerVersion, ::testing::Values(1u, 5u));

TEST(FenvikResultLoggerVectorData, MinorZeroKeepsTheValuesAndMarksParsed) {
  FenvikResultLoggerVectorData record;
  complete(record, resultLoggerHeader(), {}, 0);
  EXPECT_EQ(record.extraHeader().scaling, 1.0);
  EXPECT_EQ(record.extraHeader().timestamp, 0u);
  EXPECT_TRUE(record.extraHeaderParsed());
}

TEST(FenvikRecords, MajorVersionOneIsRefusedWithItsText) {
  // Assembled in a plain vector it completes normally: information word 0x00200002.
  CoreVectorData plain;
  const auto event = vectorEvent(QV_VALUE_TYPE_VECTOR_DATA, "/dev1/x",
                                 test::wholeVector(5, kUint8, 1, Bytes(12, 1), 0x00200002u));
  ASSERT_TRUE(plain.addTransferBlock(readVectorBlockRecord(*event, 0)));
  EXPECT_EQ(plain.getExtraHeaderVersion(), (VersionTriple{1, 0, 0}));

  const auto refusedText = [&](auto record) {
    try {
      record = plain;
    } catch (const QVVersionException& e) {
      return std::string(e.what());
    }
    return std::string("<accepted>");
  };
  EXPECT_EQ(refusedText(FenvikResultLoggerVectorData()), kMajorOneText);
  EXPECT_EQ(refusedText(FenvikScopeVectorData()), kMajorOneText);
  EXPECT_EQ(refusedText(FenvikDemodulatorVectorData()), kMajorOneText);
  // The waveform has no extra header to read.
  EXPECT_EQ(refusedText(FenvikWaveformVectorData()), "<accepted>");

  // Completing such a vector in a Fenvik record raises from the block that completes it.
  FenvikDemodulatorVectorData demod;
  try {
    demod.addTransferBlock(readVectorBlockRecord(*event, 0));
    ADD_FAILURE() << "accepted";
  } catch (const QVVersionException& e) {
    EXPECT_STREQ(e.what(), kMajorOneText);
  }
  EXPECT_FALSE(demod.extraHeaderParsed());
}

TEST(FenvikScopeVectorData, DefaultRecord) {
  const FenvikScopeVectorData record;
  EXPECT_EQ(record.extraHeader().scaling, 1.0);
  EXPECT_EQ(record.extraHeader().totalsegments, 1u);
  EXPECT_EQ(record.extraHeader().firstsegmentindex, 1u);
  EXPECT_EQ(record.extraHeader().segments, 0u);
  EXPECT_FALSE(record.extraHeaderParsed());
}

TEST(FenvikScopeVectorData, VersionTwoReadsEveryField) {
  FenvikScopeVectorData record;
  complete(record, scopeHeader(), {1, 2}, 2);
  const auto& h = record.extraHeader();
  EXPECT_EQ(h.timestamp, 111u);
  EXPECT_EQ(h.dt, 22u);
  EXPECT_EQ(h.headerflags, 0x00010000u);
  EXPECT_EQ(h.scaling, 0.125);
  EXPECT_EQ(h.centerfreq, 3e6);
  EXPECT_EQ(h.triggertimestamp, 444u);
  EXPECT_EQ(h.inputselectaveragecount, 55u);
  EXPECT_EQ(h.segments, 66u);
  EXPECT_EQ(h.totalsegments, 77u);
  EXPECT_EQ(h.firstsegmentindex, 88u);
  EXPECT_EQ(h.words[0], 99u);
  EXPECT_EQ(h.words[1], 1010u);
  EXPECT_TRUE(record.extraHeaderParsed());
}

TEST(FenvikScopeVectorData, VersionOneReadsTheFirst48Bytes) {
  FenvikScopeVectorData record;
  complete(record, scopeHeader(), {}, 1);
  EXPECT_EQ(record.extraHeader().segments, 66u);
  EXPECT_EQ(record.extraHeader().totalsegments, 1u);
  EXPECT_EQ(record.extraHeader().firstsegmentindex, 1u);
  EXPECT_EQ(record.extraHeader().words[0], 0u);
}

TEST(FenvikScopeVectorData, VersionZeroKeepsTheDefaults) {
  FenvikScopeVectorData record;
  complete(record, scopeHeader(), {}, 0);
  EXPECT_EQ(record.extraHeader().scaling, 1.0);
  EXPECT_EQ(record.extraHeader().timestamp, 0u);
  EXPECT_TRUE(record.extraHeaderParsed());
}

TEST(FenvikScopeVectorData, ShortHeaderReadsWhatItHolds) {
  test::LogCapture log;
  FenvikScopeVectorData record;
  complete(record, first(scopeHeader(), 48), {}, 2);
  EXPECT_EQ(record.extraHeader().segments, 66u);
  EXPECT_EQ(record.extraHeader().totalsegments, 1u);
  EXPECT_TRUE(record.extraHeaderParsed());
  EXPECT_NE(log.text().find("Extra header of 48 bytes is shorter than the 64 bytes of its version 0.2.0"),
            std::string::npos);
}

TEST(FenvikDemodulatorVectorData, VersionTwoReadsEveryField) {
  FenvikDemodulatorVectorData record;
  complete(record, demodHeader(), {}, 2);
  const auto& h = record.extraHeader();
  EXPECT_EQ(h.timestamp, 0x1122334455667788ull);
  EXPECT_EQ(h.dt, 7u);
  EXPECT_TRUE(h.flag);
  EXPECT_EQ(h.byte, 0x5Au);
  EXPECT_EQ(h.words[0], 1u);
  EXPECT_EQ(h.words[3], 4u);
  EXPECT_EQ(h.scaling, 0.25);
  EXPECT_EQ(h.centerfreq, 1.5e6);
  EXPECT_EQ(h.oscillatorsource, -2);
  EXPECT_EQ(h.signalsource, 3);
  EXPECT_TRUE(record.extraHeaderParsed());
  EXPECT_FALSE(record.dtInTicks());
}

TEST(FenvikDemodulatorVectorData, VersionOneLeavesTheSources) {
  FenvikDemodulatorVectorData record;
  complete(record, first(demodHeader(), 48), {}, 1);
  EXPECT_EQ(record.extraHeader().centerfreq, 1.5e6);
  EXPECT_EQ(record.extraHeader().oscillatorsource, 0);
  EXPECT_EQ(record.extraHeader().signalsource, 0);
  EXPECT_TRUE(record.extraHeaderParsed());
}

TEST(FenvikDemodulatorVectorData, CopiesEqualTheirSource) {
  FenvikDemodulatorVectorData record;
  complete(record, demodHeader(), Bytes(32, 0), 2);
  record.convertDtToTicks(1.0 / 60e6, 14.0625e6);
  const FenvikDemodulatorVectorData copied(record);
  FenvikDemodulatorVectorData assigned;
  assigned = record;
  for (const auto* r : std::vector<const FenvikDemodulatorVectorData*>{&copied, &assigned}) {
    EXPECT_EQ(r->extraHeader().dt, 28u);
    EXPECT_TRUE(r->dtInTicks());
    EXPECT_TRUE(r->extraHeaderParsed());
    EXPECT_EQ(r->extraHeader().signalsource, 3);
    EXPECT_EQ(r->getData().get(), record.getData().get());
  }
}

TEST(FenvikDemodulatorVectorData, ConvertDtToTicks) {
  FenvikDemodulatorVectorData record;
  complete(record, demodHeader(), {}, 2);
  // trunc(1 / (14.0625e6 x 1/60e6)) = trunc(4.27) = 4 ticks per interval; a second call multiplies again.
  record.convertDtToTicks(1.0 / 60e6, 14.0625e6);
  EXPECT_EQ(record.extraHeader().dt, 28u);
  EXPECT_TRUE(record.dtInTicks());
  record.convertDtToTicks(1.0 / 60e6, 14.0625e6);
  EXPECT_EQ(record.extraHeader().dt, 112u);
}

TEST(FenvikDemodulatorVectorData, ConvertDtToTicksRefusesAFactorWithoutTickCount) {
  for (const double rate : {0.0, -1.0, std::nan("")}) {
    FenvikDemodulatorVectorData record;
    complete(record, demodHeader(), {}, 2);
    EXPECT_THROW(record.convertDtToTicks(1.0 / 60e6, rate), QVException);
    EXPECT_EQ(record.extraHeader().dt, 7u);
    EXPECT_FALSE(record.dtInTicks());
  }
}

TEST(FenvikDemodulatorVectorData, ComplexSamplesArePairsOfSigned64BitIntegers) {
  Bytes data;
  for (int64_t v : {int64_t{3}, int64_t{-4}, int64_t{-(int64_t{1} << 40)}, int64_t{8}}) {
    appendBytes(data, v);
  }
  data.push_back(0xEE);  // a trailing partial element is not an element
  data.insert(data.end(), 3, 0);
  FenvikDemodulatorVectorData record;
  complete(record, demodHeader(), data, 2);
  const DemodVectorElements samples = record.complexSamples();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].real, 3);
  EXPECT_EQ(samples[0].imag, -4);
  EXPECT_EQ(samples[1].real, -(int64_t{1} << 40));
  EXPECT_EQ(samples[1].imag, 8);

  ComplexSampleStatistics statistics(false);
  statistics.add(record);
  EXPECT_EQ(statistics.count(), 2u);
  EXPECT_DOUBLE_EQ(statistics.x().mean(), (3.0 - std::ldexp(1.0, 40)) * 0.25 / 2);
  EXPECT_DOUBLE_EQ(statistics.y().mean(), (-4.0 + 8.0) * 0.25 / 2);
}

FenvikWaveformVectorData waveform(uint8_t type, const Bytes& data, uint64_t timestamp = 1000) {
  FenvikWaveformVectorData record;
  const size_t size = type == kUint32 ? 4 : type == 8 ? 16 : 1;
  const auto event = vectorEvent(QV_VALUE_TYPE_FENVIK_WAVEFORM_VECTOR, "/dev1/w",
                                 test::wholeVector(timestamp, type, size, data));
  EXPECT_TRUE(record.addTransferBlock(readVectorBlockRecord(*event, 0)));
  return record;
}

std::vector<std::complex<double>> complexValues(const CoreVectorData& record) {
  std::vector<std::complex<double>> values(record.getData()->size() / 16);
  std::memcpy(values.data(), record.getData()->data(), values.size() * 16);
  return values;
}

TEST(FenvikWaveformVectorData, DecodesPairsOfIntegers) {
  Bytes raw;
  for (uint32_t v : {131071u, static_cast<uint32_t>(-131071), 0u, 65536u}) {
    appendBytes(raw, v);
  }
  FenvikWaveformVectorData record = waveform(kUint32, raw);
  const FenvikWaveformVectorData before(record);
  record.decodeSamples();
  EXPECT_EQ(record.elementType(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  const auto values = complexValues(record);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], std::complex<double>(1.0, -1.0));
  EXPECT_EQ(values[1].real(), 0.0);
  EXPECT_NEAR(values[1].imag(), 0.500003814, 1e-9);
  EXPECT_EQ(record.timestamp(), 1000u);
  // The record it was copied from keeps the raw elements.
  EXPECT_EQ(*before.getData(), raw);
}

TEST(FenvikWaveformVectorData, OddIntegerIsDropped) {
  Bytes raw;
  for (uint32_t v : {131071u, 0u, 5u}) {
    appendBytes(raw, v);
  }
  FenvikWaveformVectorData record = waveform(kUint32, raw);
  record.decodeSamples();
  EXPECT_EQ(complexValues(record), (std::vector<std::complex<double>>{{1.0, 0.0}}));
}

TEST(FenvikWaveformVectorData, ComplexElementsDecodeToNothing) {
  FenvikWaveformVectorData record = waveform(8, Bytes(32, 1));
  record.decodeSamples();
  EXPECT_EQ(record.elementType(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE);
  EXPECT_TRUE(record.getData()->empty());
}

/// A scope vector of int32 elements (as uint32) with the given header flags and centre frequency.
FenvikScopeVectorData scopeVector(uint32_t headerflags, double centerfreq,
                                  const std::vector<int32_t>& values) {
  Bytes h;
  appendBytes<uint64_t>(h, 1);
  appendBytes<uint32_t>(h, 2);
  appendBytes<uint32_t>(h, headerflags);
  appendBytes<double>(h, 0.5);
  appendBytes<double>(h, centerfreq);
  h.resize(48, 0);
  Bytes all = h;
  for (int32_t v : values) {
    appendBytes(all, v);
  }
  FenvikScopeVectorData record;
  const auto event = vectorEvent(QV_VALUE_TYPE_FENVIK_SCOPE_VECTOR, "/dev1/s",
                                 test::wholeVector(9, kUint32, 4, all, infoWord(12, 1, 0)));
  EXPECT_TRUE(record.addTransferBlock(readVectorBlockRecord(*event, 0)));
  return record;
}

std::vector<double> doubleValues(const CoreVectorData& record) {
  std::vector<double> values(record.getData()->size() / 8);
  std::memcpy(values.data(), record.getData()->data(), values.size() * 8);
  return values;
}

TEST(FenvikScopeVectorData, RealSamplesAreScaled) {
  auto record = scopeVector(0, 0.0, {2, -4, 6});
  int asked = 0;
  record.decodeSamplesWith([&] { return ++asked, true; });
  EXPECT_EQ(record.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(doubleValues(record), (std::vector<double>{1.0, -2.0, 3.0}));
  EXPECT_EQ(asked, 0);
}

TEST(FenvikScopeVectorData, LockInWithoutCentreFrequencyKeepsTheFirstOfEachPair) {
  auto record = scopeVector(1u << 16, 0.0, {2, 100, -4, 100});
  record.decodeSamplesWith([] { return true; });
  EXPECT_EQ(record.elementType(), QV_VECTOR_ELEMENT_TYPE_DOUBLE);
  EXPECT_EQ(doubleValues(record), (std::vector<double>{1.0, -2.0}));
}

TEST(FenvikScopeVectorData, ComplexPairsOtherwise) {
  auto lockIn = scopeVector(1u << 16, 0.0, {2, 4, 6});
  lockIn.decodeSamplesWith([] { return false; });
  EXPECT_EQ(complexValues(lockIn), (std::vector<std::complex<double>>{{1.0, 2.0}}));

  // With a centre frequency the device type is not asked.
  auto withCenter = scopeVector(1u << 16, 1e6, {2, 4});
  int asked = 0;
  withCenter.decodeSamplesWith([&] { return ++asked, true; });
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(complexValues(withCenter), (std::vector<std::complex<double>>{{1.0, 2.0}}));
}

}  // namespace
}  // namespace quvane
