#include "quvane/foundation/hw_time_constant.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/device_codes.hpp"

namespace quvane {
namespace {

using test::family;

constexpr uint32_t coarse = 0x20000;

// Log-spaced time constants from `first` up to, but not including, `last`.
std::vector<double> logSpaced(double first, double last, int count) {
  std::vector<double> values;
  const double ratio = std::pow(last / first, 1.0 / count);
  double value = first;
  for (int i = 0; i < count; ++i, value *= ratio) {
    if (value < last) {
      values.push_back(value);
    }
  }
  return values;
}

TEST(HwTimeConstant, DornikRangeAsDocumented) {
  const HwTimeConstant tc(family(4));
  EXPECT_NEAR(tc.minTimeConstant(), 3.3663e-7, 0.00005e-7);
  EXPECT_NEAR(tc.scaleSwitchTimeConstant(), 0.061152, 0.0000005);
  EXPECT_NEAR(tc.maxTimeConstant(), 250.54, 0.005);
}

// Reference time constants computed independently with mpmath at 40 significant digits from
// tc = -1 / ln(1 - k * step) / R, R = clock / divider (step 2^-18 with bit 17 set, else 2^-30).
struct ReferenceTc {
  uint32_t family;
  uint32_t registerValue;
  double seconds;
};

TEST(HwTimeConstant, TimeConstantsMatchIndependentReference) {
  const ReferenceTc cases[] = {
      {4, 0x3FFFF, 3.3663254813726872e-7},   {4, 4097, 0.061151886978202595},
      {4, 1, 250.53975881666667},            {4, 0x20002, 0.03058334999985165},
      {4, 0x203E8, 6.1050192350177925e-5},   {4, 100, 2.5053974726666649},
      {4, 2000, 0.12526976279996378},        {4, 0x2C350, 1.1025600662062975e-6},
      {16, 0x3FFFF, 3.0777832972550283e-8},  {16, 4097, 0.005591029666578523},
      {16, 1, 22.906492234666667},           {16, 0x203E8, 5.5817318720162675e-6},
      {16, 2000, 0.011453235455996689},      {1, 0x3FFFF, 7.8318592831935989e-7},
      {1, 4097, 0.14227173705132849},        {1, 1, 582.88841847142857},
      {1, 0x2C350, 2.5651397458677125e-6},   {1, 100, 5.8288839159999958},
      {2, 0x3FFFF, 1.0259277657516761e-7},   {2, 4097, 0.018636765555261743},
      {2, 1, 76.354974115555556},            {2, 0x20002, 0.0093206399999547886},
      {8, 0x3FFFF, 1.0259277657516761e-7},   {8, 1, 76.354974115555556},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << " register " << c.registerValue);
    const HwTimeConstant tc(family(c.family));
    EXPECT_NEAR(tc.toTimeConstant(c.registerValue), c.seconds, c.seconds * 1e-12);
  }
}

TEST(HwTimeConstant, RangeEndsAreTheTimeConstantsOfTheirRegisterValues) {
  for (const uint32_t f : {1U, 2U, 4U, 8U, 16U}) {
    SCOPED_TRACE(f);
    const HwTimeConstant tc(family(f));
    EXPECT_NEAR(tc.toTimeConstant(0x3FFFF), tc.minTimeConstant(), tc.minTimeConstant() * 1e-12);
    EXPECT_NEAR(tc.toTimeConstant(1), tc.maxTimeConstant(), tc.maxTimeConstant() * 1e-12);
    EXPECT_DOUBLE_EQ(tc.toTimeConstant(4097), tc.scaleSwitchTimeConstant());
  }
  // Fenvik: R = 6 GHz / 128 = 46875000.
  const HwTimeConstant fenvik(family(16));
  EXPECT_DOUBLE_EQ(fenvik.maxTimeConstant(), 1073741823.5 / 46875000.0);
  EXPECT_DOUBLE_EQ(fenvik.minTimeConstant(), 1.4427109205882944 / 46875000.0);
}

TEST(HwTimeConstant, ClampsAtBothEnds) {
  for (const uint32_t f : {1U, 2U, 4U, 8U, 16U}) {
    SCOPED_TRACE(f);
    const HwTimeConstant tc(family(f));
    const double min = tc.minTimeConstant();
    const double max = tc.maxTimeConstant();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // NaN clamps like a too short time constant rather than reaching an integer conversion.
    for (const double t :
         {min, min * 0.999, min / 2, 1e-15, 0.0, -1.0, -inf, std::numeric_limits<double>::quiet_NaN()}) {
      SCOPED_TRACE(t);
      EXPECT_EQ(tc.toRegisterValue(t), 0x3FFFFU);
    }
    for (const double t : {max, max * 1.001, max * 2, 1e12, inf}) {
      SCOPED_TRACE(t);
      EXPECT_EQ(tc.toRegisterValue(t), 1U);
    }
  }
}

// Nearest register values found independently with mpmath by comparing the time constants of
// every register value this conversion can produce (fine 1..4097 at or above the scale switch,
// 4097 and the coarse values below it).
struct ReferenceRegister {
  uint32_t family;
  double seconds;
  uint32_t registerValue;
};

TEST(HwTimeConstant, RegisterValuesMatchIndependentReference) {
  const ReferenceRegister cases[] = {
      {4, 1e-6, 0x2D51B}, {4, 1e-3, 0x2003D}, {4, 0.01, 0x20006}, {4, 0.04, 0x20002},
      {4, 0.05, 0x1001},  {4, 0.1, 0x9C9},    {4, 1.0, 0xFB},     {4, 10.0, 0x19},
      {4, 100.0, 0x3},    {16, 1e-7, 0x2C4B9}, {16, 1e-4, 0x20038}, {16, 0.01, 0x8F3},
      {16, 1.0, 0x17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "family " << c.family << " tc " << c.seconds);
    EXPECT_EQ(HwTimeConstant(family(c.family)).toRegisterValue(c.seconds), c.registerValue);
  }
}

TEST(HwTimeConstant, ScaleSwitch) {
  for (const uint32_t f : {1U, 2U, 4U, 8U, 16U}) {
    SCOPED_TRACE(f);
    const HwTimeConstant tc(family(f));
    const double sw = tc.scaleSwitchTimeConstant();
    EXPECT_EQ(tc.toRegisterValue(sw), 4097U);
    EXPECT_EQ(tc.toRegisterValue(tc.toTimeConstant(4097)), 4097U);
    // Just below the switch the fine value 4097 is still nearest; further down only coarse ones.
    EXPECT_EQ(tc.toRegisterValue(std::nextafter(sw, 0.0)), 4097U);
    EXPECT_EQ(tc.toRegisterValue(sw * 0.99), 4097U);
    EXPECT_EQ(tc.toRegisterValue(sw * 0.7), coarse | 2U);
    EXPECT_EQ(tc.toRegisterValue(sw * 0.01) & coarse, coarse);
    // At and above the switch only fine values.
    for (const double t : logSpaced(sw, tc.maxTimeConstant(), 2000)) {
      const uint32_t value = tc.toRegisterValue(t);
      ASSERT_EQ(value & coarse, 0U) << t;
      ASSERT_GE(value, 1U) << t;
      ASSERT_LE(value, 4097U) << t;
    }
  }
}

TEST(HwTimeConstant, BelowTheSwitchNoFineValueButTheSwitchValue) {
  for (const uint32_t f : {1U, 2U, 4U, 8U, 16U}) {
    SCOPED_TRACE(f);
    const HwTimeConstant tc(family(f));
    // The fine values 4098..8191 have time constants between those of 4097 and coarse 2, yet
    // are never chosen.
    EXPECT_LT(tc.toTimeConstant(8191), tc.toTimeConstant(4097));
    EXPECT_GT(tc.toTimeConstant(4098), tc.toTimeConstant(coarse | 2U));
    for (const uint32_t fine : {4098U, 5000U, 6000U, 8191U}) {
      const double t = tc.toTimeConstant(fine);
      const uint32_t value = tc.toRegisterValue(t);
      EXPECT_TRUE(value == 4097U || value == (coarse | 2U)) << fine << " -> " << value;
    }
    for (const double t : logSpaced(tc.minTimeConstant(), tc.scaleSwitchTimeConstant(), 20000)) {
      const uint32_t value = tc.toRegisterValue(t);
      ASSERT_TRUE((value & coarse) != 0 || value == 4097U) << t << " -> " << value;
      ASSERT_GE(value & ~coarse, 2U) << t;
    }
  }
}

TEST(HwTimeConstant, SnappingIsIdempotent) {
  for (const uint32_t f : {1U, 2U, 4U, 8U, 16U}) {
    SCOPED_TRACE(f);
    const HwTimeConstant tc(family(f));
    int mismatches = 0;
    for (uint32_t value = 1; value <= 4097; ++value) {
      if (tc.toRegisterValue(tc.toTimeConstant(value)) != value && ++mismatches < 5) {
        ADD_FAILURE() << "fine " << value;
      }
    }
    for (uint32_t mantissa = 2; mantissa <= 0x1FFFF; ++mantissa) {
      const uint32_t value = coarse | mantissa;
      if (tc.toRegisterValue(tc.toTimeConstant(value)) != value && ++mismatches < 5) {
        ADD_FAILURE() << "coarse " << mantissa;
      }
    }
    EXPECT_EQ(mismatches, 0);
    // Snapping a snapped time constant changes nothing.
    for (const double t : logSpaced(tc.minTimeConstant() / 2, tc.maxTimeConstant() * 2, 5000)) {
      const double snapped = tc.toTimeConstant(tc.toRegisterValue(t));
      ASSERT_EQ(tc.toTimeConstant(tc.toRegisterValue(snapped)), snapped) << t;
    }
  }
}

TEST(HwTimeConstant, CatrelAndEvranoAreIdentical) {
  const HwTimeConstant catrel(family(2));
  const HwTimeConstant evrano(family(8));
  EXPECT_EQ(catrel.minTimeConstant(), evrano.minTimeConstant());
  EXPECT_EQ(catrel.scaleSwitchTimeConstant(), evrano.scaleSwitchTimeConstant());
  EXPECT_EQ(catrel.maxTimeConstant(), evrano.maxTimeConstant());
  for (const double t : logSpaced(1e-9, 1e3, 3000)) {
    ASSERT_EQ(catrel.toRegisterValue(t), evrano.toRegisterValue(t)) << t;
  }
  for (uint32_t value = 1; value < 0x40000; value += 97) {
    ASSERT_EQ(catrel.toTimeConstant(value), evrano.toTimeConstant(value)) << value;
  }
}

TEST(HwTimeConstant, FamiliesWithoutFilterTableAreRejected) {
  for (const uint32_t f : {32U, 128U, 0U, 64U, 256U, 512U, 6U, 0xFFFFFFFFU}) {
    SCOPED_TRACE(f);
    try {
      HwTimeConstant tc(family(f));
      ADD_FAILURE() << "no exception";
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), "Unknown device family.");
      EXPECT_EQ(e.code(), 0x8000);
      const auto* function = boost::get_error_info<boost::throw_function>(e);
      ASSERT_NE(function, nullptr);
      EXPECT_EQ(std::string(*function), "HwTimeConstant");
    }
  }
}

}  // namespace
}  // namespace quvane
