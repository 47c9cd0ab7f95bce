#include "quvane/kadrel_waves/sample_encoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quvane::kadrel {
namespace {

struct EncodingCase {
  double sample;
  unsigned markers;
  std::uint16_t word14;
  std::uint16_t word15;
  std::uint16_t word16;
};

// Full scale is symmetric (-F, not -F-1), halves round away from zero, out-of-range samples clamp
// and marker bits above the field width are dropped.
TEST(SampleEncoding, WordsOfTheThreeFormats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const EncodingCase cases[] = {
      {1.0, 0, 0x7FFC, 0x7FFE, 0x7FFF},
      {-1.0, 0, 0x8004, 0x8002, 0x8001},
      {2.0, 0, 0x7FFC, 0x7FFE, 0x7FFF},
      {-3.0, 0, 0x8004, 0x8002, 0x8001},
      {0.5, 0, 0x4000, 0x4000, 0x4000},
      {-0.5, 0, 0xC000, 0xC000, 0xC000},
      {0.0, 0xFF, 3, 1, 0},
      {1.0, 3, 32767, 0x7FFF, 0x7FFF},
      {-1.0, 2, 0x8006, 0x8002, 0x8001},
      {0.00006, 1, 1, 3, 2},
      {nan, 1, 1, 1, 0},
      {std::numeric_limits<double>::infinity(), 0, 0x7FFC, 0x7FFE, 0x7FFF},
      {-std::numeric_limits<double>::infinity(), 0, 0x8004, 0x8002, 0x8001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sample " << c.sample << " markers " << c.markers);
    EXPECT_EQ(encodeSample14Marker2(c.markers, c.sample), c.word14);
    EXPECT_EQ(encodeSample15Marker1(c.markers, c.sample), c.word15);
    EXPECT_EQ(encodeSample16(c.sample), c.word16);
  }
}

TEST(SampleEncoding, ValuesFromTheReferenceTable) {
  EXPECT_EQ(encodeSample14Marker2(3, 1.0), 32767);
  EXPECT_EQ(encodeSample14Marker2(0, -1.0), 32772);
  EXPECT_EQ(encodeSample14Marker2(2, 2.5), encodeSample14Marker2(2, 1.0));
  EXPECT_EQ(encodeSample14Marker2(1, 0.00006), 1);
  EXPECT_EQ(encodeSample15Marker1(1, 0.5), 16385);
  EXPECT_EQ(encodeSample16(-0.5), 49152);
}

TEST(SampleEncoding, Decoding) {
  EXPECT_DOUBLE_EQ(decodeSample16Marker2(32767), 32764.0 / 32767.0);
  EXPECT_EQ(decodeMarkers16(32767), 3);
  EXPECT_DOUBLE_EQ(decodeSample16Marker2(0x8004), -32764.0 / 32767.0);
  // Only the low 16 bits count.
  EXPECT_DOUBLE_EQ(decodeSample16Marker2(0x18004), -32764.0 / 32767.0);
  EXPECT_EQ(decodeMarkers16(0xFFFEu), 2);
  EXPECT_DOUBLE_EQ(decodeSample18Marker2(32767 << 2), 1.0);
  EXPECT_DOUBLE_EQ(decodeSample18Marker2(3), 0.0);
  // The shift is logical: a negative cell value does not drag its sign bit down.
  EXPECT_DOUBLE_EQ(decodeSample18Marker2(-4), -1.0 / 32767.0);
  EXPECT_DOUBLE_EQ(decodeSample18Marker2(static_cast<int>(0x8000u << 2)), -32768.0 / 32767.0);
}

// A word written with two marker bits reads back as its sample and its markers: within half a step
// of rounding plus the scale difference (the decoder divides by 32767, the encoder used 4 x 8191).
TEST(SampleEncoding, RoundTripOfFourteenBitWords) {
  for (int i = -1000; i <= 1000; ++i) {
    const double sample = i / 1000.0;
    const unsigned markers = static_cast<unsigned>(i) & 3u;
    const auto word = encodeSample14Marker2(markers, sample);
    EXPECT_NEAR(decodeSample16Marker2(word), sample, 0.5 / 8191.0 + 3.0 / 32767.0) << sample;
    EXPECT_EQ(decodeMarkers16(word), static_cast<int>(markers)) << sample;
  }
}

}  // namespace
}  // namespace quvane::kadrel
