#include "quvane/kadrel_waves/signal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quvane/kadrel_waves/binary_wave.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

using Bytes = std::vector<uint8_t>;
using Doubles = std::vector<double>;

TEST(Signal, ConstructorsSetChannelsLengthAndMarkerBits) {
  Signal fromSamples(Doubles{1, 2, 3, 4, 5, 6}, 2);
  EXPECT_EQ(fromSamples.channels, 2);
  EXPECT_EQ(fromSamples.length, 3u);
  EXPECT_EQ(fromSamples.markers, Bytes(6, 0));
  EXPECT_EQ(fromSamples.markerBits, Bytes(2, 0));

  Signal filled(6, 3, 3, 0.5);
  EXPECT_EQ(filled.length, 2u);
  EXPECT_EQ(filled.markers, Bytes(6, 3));
  EXPECT_EQ(filled.markerBits, Bytes(3, 3));

  Signal framed(10, Bytes{1, 0});
  EXPECT_EQ(framed.channels, 2);
  EXPECT_EQ(framed.length, 10u);
  EXPECT_TRUE(framed.samples.empty());
  EXPECT_GE(framed.samples.capacity(), 20u);

  Signal three(Doubles{1, 2, 3}, Bytes{1, 2, 3}, Bytes{3, 0, 0});
  EXPECT_EQ(three.channels, 3);
  EXPECT_EQ(three.length, 1u);

  Signal placeholder = Signal::makePlaceholder(8, Bytes{0, 1});
  EXPECT_TRUE(placeholder.placeholder);
  EXPECT_EQ(placeholder.length, 8u);
  EXPECT_EQ(placeholder.samples.capacity(), 0u);
}

TEST(Signal, ReservedLengthHoldsUntilPushesRecomputeIt) {
  Signal signal(uint64_t{3});
  EXPECT_EQ(signal.length, 3u);
  signal.push(0, 0.1);
  EXPECT_EQ(signal.length, 1u);
  signal.push(0, 0.2);
  signal.push(0, 0.3);
  EXPECT_EQ(signal.length, 3u);
}

TEST(Signal, PushCollectsMarkerBitsPerChannel) {
  Signal signal(2, Bytes{0, 0});
  signal.push(1, 0.0);
  signal.push(2, 0.0);
  signal.push(0, 0.0);
  signal.push(0, 0.0);
  EXPECT_EQ(signal.markerBits, (Bytes{1, 2}));
  EXPECT_EQ(signal.length, 2u);
}

TEST(Signal, AppendMaterialisesPlaceholdersAndOrsMarkerBits) {
  Signal signal(Doubles{1, 2}, Bytes{1, 0}, Bytes{1, 0});
  signal.append(Signal::makePlaceholder(2, Bytes{0, 2}));
  EXPECT_EQ(signal.samples, (Doubles{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(signal.markers, (Bytes{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(signal.markerBits, (Bytes{1, 2}));
  EXPECT_EQ(signal.length, 3u);
  signal.append(Signal(Doubles{}, 2));
  EXPECT_EQ(signal.length, 3u);
}

TEST(Signal, ReversedKeepsChannelOrderWithinFrames) {
  Signal signal(Doubles{10, 20, 11, 21, 12, 22}, Bytes{1, 2, 0, 0, 3, 0}, Bytes{3, 2});
  Signal back = signal.reversed();
  EXPECT_EQ(back.samples, (Doubles{12, 22, 11, 21, 10, 20}));
  EXPECT_EQ(back.markers, (Bytes{3, 0, 0, 0, 1, 2}));
  EXPECT_EQ(back.markerBits, signal.markerBits);
}

TEST(Signal, InterpolateStepsToTheEndWithoutRepeatingTheStart) {
  Signal line = Signal::interpolate(4, {0.0}, {1.0}, {1}, {2});
  EXPECT_EQ(line.samples, (Doubles{0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(line.markers, Bytes(4, 3));
  EXPECT_EQ(line.length, 4u);

  Signal two = Signal::interpolate(2, {0.0, 1.0}, {2.0, 0.0}, {0, 0}, {0, 0});
  EXPECT_EQ(two.samples, (Doubles{1.0, 0.5, 2.0, 0.0}));
  EXPECT_TRUE(Signal::interpolate(0, {0.0}, {1.0}, {0}, {0}).samples.empty());
}

TEST(Signal, NoChannelsMeansNoFrames) {
  Signal none(Doubles{1, 2}, 0);
  EXPECT_EQ(none.length, 0u);
  none.push(1, 3.0);
  EXPECT_EQ(none.length, 0u);
  EXPECT_EQ(none.reversed().samples, none.samples);
}

// A binary waveform file of the little-endian words, scanned as the wavetable scans it.
Signal scannedWords(const test::TempDir& dir, const std::vector<uint16_t>& words) {
  const std::string path = (dir.path() / "wave.bin").string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const uint16_t word : words) {
    out.put(static_cast<char>(word & 0xFF));
    out.put(static_cast<char>(word >> 8));
  }
  out.close();
  return scanBinaryWaveform(path, 1u << 20);
}

// A scanned file is its length and marker bits only; its samples come from the file when they are
// spelled out, zeros after them up to the length it was given.
TEST(Signal, FileSamplesStayInTheFileUntilTheyAreSpelledOut) {
  test::TempDir dir;
  Signal signal = scannedWords(dir, {0x4001, 0xC000, 0x0002});
  EXPECT_EQ(signal.channels, 1);
  EXPECT_EQ(signal.length, 3u);
  EXPECT_EQ(signal.markerBits, Bytes{3});
  EXPECT_EQ(signal.samples.capacity(), 0u);
  EXPECT_FALSE(signal.placeholder);
  ASSERT_TRUE(signal.inFiles());

  signal.setLength(5);
  EXPECT_EQ(signal.length, 5u);
  EXPECT_TRUE(signal.samples.empty());
  const Signal copy = signal;
  EXPECT_EQ(copy.fileWords, signal.fileWords);

  const Doubles words = {0x4000 / 32767.0, -0x4000 / 32767.0, 0.0};
  signal.materialise();
  EXPECT_FALSE(signal.inFiles());
  EXPECT_EQ(signal.samples, (Doubles{words[0], words[1], words[2], 0, 0}));
  EXPECT_EQ(signal.markers, (Bytes{1, 0, 2, 0, 0}));

  Signal joined(Doubles{0.5}, Bytes{0}, Bytes{0});
  joined.append(copy);
  EXPECT_EQ(joined.samples, (Doubles{0.5, words[0], words[1], words[2], 0, 0}));
  EXPECT_EQ(joined.markerBits, Bytes{3});
  EXPECT_EQ(copy.reversed().samples, (Doubles{0, 0, words[2], words[1], words[0]}));
  // An empty file has nothing to read later.
  EXPECT_FALSE(scannedWords(dir, {}).inFiles());
}

}  // namespace
}  // namespace quvane::kadrel
