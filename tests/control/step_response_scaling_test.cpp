// Step responses of loops whose poles span many decades, against their partial-fraction closed
// forms. Their canonical realisations have coefficients from 1 to 1e30 and beyond; integrated in
// the caller's time units the solves of the Rosenbrock steps lose every digit.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "quvane/control/state_space.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::control {
namespace {

/// gain * prod p_k / (s + p_k) for distinct real poles -p_k, as num/den with the highest power first.
TransferFn lags(const std::vector<double>& poles, double gain, double denScale) {
  std::vector<double> den{denScale};
  double product = gain;
  for (double p : poles) {
    std::vector<double> next(den.size() + 1, 0.0);
    for (std::size_t k = 0; k < den.size(); ++k) {
      next[k] += den[k];
      next[k + 1] += den[k] * p;
    }
    den = next;
    product *= p;
  }
  std::vector<double> num(den.size(), 0.0);
  num.back() = product * denScale;
  return TransferFn(num, den, {});
}

/// Its unit-step response: gain (1 - sum_k prod_{j != k} p_j / (p_j - p_k) e^(-p_k t)).
double lagsStep(const std::vector<double>& poles, double gain, double t) {
  double sum = 0.0;
  for (std::size_t k = 0; k < poles.size(); ++k) {
    double r = 1.0;
    for (std::size_t j = 0; j < poles.size(); ++j) {
      if (j != k) r *= poles[j] / (poles[j] - poles[k]);
    }
    sum += r * std::exp(-poles[k] * t);
  }
  return gain * (1.0 - sum);
}

struct SpreadCase {
  std::string name;
  std::vector<double> poles;
  double gain;
  double denScale;  // the same function with every coefficient multiplied by this
  double tEnd;
};

TEST(StepResponseScaling, WidelySpreadPolesFollowTheirClosedForms) {
  const std::vector<SpreadCase> cases = {
      {"one to 1e6 rad/s", {1.0, 1e6}, 1.0, 1.0, 8.0},
      {"five decades apart, fifth order", {1.0, 1e2, 1e4, 1e6, 1e8}, 2.0, 1.0, 8.0},
      {"fast loop, microseconds", {2e5, 3e6, 5e7, 7e8}, 1.0, 1.0, 4e-5},
      {"slow loop, coefficients near 1e-27", {3e-3, 1e-1, 5.0}, 0.5, 1e-27, 3e3},
      {"coefficients near 1e28", {10.0, 1e3, 1e5, 1e7}, 1.0, 1e28, 1.0},
  };
  const std::atomic<bool> interrupt{false};
  for (const SpreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t count = 250;
    const StateSpace model(lags(c.poles, c.gain, c.denScale));
    const auto response = model.stepResponse(count, &interrupt, 0.0, c.tEnd, 0.0);
    ASSERT_EQ(response.size(), count);
    const double dt = c.tEnd / static_cast<double>(count - 1);
    for (std::size_t i = 0; i < count; ++i) {
      // The grid is the caller's, exactly, whatever time the integration ran in.
      EXPECT_EQ(response[i].first, static_cast<double>(i) * dt);
      const double want = lagsStep(c.poles, c.gain, response[i].first);
      // Past the first few grid points the fast poles have died out; the slowest decides.
      if (i >= 3) {
        EXPECT_NEAR(response[i].second, want, 1e-4 * c.gain) << "at t = " << response[i].first;
      }
    }
    EXPECT_NEAR(response.front().second, 0.0, 1e-12);
  }
}

TEST(StepResponseScaling, RaisedFlagInterrupts) {
  const std::atomic<bool> interrupt{true};
  for (const TransferFn& tf : {lags({1.0, 1e2, 1e4, 1e6, 1e8}, 1.0, 1.0), TransferFn({5.0}, {1.0}, {})}) {
    EXPECT_THROW(StateSpace(tf).stepResponse(250, &interrupt, 0.0, 1.0, 0.0), QVInterruptException);
  }
}

}  // namespace
}  // namespace quvane::control
