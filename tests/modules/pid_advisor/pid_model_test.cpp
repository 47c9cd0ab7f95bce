// The loop model's blocks against their closed forms, evaluated on the imaginary axis with the
// dead times, and its summary values and paths.

#include "quvane/module_pid_advisor/pid_model.hpp"

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;

PidDeviceDescription dornik() {
  PidDeviceDescription d;
  d.setDeviceType("DORNIKLI");
  return d;
}

void expectBlock(const control::TransferFn& block, const std::function<cd(cd)>& closedForm, const std::string& what) {
  for (double f : {10.0, 3e3, 2e5}) {
    const cd s(0.0, 2 * kPi * f);
    const cd got = control::TransferFn::evaluate(block, s);
    const cd want = closedForm(s);
    EXPECT_LT(std::abs(got - want), 1e-9 * std::max(1.0, std::abs(want))) << what << " at " << f << " Hz";
  }
}

struct DutCase {
  int64_t source;
  std::function<cd(cd, const PidLoopSettings&)> h;
  double timeConstantSum;  // besides the demodulator's
  int64_t dominantOrder;
  int64_t integrators;
};

class DutSources : public ::testing::TestWithParam<DutCase> {};

TEST_P(DutSources, MatchTheirClosedForms) {
  const DutCase& c = GetParam();
  PidLoopSettings s;
  s.dutSource = c.source;
  s.dutGain = 2.5;
  s.dutBandwidth = 50.0;  // slower than the demodulator, so it dominates when it offers
  s.dutCenterFrequency = 1e4;
  s.dutQ = 20.0;
  s.dutDamping = 0.3;
  s.dutDelay = 3e-6;
  s.demodTimeConstant = 1e-5;
  const PidModel model(dornik(), s);
  expectBlock(model.getSystemByIdx(4), [&](cd z) { return c.h(z, s) * std::exp(-z * s.dutDelay); },
              "source " + std::to_string(c.source));
  EXPECT_NEAR(model.timeConstantSum(), c.timeConstantSum + 1e-5, 1e-12);
  EXPECT_EQ(model.dominantOrder(), c.dominantOrder);
  EXPECT_EQ(model.integratorCount(), c.integrators);
}

const double kTauB = 1.0 / (2 * kPi * 50.0);
const double kTauQ = 20.0 / (kPi * 1e4);

INSTANTIATE_TEST_SUITE_P(
    Model, DutSources,
    ::testing::Values(
        DutCase{0, [](cd, const PidLoopSettings& s) { return cd(s.dutGain); }, 0.0, 4, 0},
        DutCase{1, [](cd z, const PidLoopSettings& s) { return s.dutGain / (kTauB * z + 1.0); }, kTauB, 1, 0},
        DutCase{2,
                [](cd z, const PidLoopSettings& s) {
                  const double w = 2 * kPi * s.dutBandwidth;
                  return s.dutGain * w * w / (z * z + 2 * s.dutDamping * w * z + w * w);
                },
                1.0 / (2 * kPi * 50.0), 2, 0},
        // DORNIK inverts the phase of sources 3 and 4.
        DutCase{3, [](cd z, const PidLoopSettings&) { return -360.0 * kTauQ / (kTauQ * z + 1.0); }, kTauQ, 1, 0},
        DutCase{4, [](cd z, const PidLoopSettings&) { return -360.0 / z; }, 0.0, 4, 1},
        DutCase{5, [](cd z, const PidLoopSettings& s) { return 360.0 * s.dutGain / (z * (kTauB * z + 1.0)); }, 0.0, 4,
                1},
        DutCase{6, [](cd z, const PidLoopSettings& s) { return s.dutGain / (kTauQ * z + 1.0); }, kTauQ, 1, 0}));

TEST(PidModel, DemodulatorPidAndOutputBlocks) {
  PidLoopSettings s;
  s.demodOrder = 3;
  s.demodTimeConstant = 2e-4;
  s.p = 1.5;
  s.i = 2000.0;
  s.d = 1e-5;
  s.dLimitTimeConstant = 1e-6;
  s.rate = 1e6;
  const PidDeviceDescription d = dornik();
  const PidModel model(d, s);
  const double k = std::pow(2.0, -0.5 / 3.0);
  expectBlock(model.getSystemByIdx(0), [&](cd z) { return std::exp(-z * d.inputDelay); }, "input");
  expectBlock(model.getSystemByIdx(1),
              [&](cd z) { return std::pow(k / (2e-4 * z + 1.0), 3) * std::exp(-z * d.demodulatorDelay); }, "demod");
  const double td = std::max(1.0 / (2 * kPi * d.derivativeLimitFrequency), 1e-6);
  expectBlock(model.getSystemByIdx(2),
              [&](cd z) { return (1.5 + 2000.0 / z + 1e-5 * z / (td * z + 1.0)) * std::exp(-z * 0.5e-6); }, "pid");
  expectBlock(model.getSystemByIdx(3), [&](cd z) { return std::exp(-z * d.outputDelay); }, "output");
  EXPECT_EQ(model.getSystemByIdx(1).props.name, "Demodulator");
  EXPECT_EQ(model.dominantOrder(), 3);
  EXPECT_DOUBLE_EQ(model.dominantTimeConstant(), 2e-4);
  EXPECT_THROW(model.getSystemByIdx(5), QVException);
}

