#include "quvane/kadrel_waves/interleave.hpp"

#include <gtest/gtest.h>

#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_waves/generator_exception_stub.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {
namespace {

class InterleaveTest : public ::testing::Test {
 protected:
  DeviceConstants constants = getDeviceConstants(8);
  Wavetable table{constants, 0, 0, ""};
  std::vector<std::string> warnings;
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
