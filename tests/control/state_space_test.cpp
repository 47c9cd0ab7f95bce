// Step responses against closed forms. The grids are coarse (a few points per time constant), so a
// first-order integrator would miss by percent where the Rosenbrock steps stay within 1e-4.

#include <atomic>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "quvane/control/state_space.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::control {
namespace {

TransferFn continuousTf(std::vector<double> num, std::vector<double> den) { return TransferFn(num, den, {}); }

TEST(StateSpace, ControllableCanonicalForm) {
  const StateSpace second(continuousTf({0, 2, 6}, {2, 4, 8}));
  ASSERT_EQ(second.A.size1(), 2u);
  EXPECT_EQ(second.A(0, 0), -2);
  EXPECT_EQ(second.A(0, 1), -4);
  EXPECT_EQ(second.A(1, 0), 1);
  EXPECT_EQ(second.A(1, 1), 0);
  EXPECT_EQ(second.B(0, 0), 1);
  EXPECT_EQ(second.B(1, 0), 0);
  EXPECT_EQ(second.C(0, 0), 1);
  EXPECT_EQ(second.C(0, 1), 3);
  EXPECT_EQ(second.D(0, 0), 0);

  const StateSpace biproper(continuousTf({2, 4}, {1, 2}));
  EXPECT_EQ(biproper.A(0, 0), -2);
  EXPECT_EQ(biproper.C(0, 0), 0);
  EXPECT_EQ(biproper.D(0, 0), 2);

  const StateSpace gain(continuousTf({5}, {1}));
  EXPECT_EQ(gain.A.size1(), 0u);
  EXPECT_EQ(gain.C.size1(), 1u);
  EXPECT_EQ(gain.C.size2(), 0u);
  EXPECT_EQ(gain.D(0, 0), 5);

  const StateSpace delayed(TransferFn({0, 1}, {1, 1}, {0.0, 0.25, "", "", ""}));
  EXPECT_EQ(delayed.delay, 0.25);
}

struct StepCase {
  const char* name;
  std::vector<double> num;
  std::vector<double> den;
  double tStart;
  double tEnd;
  size_t count;
  std::function<double(double)> exact;
};

TEST(StateSpace, StepResponsesFollowClosedForms) {
  const double zeta = 0.2;
  const double wn = 3.0;
  const double wd = wn * std::sqrt(1 - zeta * zeta);
  const std::vector<StepCase> cases = {
      {"1/(s+1)", {0, 1}, {1, 1}, 0, 1, 11, [](double t) { return 1 - std::exp(-t); }},
      {"1/(s+1) coarse", {0, 1}, {1, 1}, 0, 10, 21, [](double t) { return 1 - std::exp(-t); }},
      {"5/(0.2s+1)", {0, 5}, {0.2, 1}, 0, 1, 21, [](double t) { return 5 * (1 - std::exp(-t / 0.2)); }},
      {"underdamped second order", {0, 0, wn * wn}, {1, 2 * zeta * wn, wn * wn}, 0, 6, 241,
       [=](double t) {
         return 1 - std::exp(-zeta * wn * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t));
       }},
      {"two real poles with a zero", {0, 1, 3}, {1, 3, 2}, 0, 8, 81,
       [](double t) { return 1.5 - 2 * std::exp(-t) + 0.5 * std::exp(-2 * t); }},
      {"integrator", {0, 2}, {1, 0}, 0, 3, 4, [](double t) { return 2 * t; }},
      // Biproper: the direct feed-through reaches the output at once.
      {"(2s+4)/(s+2)", {2, 4}, {1, 2}, 0, 1, 11, [](double) { return 2.0; }},
      {"(s+3)/(s+1)", {1, 3}, {1, 1}, 0, 4, 41, [](double t) { return 3 - 2 * std::exp(-t); }},
      {"gain 5", {5}, {1}, 0, 1, 5, [](double) { return 5.0; }},
      // The step is applied at the first time point, wherever it lies.
      {"1/(s+1) from t = 2", {0, 1}, {1, 1}, 2, 4, 21, [](double t) { return 1 - std::exp(-(t - 2)); }},
  };
  const std::atomic<bool> interrupt{false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = StateSpace(continuousTf(c.num, c.den)).integrate(c.count, &interrupt, c.tStart, c.tEnd, 0.0);
    ASSERT_EQ(response.size(), c.count);
    const double dt = (c.tEnd - c.tStart) / static_cast<double>(c.count - 1);
    for (size_t i = 0; i < response.size(); ++i) {
      EXPECT_DOUBLE_EQ(response[i].first, static_cast<double>(i) * dt + c.tStart);
      EXPECT_NEAR(response[i].second, c.exact(response[i].first), 1e-4 * std::max(1.0, std::fabs(c.exact(response[i].first))))
          << "at t = " << response[i].first;
    }
  }
}

TEST(StateSpace, FirstPointIsTheInitialState) {
  const std::atomic<bool> interrupt{false};
  const auto response = StateSpace(continuousTf({0, 1}, {1, 1})).integrate(11, &interrupt, 0, 1, 0.0);
  EXPECT_EQ(response.front().second, 0.0);
  // A start value other than zero decays towards the step's end value.
  const auto fromThree = StateSpace(continuousTf({0, 1}, {1, 1})).integrate(41, &interrupt, 0, 4, 3.0);
  for (const auto& [t, y] : fromThree) {
    EXPECT_NEAR(y, 1 + 2 * std::exp(-t), 1e-4) << t;
  }
}

TEST(StateSpace, FewerThanTwoPointsWarnAndGiveNothing) {
  const std::atomic<bool> interrupt{false};
  const StateSpace model(continuousTf({0, 1}, {1, 1}));
  for (size_t count : {0u, 1u}) {
    test::LogCapture log;
    EXPECT_TRUE(model.integrate(count, &interrupt, 0, 1, 0).empty());
    EXPECT_TRUE(log.hasLine("warning", "At least two time points needed to integrate state space.."));
  }
}

TEST(StateSpace, RaisedFlagInterrupts) {
  const std::atomic<bool> interrupt{true};
  for (const auto& tf : {continuousTf({0, 1}, {1, 1}), continuousTf({5}, {1})}) {
    EXPECT_THROW(StateSpace(tf).integrate(250, &interrupt, 0, 1, 0), QVInterruptException);
  }
}

TEST(StateSpace, ZeroFunctionHasNoStates) {
  const TransferFn zero({0, 0}, {0}, {});
  ASSERT_TRUE(zero.den.empty());
  const std::atomic<bool> interrupt{false};
  const auto response = StateSpace(zero).stepResponse(3, &interrupt, 0, 1, 0);
  ASSERT_EQ(response.size(), 3u);
  for (const auto& point : response) {
    EXPECT_EQ(point.second, 0.0);
  }
}

}  // namespace
}  // namespace quvane::control
