#include "quvane/kadrel_waves/raw_wave.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_waves/binary_wave.hpp"
#include "quvane/kadrel_waves/sample_encoding.hpp"
#include "quvane/test/temp_dir.hpp"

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

std::vector<std::uint8_t> bytesOf(const RawWave& raw) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(raw.write([&bytes](const std::uint8_t* piece, std::size_t count) {
    bytes.insert(bytes.end(), piece, piece + count);
    return true;
  }));
  EXPECT_EQ(bytes.size(), raw.getSize());
  return bytes;
}

// The bytes as little-endian words.
std::vector<std::uint16_t> wordsOf(const RawWave& raw) {
  const auto bytes = bytesOf(raw);
  std::vector<std::uint16_t> words(bytes.size() / 2);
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
    EXPECT_EQ(bytesOf(*raw), std::vector<std::uint8_t>(4096, 0));
  }
  // The size needs no buffer: a huge reservation costs nothing, its zeros are made as they are written.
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

void writeWords(const std::string& path, const std::vector<std::uint16_t>& words) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto word : words) {
    out.put(static_cast<char>(word & 0xFF));
    out.put(static_cast<char>(word >> 8));
  }
}

// `count` words stepping through every sample value and marker use.
std::vector<std::uint16_t> rampWords(std::size_t count) {
  std::vector<std::uint16_t> words(count);
  for (std::size_t k = 0; k < count; ++k) words[k] = static_cast<std::uint16_t>(k * 37 << 2 | k % 4);
  return words;
}

std::vector<std::uint16_t> withMarkers(std::vector<std::uint16_t> words, unsigned markers) {
  for (auto& word : words) word = static_cast<std::uint16_t>((word & ~3u) | (word & markers));
  return words;
}

// Samples left in their file are encoded as they are read, in pieces: the same device words as the
// samples decoded whole, in every format and marker use, with the zeros a playable length adds.
TEST(RawWave, FileWordsEncodeAsTheSamplesDecodedWhole) {
  test::TempDir dir;
  const std::string path = (dir.path() / "wave.bin").string();
  const std::vector<std::uint16_t> extremes = {0x8000, 0x8001, 0x8002, 0x8003, 0x7FFC, 0x7FFF, 0x0000, 0x0003, 0xFFFF};
  const struct {
    const char* what;
    std::vector<std::uint16_t> words;
    std::uint64_t padding;
  } cases[] = {
      {"no markers", withMarkers(rampWords(4000), 0), 0},
      {"marker bit 0", withMarkers(rampWords(4001), 1), 15},
      {"marker bit 1", withMarkers(rampWords(4002), 2), 14},
      {"both markers over three pieces", rampWords(70001), 15},
      {"extremes", extremes, 7},
  };
  for (const auto& c : cases) {
    writeWords(path, c.words);
    for (const auto format : {SampleFormat{0}, SampleFormat{1}, SampleFormat{2}}) {
      SCOPED_TRACE(testing::Message() << c.what << ", format " << format);
      Signal lazy = scanBinaryWaveform(path, 1u << 30);
      lazy.setLength(lazy.length + c.padding);
      ASSERT_TRUE(lazy.inFiles());
      EXPECT_TRUE(lazy.samples.empty());
      Signal whole = lazy;
      whole.materialise();
      ASSERT_EQ(whole.samples.size(), c.words.size() + c.padding);
      const auto fromFile = makeRawWave(lazy, format);
      EXPECT_NE(dynamic_cast<RawWaveFromFile*>(fromFile.get()), nullptr);
      EXPECT_EQ(fromFile->getSize(), 2 * (c.words.size() + c.padding));
      EXPECT_EQ(bytesOf(*fromFile), bytesOf(*makeRawWave(whole, format)));
    }
  }
}

// Channels of several files (and one of none) are read side by side, frame by frame, each padded
// with zeros where its file ends.
TEST(RawWave, ChannelsOfSeveralFilesEncodeFrameByFrame) {
  test::TempDir dir;
  const std::string first = (dir.path() / "first.bin").string();
  const std::string second = (dir.path() / "second.bin").string();
  writeWords(first, rampWords(40001));
  writeWords(second, withMarkers(rampWords(3), 1));
  const Signal a = scanBinaryWaveform(first, 1u << 30);
  const Signal b = scanBinaryWaveform(second, 1u << 30);
  Signal side;
  side.fileWords = {a.fileWords.front(), nullptr, b.fileWords.front()};
  side.markerBits = {a.markerBits.front(), 0, b.markerBits.front()};
  side.channels = 3;
  side.length = 40005;
  Signal whole = side;
  whole.materialise();
  ASSERT_EQ(whole.samples.size(), 3u * 40005u);
  EXPECT_EQ(whole.samples[3 * 2 + 2], decodeSample16Marker2(rampWords(3)[2]));
  EXPECT_EQ(whole.samples[3 * 40000], decodeSample16Marker2(rampWords(40001)[40000]));
  EXPECT_EQ(whole.samples[3 * 40004], 0.0);
  for (const auto format : {SampleFormat{0}, SampleFormat{1}}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(bytesOf(*makeRawWave(side, format)), bytesOf(*makeRawWave(whole, format)));
  }
}

// The words are read from the file when the image is written: a file that is no longer the one
// whose length and marker bits the compile took is refused by name, not mixed in.
TEST(RawWave, AFileChangedSinceItsScanIsRefusedByName) {
  test::TempDir dir;
  const std::string path = (dir.path() / "wave.bin").string();
  const std::vector<std::uint16_t> words = rampWords(100);
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"longer", [&] { writeWords(path, rampWords(101)); }},
      {"shorter", [&] { writeWords(path, rampWords(99)); }},
      {"rewritten later", [&] {
         writeWords(path, withMarkers(words, 0));
         std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
       }},
      {"removed", [&] { std::filesystem::remove(path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeWords(path, words);
    const Signal lazy = scanBinaryWaveform(path, 1u << 30);
    c.change();
    const auto raw = makeRawWave(lazy, SampleFormat{1});
    std::size_t taken = 0;
    try {
      raw->write([&taken](const std::uint8_t*, std::size_t count) {
        taken += count;
        return true;
      });
      ADD_FAILURE() << "no exception";
    } catch (const QVAWGCompilerException& e) {
      EXPECT_EQ(std::string(e.what()),
                "waveform file '" + path + "' changed or went away while the program was compiled; compile again");
    }
    EXPECT_EQ(taken, 0u);
  }
}

// A sink that stops (a full disk) ends the writing: no further piece is encoded or asked of it.
TEST(RawWave, WritingEndsWhereTheSinkStops) {
  test::TempDir dir;
  const std::string path = (dir.path() / "wave.bin").string();
  writeWords(path, rampWords(100000));
  Signal placeholder = Signal::makePlaceholder(1u << 20, {0});
  for (const Signal& signal : {scanBinaryWaveform(path, 1u << 30), placeholder}) {
    int pieces = 0;
    EXPECT_FALSE(makeRawWave(signal, SampleFormat{1})->write([&pieces](const std::uint8_t*, std::size_t) {
      ++pieces;
      return false;
    }));
    EXPECT_EQ(pieces, 1);
  }
}

}  // namespace
}  // namespace quvane::kadrel