TEST(PidModel, SelectorsShapeInputAndOutputBlocks) {
  const PidDeviceDescription d = dornik();
  PidLoopSettings s;
  s.demodHarmonic = 3;
  // Input selector 3 passes the demodulator unscaled; PhaseSigned takes its sign from the channels.
  s.inputSignalIndex = 3;
  s.outputSignalIndex = 3;
  s.sameChannel = true;
  s.demodOrder = 2;
  s.demodTimeConstant = 1e-4;
  {
    const PidModel model(d, s);
    expectBlock(model.getSystemByIdx(1),
                [&](cd z) { return std::pow(1.0 / (1e-4 * z + 1.0), 2) * std::exp(-z * d.demodulatorDelay); }, "demod");
    expectBlock(model.getSystemByIdx(3), [&](cd z) { return -3.0 * std::exp(-z * (d.outputDelay + d.outputExtraDelay)); },
                "phase signed");
  }
  // An auxiliary input: the input filter, and a demodulator that is the undelayed unit.
  s.inputSignalIndex = 4;
  s.outputSignalIndex = 5;
  {
    const PidModel model(d, s);
    const double wi = 2 * kPi * d.inputFilterFrequency;
    const double wo = 2 * kPi * d.outputFilterFrequency;
    expectBlock(model.getSystemByIdx(0),
                [&](cd z) { return wi * wi / (z * z + 2 * 0.706 * wi * z + wi * wi) * std::exp(-z * d.inputFilterDelay); },
                "aux input");
    expectBlock(model.getSystemByIdx(1), [](cd) { return cd(1.0); }, "no demod");
    expectBlock(model.getSystemByIdx(3),
                [&](cd z) { return wo * wo / (z * z + 2 * 0.706 * wo * z + wo * wo) * std::exp(-z * d.outputFilterDelay); },
                "filtered output");
    EXPECT_NEAR(model.timeConstantSum(), 1.0 / wi, 1e-18);
  }
  s.inputSignalIndex = 9;
  EXPECT_THROW(PidModel(d, s), QVException);
}

TEST(PidModel, DemodulatorOrderZeroIsTheDelayedUnitButStillCounts) {
  PidLoopSettings s;
  s.demodOrder = 0;
  s.demodTimeConstant = 1e-3;
  const PidDeviceDescription d = dornik();
  const PidModel model(d, s);
  expectBlock(model.getSystemByIdx(1), [&](cd z) { return std::exp(-z * d.demodulatorDelay); }, "order 0");
  EXPECT_DOUBLE_EQ(model.timeConstantSum(), 1e-3);
  EXPECT_EQ(model.dominantOrder(), 0);
}

TEST(PidModel, SourceSixWithoutACentreFrequencyUsesAMicroHertz) {
  PidLoopSettings s;
  s.dutSource = 6;
  s.dutCenterFrequency = -5.0;
  s.dutQ = 1.0;
  const PidModel model(dornik(), s);
  const double tau = 1.0 / (kPi * 1e-6);
  expectBlock(model.getSystemByIdx(4), [&](cd z) { return s.dutGain / (tau * z + 1.0); }, "source 6");
}

TEST(PidModel, PathsMultiplyTheirBlocksAroundTheRing) {
  PidLoopSettings s;
  s.dutSource = 1;
  s.dutDelay = 1e-5;
  const PidDeviceDescription d = dornik();
  const PidModel model(d, s);
  const auto product = [&](std::vector<uint64_t> blocks, cd z) {
    cd v(1.0);
    for (uint64_t b : blocks) v *= control::TransferFn::evaluate(model.getSystemByIdx(b), z);
    return v;
  };
  const control::TransferFn loop = model.forwardPath(true);
  expectBlock(loop, [&](cd z) { return product({0, 1, 2, 3, 4}, z); }, "whole loop");
  EXPECT_NEAR(loop.props.delay, d.inputDelay + d.demodulatorDelay + 0.5 / s.rate + d.outputDelay + 1e-5, 1e-15);
  expectBlock(model.feedbackPath(true), [](cd) { return cd(1.0); }, "unit feedback");
  s.tfInput = 1;
  s.tfOutput = 3;
  const PidModel cut(d, s);
  expectBlock(cut.forwardPath(false), [&](cd z) { return product({2, 3}, z); }, "PID, Output");
  expectBlock(cut.feedbackPath(false), [&](cd z) { return product({4, 0, 1}, z); }, "DUT, Input, Demodulator");
}

}  // namespace
}  // namespace quvane
