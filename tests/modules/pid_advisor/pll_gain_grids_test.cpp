#include "quvane/module_pid_advisor/pll_gain_grids.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "quvane/test/non_finite.hpp"

namespace quvane {
namespace {

using test::kNaN;

struct GridCase {
  double (*quantise)(double);
  double in;
  double out;
};

class PllGainGrids : public ::testing::TestWithParam<GridCase> {};

TEST_P(PllGainGrids, MapToTheRepresentableGain) {
  const GridCase& c = GetParam();
  EXPECT_DOUBLE_EQ(c.quantise(c.in), c.out) << c.in;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PllGainGrids,
    ::testing::Values(
        GridCase{quantisePllP, 1.0, 920.0 / 920.35}, GridCase{quantisePllP, 50000.0, 36458.06052045417},
        GridCase{quantisePllP, 0.0005, 0.0010865431629271472}, GridCase{quantisePllP, 1e-21, 0.0},
        GridCase{quantisePllP, -3.0, 0.0}, GridCase{quantisePllP, kNaN, 36458.06052045417},
        GridCase{quantisePllP, 1000.0, std::round(920.35 * 1000.0 / 256) * 256 / 920.35},
        GridCase{quantisePllI, 1e9, 8198182.209104591}, GridCase{quantisePllI, -1.0, 0.0},
        GridCase{quantisePllI, 1e-6, 1.4912520340200542e-05},
        GridCase{quantisePllI, 1.0, std::round(1.02322 * 65536) / 67057.74592},
        GridCase{quantisePllI, 1000.0, std::round(1023.22) / 1.02322},
        GridCase{quantisePllI, 200000.0, std::round(1.02322 * 200000.0 / 64) * 64 / 1.02322},
        GridCase{quantisePllI, kNaN, 8198182.209104591}, GridCase{quantisePllD, -1.0, 0.0},
        GridCase{quantisePllD, 1e-14, 5.760133289152527e-13},
        GridCase{quantisePllD, 1e-9, std::round(6.7815271e9 * 1e-9 * 256) / 1.7360709376e12},
        GridCase{quantisePllD, 1e-6, std::round(6.7815271e3) / 6.7815271e9},
        GridCase{quantisePllD, 1.0, 1.932765261676828e-05}, GridCase{quantisePllD, kNaN, 1.932765261676828e-05}));

TEST(PllGainGrids, PSpecExampleValue) { EXPECT_EQ(quantisePllP(1.0), 0.9996197098929754); }

}  // namespace
}  // namespace quvane
