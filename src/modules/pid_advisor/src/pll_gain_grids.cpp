#include "quvane/module_pid_advisor/pll_gain_grids.hpp"

#include <cmath>

namespace quvane {

// std::round rounds halves away from zero, as the registers' conversion does.

double quantisePllP(double x) {
  constexpr double kScale = 920.35;
  if (x < 1e-20) return 0.0;
  if (x < 0.0010865431629271472) return 0.0010865431629271472;
  if (x <= 142.4142989080241) return std::round(kScale * x) / kScale;
  if (x <= 36458.06052045417) return std::round(kScale * x / 256.0) * 256.0 / kScale;
  return 36458.06052045417;
}

double quantisePllI(double x) {
  constexpr double kScale = 1.02322;
  if (x < 1e-20) return 0.0;
  if (x < 1.4912520340200542e-05) return 1.4912520340200542e-05;
  if (x < 1.9546138660307655) return std::round(kScale * x * 65536.0) / 67057.74592;
  if (x <= 128096.59701725924) return std::round(kScale * x) / kScale;
  if (x < 8198182.209104591) return std::round(kScale * x / 64.0) * 64.0 / kScale;
  return 8198182.209104591;
}

double quantisePllD(double x) {
  constexpr double kScale = 6.7815271e9;
  if (x < 1e-20) return 0.0;
  if (x < 5.760133289152527e-13) return 5.760133289152527e-13;
  if (x < 3.774960952379e-08) return std::round(kScale * x * 256.0) / 1.7360709376e12;
  if (x <= 1.932765261676828e-05) return std::round(kScale * x) / kScale;
  return 1.932765261676828e-05;
}

}  // namespace quvane
