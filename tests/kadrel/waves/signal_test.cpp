#include "quvane/kadrel_waves/signal.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quvane::kadrel
