#include "quvane/kadrel_waves/interleave.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/generator_exception_stub.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::kadrel {
namespace {

class InterleaveTest : public ::testing::Test {
 protected:
  DeviceConstants constants = getDeviceConstants(8);
  Wavetable table{constants, 0, 0, ""};
  std::vector<std::string> warnings;
  test::TempDir dir;
  GeneratorWarning warn = [this](const std::string& text) { warnings.push_back(text); };

  // A wave whose channel c holds 100 * c + frame, marker byte c + 1 on every sample.
  std::string wave(uint16_t channels, uint64_t frames) {
    std::vector<uint8_t> bits(channels);
    for (uint16_t c = 0; c < channels; ++c) {
      bits[c] = static_cast<uint8_t>(c + 1);
    }
    Signal signal(frames, std::vector<uint8_t>(channels, 0));
    for (uint64_t f = 0; f < frames; ++f) {
      for (uint16_t c = 0; c < channels; ++c) {
        signal.push(bits[c], 100.0 * c + static_cast<double>(f));
      }
    }
    return table.newWaveformFromSignal(signal, "w", {Value(static_cast<int>(table.nameCounter))})->name;
  }
  // A binary waveform file of `words` words stepping through the samples, marker bits `markers`.
  WaveformPtr fileWave(const std::string& name, uint64_t words, unsigned markers) {
    const std::string path = (dir.path() / (name + ".bin")).string();
    std::ofstream out(path, std::ios::binary);
    for (uint64_t k = 0; k < words; ++k) {
      const auto word = static_cast<uint16_t>((k * 613) << 2 | (k & markers));
      out.put(static_cast<char>(word & 0xFF));
      out.put(static_cast<char>(word >> 8));
    }
    out.close();
    auto waveform = table.newWaveformFromSamples(name, Signal(), path, 1);
    waveform->file->binary = true;
    return waveform;
  }
  std::string placeholder(uint16_t channels, uint64_t frames) {
    auto w = table.newWaveformFromSignal(Signal::makePlaceholder(frames, std::vector<uint8_t>(channels, 0)),
                                         "placeholder", {});
    return w->name;
  }
};

TEST_F(InterleaveTest, ShorterWavesAreFilledWithZerosAndWarnOnce) {
  auto a = wave(1, 100);
  auto b = wave(2, 80);
  Signal out = interleaveSignals(table, {Value(a), Value(b)}, warn);
  EXPECT_EQ(out.channels, 3);
  EXPECT_EQ(out.length, 100u);
  ASSERT_EQ(out.samples.size(), 300u);
  EXPECT_EQ(out.samples[79 * 3 + 0], 79.0);
  EXPECT_EQ(out.samples[79 * 3 + 1], 79.0);
  EXPECT_EQ(out.samples[79 * 3 + 2], 179.0);
  EXPECT_EQ(out.markers[79 * 3 + 2], 2);
  for (uint64_t f = 80; f < 100; ++f) {
    EXPECT_EQ(out.samples[f * 3], static_cast<double>(f));
    EXPECT_EQ(out.samples[f * 3 + 1], 0.0);
    EXPECT_EQ(out.samples[f * 3 + 2], 0.0);
    EXPECT_EQ(out.markers[f * 3 + 1], 0);
  }
  EXPECT_EQ(out.markerBits, (std::vector<uint8_t>{1, 1, 2}));
  EXPECT_EQ(warnings, std::vector<std::string>{ErrorMessages::text(226)});
}

TEST_F(InterleaveTest, TrailingUnsignedIsTheMinimumLength) {
  auto a = wave(1, 100);
  auto b = wave(1, 100);
  Signal out = interleaveSignals(table, {Value(a), Value(b), Value(128u)}, warn);
  EXPECT_EQ(out.length, 128u);
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_THROW(interleaveSignals(table, {Value(a), Value(b), Value(128.0)}, warn), WaveformGeneratorException);
  warnings.clear();
  EXPECT_EQ(interleaveSignals(table, {Value(a), Value(b)}, warn).length, 100u);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(InterleaveTest, PlaceholdersStayPlaceholdersWithAllTheirChannels) {
  auto p = placeholder(1, 64);
  auto q = placeholder(2, 32);
  Signal both = interleaveSignals(table, {Value(p), Value(q)}, warn);
  EXPECT_TRUE(both.placeholder);
  EXPECT_EQ(both.channels, 3);
  EXPECT_EQ(both.length, 64u);
  both.materialise();
  EXPECT_EQ(both.samples.size(), 3u * 64u);

  auto a = wave(1, 16);
  Signal mixed = interleaveSignals(table, {Value(p), Value(a)}, warn);
  EXPECT_FALSE(mixed.placeholder);
  EXPECT_EQ(mixed.length, 64u);
  EXPECT_EQ(mixed.samples[2 * 5], 0.0);
  EXPECT_EQ(mixed.samples[2 * 5 + 1], 5.0);
}

// Waves whose samples stay in their files, beside zeros, make a signal that leaves them there; it
// reads as the same waves decoded first would have made it.
TEST_F(InterleaveTest, FileWavesSideBySideStayInTheirFiles) {
  const WaveformPtr a = fileWave("a", 100, 1);
  const WaveformPtr b = fileWave("b", 80, 2);
  const std::string p = placeholder(1, 64);
  Signal side = interleaveSignals(table, {Value("a"), Value("b"), Value(p)}, warn);
  ASSERT_TRUE(side.inFiles());
  EXPECT_EQ(side.fileWords.size(), 3u);
  EXPECT_EQ(side.fileWords[2], nullptr);
  EXPECT_EQ(side.channels, 3);
  EXPECT_EQ(side.length, 100u);
  EXPECT_EQ(side.markerBits, (std::vector<uint8_t>{1, 2, 0}));
  EXPECT_TRUE(side.samples.empty());
  EXPECT_TRUE(a->signal.inFiles());
  EXPECT_TRUE(b->signal.inFiles());
  EXPECT_EQ(warnings.size(), 1u);

  Signal grown = grow(table, {Value("b"), Value(96u)}, warn);
  EXPECT_TRUE(grown.inFiles());
  EXPECT_EQ(grown.length, 96u);

  table.loadWaveformFile(a);
  table.loadWaveformFile(b);
  const Signal decodedFirst = interleaveSignals(table, {Value("a"), Value("b"), Value(p)}, warn);
  EXPECT_FALSE(decodedFirst.inFiles());
  side.materialise();
  EXPECT_EQ(side.samples, decodedFirst.samples);
  EXPECT_EQ(side.markers, decodedFirst.markers);
  EXPECT_EQ(side.markerBits, decodedFirst.markerBits);
  grown.materialise();
  const Signal grownDecoded = grow(table, {Value("b"), Value(96u)}, warn);
  EXPECT_EQ(grown.samples, grownDecoded.samples);
  EXPECT_EQ(grown.markers, grownDecoded.markers);
}

// Beside a wave the program computed, a file's samples are decoded as that wave's are held.
TEST_F(InterleaveTest, AFileWaveBesideComputedSamplesIsDecoded) {
  const WaveformPtr a = fileWave("a", 16, 3);
  Signal mixed = interleaveSignals(table, {Value("a"), Value(wave(1, 16))}, warn);
  EXPECT_FALSE(mixed.inFiles());
  EXPECT_FALSE(a->signal.inFiles());
  ASSERT_EQ(mixed.samples.size(), 32u);
  EXPECT_EQ(mixed.samples[2 * 5], a->signal.samples[5]);
  EXPECT_EQ(mixed.samples[2 * 5 + 1], 5.0);
}

TEST_F(InterleaveTest, ChecksComeInArgumentOrder) {
  auto a = wave(1, 4);
  struct Case {
    std::vector<Value> args;
    std::string message;
    int64_t index;  // -1: not a value exception
  };
  const std::vector<Case> cases = {
      {{Value(a)}, ErrorMessages::format(58, "interleave", 2, 1), -1},
      {{Value(a), Value(3u)}, ErrorMessages::format(58, "interleave", 3, 2), -1},
      {{Value(a), Value(1)}, ErrorMessages::format(79, "interleave"), -1},
      {{Value(a), Value("gone"), Value(1)}, ErrorMessages::format(87, "interleave", "gone"), 2},
  };
  for (const auto& c : cases) {
    try {
      interleaveSignals(table, c.args, warn);
      ADD_FAILURE() << c.message;
    } catch (const WaveformGeneratorValueException& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(error.argumentIndex, c.index);
    } catch (const WaveformGeneratorException& error) {
      EXPECT_EQ(error.what(), c.message);
      EXPECT_EQ(c.index, -1);
    }
  }
}

TEST_F(InterleaveTest, WavesWithoutChannelsAreRefused) {
  auto a = wave(1, 4);
  auto empty = table.newWaveform("empty")->name;
  EXPECT_THROW(interleaveSignals(table, {Value(a), Value(empty)}, warn), WaveformGeneratorValueException);
  EXPECT_THROW(grow(table, {Value(empty), Value(4u)}, warn), WaveformGeneratorValueException);
}

TEST_F(InterleaveTest, GrowCutsOrExtendsAndAlwaysWarns) {
  auto a = wave(2, 100);
  Signal cut = grow(table, {Value(a), Value(64u)}, warn);
  EXPECT_EQ(cut.length, 64u);
  EXPECT_EQ(cut.samples[63 * 2 + 1], 163.0);
  EXPECT_EQ(warnings.size(), 1u);
  Signal longer = grow(table, {Value(a), Value(120u), Value(1)}, warn);
  EXPECT_EQ(longer.length, 120u);
  EXPECT_EQ(longer.samples[110 * 2], 0.0);
  EXPECT_EQ(longer.markerBits, (std::vector<uint8_t>{1, 2}));
  Signal placeholderGrown = grow(table, {Value(placeholder(2, 8)), Value(16u)}, warn);
  EXPECT_TRUE(placeholderGrown.placeholder);
  EXPECT_EQ(placeholderGrown.length, 16u);

  EXPECT_THROW(grow(table, {Value(a)}, warn), WaveformGeneratorException);
  EXPECT_THROW(grow(table, {Value(1), Value(2u)}, warn), WaveformGeneratorException);
  EXPECT_THROW(grow(table, {Value(a), Value(2)}, warn), WaveformGeneratorException);
  try {
    grow(table, {Value("gone"), Value(2u)}, warn);
    FAIL();
  } catch (const WaveformGeneratorValueException& error) {
    EXPECT_EQ(error.argumentIndex, 1);
  }
}

}  // namespace
}  // namespace quvane::kadrel
