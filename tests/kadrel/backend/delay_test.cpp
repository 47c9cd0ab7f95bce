#include "quvane/kadrel_backend/delay.hpp"

#include <gtest/gtest.h>

#include <locale>

namespace quvane::kadrel {
namespace {

struct SumCase {
  Delay x;
  Delay y;
  Delay sum;
};

TEST(DelayTest, SumOfEveryPairOfKinds) {
  const SumCase cases[] = {
      // Equal kinds add both ends.
      {{2, 0, delayExact}, {3, 0, delayExact}, {5, 0, delayExact}},
      {{2, 4, delayRange}, {3, 7, delayRange}, {5, 11, delayRange}},
      {{2, 0, delayAbout}, {3, 0, delayAbout}, {5, 0, delayAbout}},
      {{2, 1, delayAtLeast}, {3, 1, delayAtLeast}, {5, 2, delayAtLeast}},
      // A range's upper end comes from x's min when x is exact or open-ended.
      {{2, 9, delayExact}, {3, 7, delayRange}, {5, 9, delayRange}},
      {{2, 9, delayAtLeast}, {3, 7, delayRange}, {5, 9, delayRange}},
      {{2, 6, delayRange}, {3, 9, delayExact}, {5, 9, delayRange}},
      {{2, 6, delayRange}, {3, 9, delayAtLeast}, {5, 9, delayRange}},
      // Bounds win over exact; two different bounds give an estimate.
      {{2, 9, delayExact}, {3, 9, delayAbout}, {5, 0, delayAbout}},
      {{2, 9, delayExact}, {3, 9, delayAtLeast}, {5, 0, delayAtLeast}},
      {{2, 9, delayAbout}, {3, 9, delayExact}, {5, 0, delayAbout}},
      {{2, 9, delayAtLeast}, {3, 9, delayExact}, {5, 0, delayAtLeast}},
      {{2, 9, delayAbout}, {3, 9, delayAtLeast}, {5, 0, delayAbout}},
      {{2, 9, delayAtLeast}, {3, 9, delayAbout}, {5, 0, delayAbout}},
      // An estimate takes a range at its middle, halved toward zero.
      {{2, 9, delayAbout}, {3, 6, delayRange}, {6, 0, delayAbout}},
      {{3, 6, delayRange}, {2, 9, delayAbout}, {6, 0, delayAbout}},
      {{2, 9, delayAbout}, {-3, 0, delayRange}, {1, 0, delayAbout}},
      // A kind outside the table in a mixed pair gives the zero exact delay.
      {{2, 9, 7}, {3, 9, delayExact}, {0, 0, delayExact}},
      {{2, 9, delayRange}, {3, 9, -1}, {0, 0, delayExact}},
  };
  for (const SumCase& c : cases) {
    const Delay sum = c.x + c.y;
    EXPECT_EQ(sum, c.sum) << "kinds " << c.x.kind << " + " << c.y.kind << ": got {" << sum.min << ", "
                          << sum.max << ", " << sum.kind << "}";
  }
}

TEST(DelayTest, DefaultIsTheZeroExactDelay) {
  const Delay zero;
  EXPECT_EQ(zero, (Delay{0, 0, delayExact}));
}

struct TimeCase {
  int64_t cycles;
  int32_t picoseconds;
  const char* text;
};

TEST(DelayTest, CyclesAsTime) {
  const TimeCase cases[] = {
      {1, 3333, "3.33 ns"},   {0, 3333, "0 ps"},      {-1, 3333, "-3333 ps"},
      {300, 3333, "1e+03 ns"}, {301, 3333, "1 us"},    {999, 1, "999 ps"},
      {1000, 1, "1 ns"},       {999999, 1, "1e+03 ns"}, {1000000, 1, "1 us"},
      {123456789, 1, "123 us"}, {999999999, 1, "1e+03 us"}, {1000000000, 1, "1 ms"},
      {999999999999, 1, "1e+03 ms"}, {1000000000000, 1, "1 s"}, {12345678901234, 1, "12.3 s"},
      {-5000, 1, "-5000 ps"},  {2, 4444, "8.89 ns"},   {5, 4444, "22.2 ns"},
      {1500, 1, "1.5 ns"},
  };
  for (const TimeCase& c : cases) {
    EXPECT_EQ(formatCycles(c.cycles, c.picoseconds), c.text) << c.cycles << " x " << c.picoseconds << " ps";
  }
}

TEST(DelayTest, TextOfEachKind) {
  EXPECT_EQ(delayText(2, 0, delayExact, 4444), "8.89 ns");
  EXPECT_EQ(delayText(2, 5, delayRange, 4444), "8.89 ns..22.2 ns");
  EXPECT_EQ(delayText(2, 5, delayAbout, 4444), "~8.89 ns");
  EXPECT_EQ(delayText(2, 5, delayAtLeast, 4444), ">=8.89 ns");
  EXPECT_EQ(delayText(2, 5, 4, 4444), std::nullopt);
  EXPECT_EQ(delayText(2, 5, 0xFFFFFFFFLL, 4444), std::nullopt);
}

// A decimal comma as a program might set it for its own output.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
  char do_thousands_sep() const override { return '.'; }
};

TEST(DelayTest, TimeTextIgnoresTheProgramLocale) {
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  const std::string ns = formatCycles(2, 4444);
  const std::string ps = formatCycles(-1000, 1);
  std::locale::global(previous);
  EXPECT_EQ(ns, "8.89 ns");
  EXPECT_EQ(ps, "-1000 ps");
}

}  // namespace
}  // namespace quvane::kadrel
