// Fenvik scope vectors: the four kinds of result with their channel tables, segment splitting,
// the history entry per record and the element types refused.

#include "quvane/module_scope/fenvik_scope_processor.hpp"

#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/module_support/chunk_name_generator.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane::test {
namespace {

using detail::FenvikScopeKind;

TEST(FenvikScopeData, ResultsCarryTheirChannelTables) {
  struct Case {
    bool complex;
    int32_t mode;
    uint32_t segments;
    uint64_t perSegment;
    FenvikScopeKind kind;
    size_t values;
    std::array<uint8_t, 4> enable;
    std::array<uint8_t, 4> math;
    std::array<float, 4> scaling;
  };
  const Case cases[] = {
      {false, 1, 2, 500, FenvikScopeKind::realTime, 1000, {1, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}},
      {false, 3, 2, 500, FenvikScopeKind::realSpectrum, 256, {0, 0, 1, 0}, {0, 0, 2, 0}, {0, 0, 1, 0}},
      {true, 1, 3, 64, FenvikScopeKind::complexTime, 384, {1, 1, 0, 0}, {0, 0, 0, 0}, {1, 1, 0, 0}},
      {true, 3, 3, 64, FenvikScopeKind::complexSpectrum, 192, {0, 0, 1, 0}, {0, 0, 6, 0}, {0, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "complex " << c.complex << " mode " << c.mode);
    ScopeModuleSettings settings;
    settings.mode = c.mode;
    detail::FenvikScopeResult result;
    const uint64_t total = c.perSegment * c.segments;
    if (c.complex) {
      std::vector<std::complex<double>> values(total, {0.5, -0.25});
      result = detail::makeComplexScopeDataProcessor(&settings)->process(values, c.perSegment, c.segments, 1e-6);
    } else {
      std::vector<double> values(total, 0.5);
      result = detail::makeRealScopeDataProcessor(&settings)->process(values, c.perSegment, c.segments, 1e-6);
    }
    EXPECT_EQ(result.kind, c.kind);
    ASSERT_EQ(result.values.size(), c.values);
    FenvikScopeExtraHeader header;
    header.timestamp = 4000;
    header.dt = 8;
    header.segments = c.segments;
    header.inputselectaveragecount = 0x1203;
    header.centerfreq = 1e6;
    header.triggertimestamp = 4100;
    const CoreScopeWave w = detail::makeFenvikScopeWave(std::move(result), header, 2.5e-10);
    EXPECT_EQ(w.channelenable, c.enable);
    EXPECT_EQ(w.channelmath, c.math);
    EXPECT_EQ(w.channelscaling, c.scaling);
    for (size_t ch = 0; ch < 4; ++ch) EXPECT_EQ(w.channelinput[ch], c.enable[ch] != 0 ? 3 : 0);
    const uint32_t channels = c.kind == FenvikScopeKind::complexTime ? 2 : 1;
    EXPECT_EQ(w.channelCount, channels);
    EXPECT_EQ(w.totalsamples, c.values / channels);
    EXPECT_EQ(w.timestamp, 4000 + 8 * (c.values / channels));
    EXPECT_EQ(w.startTimestamp, 4000u);
    EXPECT_EQ(w.triggertimestamp, 4100u);
    EXPECT_DOUBLE_EQ(w.dt, 8 * 2.5e-10);
    EXPECT_EQ(w.flags, 8);
    EXPECT_EQ(w.sampleformat, 2);
    EXPECT_EQ(w.centerFrequency, 1e6);
    EXPECT_EQ(w.floatSamples.size(), c.values);
  }
}

TEST(FenvikScopeData, ComplexSpectrumIsCentredOnTheCentreFrequency) {
  ScopeModuleSettings settings;
  settings.mode = 3;
  settings.averagerWeight = 1;
  const size_t n = 64;
  std::vector<std::complex<double>> tone(n);
  for (size_t i = 0; i < n; ++i) tone[i] = std::polar(0.8, 2 * 3.141592653589793 * 5.0 * i / n);
  const auto result = detail::makeComplexScopeDataProcessor(&settings)->process(tone, n, 1, 1e-6);
  ASSERT_EQ(result.values.size(), n);
  EXPECT_NEAR(result.values[n / 2 + 5], 0.8, 1e-5) << "bin +5 lies five places above the centre";
  EXPECT_NEAR(result.values[n / 2], 0.0, 1e-5);
}

TEST(FenvikDataProcessor, EveryRecordMakesAnEntryAndOtherElementsAreRefused) {
  ScopeModuleSettings settings;
  auto history = std::make_shared<detail::ScopeHistory>(true);
  FenvikDataProcessor processor(history, &settings, TimeTracker::make(), std::make_shared<ChunkNameGenerator>());
  FenvikScopeVectorData record;
  const std::vector<double> values(100, 1.0);
  record.assign<double>(values);
  ASSERT_TRUE(processor.process(record, 2.5e-10));
  ASSERT_TRUE(processor.process(record, 2.5e-10));
  EXPECT_EQ(processor.records(), 2u);
  EXPECT_EQ(processor.progress(), 1.0);
  ASSERT_EQ(history->chunks(), 2u);
  const auto first = history->chunkList().front()->samples.back().sequencenumber;
  EXPECT_EQ(history->lastChunk().samples.back().sequencenumber, first + 1);
  EXPECT_TRUE(history->lastChunkHeader()->isFinished());
  EXPECT_EQ(history->lastChunkHeader()->grid_rows, 100u);

  FenvikScopeVectorData floats;
  const float raw[] = {1.0f, 2.0f};
  floats.assignBytes(QV_VECTOR_ELEMENT_TYPE_FLOAT,
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw), sizeof(raw)));
  EXPECT_EQ(messageOf([&] { processor.process(floats, 2.5e-10); }),
            "Unsupported data element type in FenvikDataProcessor.");
  EXPECT_EQ(history->chunks(), 2u);
}

}  // namespace
}  // namespace quvane::test
