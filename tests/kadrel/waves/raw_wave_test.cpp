#include "quvane/kadrel_waves/raw_wave.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "quvane/kadrel_waves/sample_encoding.hpp"

namespace quvane::kadrel {
namespace {

Signal twoChannels(std::vector<std::uint8_t> markerBits) {
  Signal s;
  s.samples = {0.5, -0.5, 1.0, -1.0};
  s.markers = {3, 1, 2, 3};
  s.markerBits = std::move(markerBits);
  s.channels = 2;
  s.length = 2;
  return s;
}

// The bytes as little-endian words.
std::vector<std::uint16_t> wordsOf(RawWave& raw) {
  const auto* bytes = raw.getData();
  std::vector<std::uint16_t> words(raw.getSize() / 2);
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return words;
}

struct FormatCase {
  std::vector<std::uint8_t> markerBits;
  SampleFormat format;
  std::vector<std::uint16_t> words;
};

// The newer format picks the marker field once for the whole waveform from all its channels; the
// older one always has two marker bits.
TEST(RawWave, WordsPerFormatAndMarkerUse) {
  const FormatCase cases[] = {
      {{0, 0}, SampleFormat{1}, {0x4000, 0xC000, 0x7FFF, 0x8001}},
      {{1, 0}, SampleFormat{1}, {0x4001, 0xC001, 0x7FFE, 0x8003}},
      {{0, 2}, SampleFormat{1}, {0x4003, 0xC001, 0x7FFE, 0x8007}},
      {{4, 8}, SampleFormat{1}, {0x4000, 0xC000, 0x7FFF, 0x8001}},
      {{0, 0}, SampleFormat{0}, {0x4003, 0xC001, 0x7FFE, 0x8007}},
      {{0, 0}, SampleFormat{2}, {0x4003, 0xC001, 0x7FFE, 0x8007}},
      {{1, 1}, SampleFormat{7}, {0x4003, 0xC001, 0x7FFE, 0x8007}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " bits " << int(c.markerBits[0]) << ","
                                    << int(c.markerBits[1]));
    auto raw = makeRawWave(twoChannels(c.markerBits), c.format);
    EXPECT_EQ(raw->getSize(), 8u);
    EXPECT_EQ(wordsOf(*raw), c.words);
  }
}

TEST(RawWave, ConcreteClassesPerFormat) {
  EXPECT_NE(dynamic_cast<RawWaveBelmir16*>(makeRawWave(twoChannels({0, 0}), SampleFormat{1}).get()), nullptr);
  EXPECT_NE(dynamic_cast<RawWaveTarvok*>(makeRawWave(twoChannels({0, 0}), SampleFormat{2}).get()), nullptr);
  EXPECT_NE(dynamic_cast<RawWaveTarvok*>(makeRawWave(twoChannels({0, 0}), SampleFormat{0}).get()), nullptr);
}

TEST(RawWave, PlaceholderIsZerosOfChannelsTimesLength) {
  Signal s;
  s.markerBits = {3, 3};
  s.channels = 2;
  s.placeholder = true;
  s.length = 1024;
  for (const auto format : {SampleFormat{0}, SampleFormat{1}, SampleFormat{2}}) {
    auto raw = makeRawWave(s, format);
    ASSERT_NE(dynamic_cast<RawWavePlaceHolder*>(raw.get()), nullptr);
    EXPECT_EQ(raw->getSize(), 4096u);
    const auto* bytes = raw->getData();
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 4096), std::vector<std::uint8_t>(4096, 0));
  }
  // The size needs no buffer: a huge reservation costs nothing until its bytes are asked for.
  s.length = 1ull << 40;
  EXPECT_EQ(makeRawWave(s, SampleFormat{1})->getSize(), 1ull << 42);
}

TEST(RawWave, EmptySignalAndShortMarkerVector) {
  Signal empty;
  empty.markerBits = {0};
  empty.channels = 1;
  EXPECT_EQ(makeRawWave(empty, SampleFormat{1})->getSize(), 0u);
  // Missing marker bytes count as 0 rather than being read past the end.
  Signal shortMarkers = twoChannels({3, 3});
  shortMarkers.markers.resize(1);
  auto raw = makeRawWave(shortMarkers, SampleFormat{0});
  EXPECT_EQ(wordsOf(*raw), (std::vector<std::uint16_t>{0x4003, 0xC000, 0x7FFC, 0x8004}));
}

}  // namespace
}  // namespace quvane::kadrel
