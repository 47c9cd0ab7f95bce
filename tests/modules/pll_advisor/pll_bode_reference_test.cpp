// The published closed-loop response against numpy: tests/modules/pll_advisor/pll_closed_loop.py
// computes T = L / (1 + L) from the loop's description (the controller in its parallel form), run
// from /usr/bin/python3; a missing interpreter or numpy fails the test.

#include <gtest/gtest.h>

#include <complex>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/module_pll_advisor/pll_calculation.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::test {
namespace {

PllWorkingValues searched(long long order, double target) {
  PllWorkingValues v;
  v.order = order;
  v.targetBw = target;
  searchPllCoefficients(v);
  return v;
}

PllWorkingValues given(long long order, int64_t e, double kp, double ki, double kd, double demodBw) {
  PllWorkingValues v;
  v.order = order;
  v.rateExponent = e;
  v.kp = kp;
  v.ki = ki;
  v.kd = kd;
  v.demodBw = demodBw;
  return v;
}

TEST(PllBodeReference, ClosedLoopEqualsNumpy) {
  std::vector<PllWorkingValues> cases;
  for (long long order = 1; order <= 8; ++order) {
    for (double target : {30.0, 1000.0, 10000.0, 50000.0}) cases.push_back(searched(order, target));
  }
  cases.push_back(given(1, 0, 90.0, 0.0, 0.0, 20000.0));
  cases.push_back(given(0, 3, 5000.0, 0.02, 0.0, 1.0));
  cases.push_back(given(3, 4, 3000.0, 0.01, 40.0, 8000.0));
  cases.push_back(given(2, 1, 8000.0, 0.0, 200.0, 150000.0));
  cases.push_back(given(8, 7, -30.0, -1e-5, 0.0, 50.0));

  TempDir dir;
  const std::string input = (dir.path() / "cases.txt").string();
  const std::string output = (dir.path() / "numpy.txt").string();
  {
    std::ofstream out(input);
    out << std::setprecision(17);
    for (PllWorkingValues& v : cases) {
      calculatePllResponse(v);
      out << v.order << ' ' << v.rateExponent << ' ' << v.kp << ' ' << v.ki << ' ' << v.kd << ' ' << v.demodBw << ' '
          << v.bodeGrid.size() << '\n';
      for (double f : v.bodeGrid) out << f << '\n';
    }
  }
  const std::string command =
      std::string("/usr/bin/python3 ") + QUVANE_PLL_REFERENCE + " " + input + " " + output;
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (needs /usr/bin/python3 with numpy)";

  std::ifstream in(output);
  double worst = 0.0;
  for (const PllWorkingValues& v : cases) {
    ASSERT_EQ(v.bodeX.size(), 250u);
    for (size_t i = 0; i < v.bodeX.size(); ++i) {
      double re = 0.0;
      double im = 0.0;
      ASSERT_TRUE(in >> re >> im);
      const std::complex<double> want(re, im);
      const std::complex<double> got(v.bodeX[i], v.bodeY[i]);
      const double relative = std::abs(got - want) / std::abs(want);
      worst = std::max(worst, relative);
      EXPECT_LE(relative, 1e-9) << "order " << v.order << " e " << v.rateExponent << " kp " << v.kp << " at "
                                << v.bodeGrid[i] << " Hz: " << got << " against " << want;
    }
  }
  double extra = 0.0;
  EXPECT_FALSE(in >> extra) << "numpy wrote more values than asked";
  std::ostringstream text;
  text << worst;
  RecordProperty("worst_relative_difference", text.str());
}

}  // namespace
}  // namespace quvane::test
