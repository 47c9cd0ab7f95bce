// Construction, loop algebra, evaluation, Padé factors and margins on the cases whose results are
// known exactly or in closed form.

#include <gtest/gtest.h>

#include <cmath>

#include "quvane/control/control.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/log_capture.hpp"
#include "quvane/test/non_finite.hpp"

namespace quvane::control {
namespace {

using test::kInf;

using Coefficients = std::vector<double>;

TransferFnProps named(const std::string& name, double samplingTime = 0.0, double delay = 0.0) {
  return {samplingTime, delay, name + ".in", name + ".out", name};
}

// Stands in for the library's own dead-time factor, to check how products treat labels.
class MarkedPade : public TransferFn {
 public:
  using TransferFn::TransferFn;
  bool isPade() const override { return true; }
};

TEST(TransferFn, ConstructionNormalises) {
  struct Case {
    Coefficients num, den, expectedNum, expectedDen;
  };
  const std::vector<Case> cases = {
      {{1}, {1, 2, 1}, {0, 0, 1}, {1, 2, 1}},
      {{0, 0, 1}, {0, 1, 2}, {0, 1}, {1, 2}},
      {{0, 0}, {0}, {}, {}},
      {{1e-300, 1}, {1e-300, 2}, {1e-300, 1}, {1e-300, 2}},
      {{3, 0}, {2}, {3, 0}, {0, 2}},
  };
  for (const auto& c : cases) {
    const TransferFn tf(c.num, c.den, {});
    EXPECT_EQ(tf.num, c.expectedNum);
    EXPECT_EQ(tf.den, c.expectedDen);
  }
  const TransferFn empty;
  EXPECT_TRUE(empty.num.empty());
  EXPECT_EQ(empty.props.samplingTime, 0.0);
}

TEST(TransferFn, CopiesAreNormalisedAndPlainMovesEmptyTheSource) {
  MarkedPade marked({1, 2}, {1, 3}, named("p"));
  EXPECT_TRUE(marked.isPade());
  const TransferFn copy(marked);
  EXPECT_FALSE(copy.isPade());

  TransferFn raw;
  raw.num = {0, 0, 1};
  raw.den = {0, 1, 1};
  EXPECT_EQ(TransferFn(raw).num, (Coefficients{0, 1}));

  // Assignment keeps the target's kind and takes the source as it is.
  static_cast<TransferFn&>(marked) = raw;
  EXPECT_TRUE(marked.isPade());
  EXPECT_EQ(marked.num, (Coefficients{0, 0, 1}));

  TransferFn source({1}, {1, 1}, named("src"));
  const TransferFn moved(std::move(source));
  EXPECT_EQ(moved.props.name, "src");
  EXPECT_TRUE(source.num.empty());
  EXPECT_TRUE(source.den.empty());
  EXPECT_TRUE(source.props.name.empty());
  EXPECT_TRUE(source.props.inputName.empty());
}

TEST(TransferFn, SeriesConnection) {
  const TransferFn a({1, 2}, {1, 3}, named("a", 0.001, 0.5));
  const TransferFn b({0, 4}, {1, 5}, named("b", 0.001, 1.5));
  const TransferFn ab = mult(a, b);
  EXPECT_EQ(ab.num, (Coefficients{0, 4, 8}));
  EXPECT_EQ(ab.den, (Coefficients{1, 8, 15}));
  EXPECT_EQ(ab.props.delay, 2.0);
  EXPECT_EQ(ab.props.samplingTime, 0.001);
  EXPECT_EQ(ab.props.name, "");

  EXPECT_EQ(test::messageOf([] { mult(TransferFn({1}, {1}, named("c", 0.0)), TransferFn({1}, {1}, named("d", 0.001))); }),
            "Sampling times must agree.");
  try {
    mult(TransferFn({1}, {1}, named("c", 0.0)), TransferFn({1}, {1}, named("d", 0.001)));
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), 0x8000);
  }

  // Labels by the operands' kinds: a dead-time factor never lends its own.
  const TransferFn plainA({1}, {1}, named("A"));
  const TransferFn plainB({1}, {1}, named("B"));
  const MarkedPade padeA({1}, {1}, named("PA"));
  const MarkedPade padeB({1}, {1}, named("PB"));
  struct Labels {
    const TransferFn& a;
    const TransferFn& b;
    std::string input, output;
  };
  const std::vector<Labels> labels = {{plainA, plainB, "B.in", "A.out"},
                                      {padeA, padeB, "PB.in", "PA.out"},
                                      {padeA, plainB, "B.in", "B.out"},
                                      {plainA, padeB, "A.in", "A.out"}};
  for (const auto& l : labels) {
    const TransferFn product = mult(l.a, l.b);
    EXPECT_EQ(product.props.inputName, l.input);
    EXPECT_EQ(product.props.outputName, l.output);
    EXPECT_FALSE(product.isPade());
  }
}

TEST(TransferFn, FeedbackConnection) {
  const TransferFn integrator({0, 1}, {1, 0}, named("g", 0.0, 0.25));
  const TransferFn unity({1}, {1}, named("h", 0.0, 0.5));
  const TransferFn closed = feedback(integrator, unity);
  EXPECT_EQ(closed.num, (Coefficients{0, 1}));
  EXPECT_EQ(closed.den, (Coefficients{1, 1}));
  EXPECT_EQ(closed.props.delay, 0.75);
  EXPECT_EQ(closed.props.inputName, "g.in");
  EXPECT_EQ(closed.props.outputName, "g.out");
  EXPECT_EQ(closed.props.name, "");

  // Positive feedback of 2/(s+3) through 1/(s+1): 2(s+1) / ((s+3)(s+1) - 2).
  const TransferFn positive = feedback(TransferFn({0, 2}, {1, 3}, {}), TransferFn({0, 1}, {1, 1}, {}), 1.0);
  EXPECT_EQ(positive.num, (Coefficients{0, 2, 2}));
  EXPECT_EQ(positive.den, (Coefficients{1, 4, 1}));

  const TransferFn one({1}, {1}, {});
  const TransferFn minusOne({-1}, {1}, {});
  EXPECT_EQ(test::messageOf([&] { feedback(one, minusOne); }),
            "Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops.");
  EXPECT_EQ(feedback(one, minusOne, 1.0).den, (Coefficients{2}));
}

TEST(TransferFn, Power) {
  TransferFn tf({0, 1}, {1, 2}, named("p", 0.0, 0.5));
  TransferFn zeroth = tf;
  zeroth.power(0);
  EXPECT_EQ(zeroth.num, (Coefficients{1}));
  EXPECT_EQ(zeroth.den, (Coefficients{1}));
  EXPECT_EQ(zeroth.props.delay, 0.5);
  EXPECT_EQ(zeroth.props.inputName, "p.in");
  EXPECT_EQ(zeroth.props.name, "");

  TransferFn first = tf;
  first.power(1);
  EXPECT_EQ(first.num, tf.num);
  EXPECT_EQ(first.props.name, "");

  TransferFn::pow(tf, 3);
  EXPECT_EQ(tf.num, (Coefficients{0, 0, 0, 1}));
  EXPECT_EQ(tf.den, (Coefficients{1, 6, 12, 8}));
  EXPECT_EQ(tf.props.delay, 1.5);
  EXPECT_EQ(tf.props.inputName, "p.in");
  EXPECT_EQ(tf.props.outputName, "p.out");
  EXPECT_EQ(tf.props.name, "");
}

TEST(Polynomial, ProductsCombinationsAndRootOrder) {
  EXPECT_EQ(polyMult(Coefficients{1, 1}, Coefficients{1, -1}), (Coefficients{1, 0, -1}));
  EXPECT_TRUE(polyMult(Coefficients{2}, Coefficients{}).empty());
  EXPECT_EQ(polyCombine(Coefficients{1, 2}, Coefficients{3}, 1, -1), (Coefficients{-2, 2}));
  EXPECT_TRUE(polyCombine(Coefficients{}, Coefficients{}, 1, 1).empty());
  Coefficients a{1}, b{1, 2, 3};
  eqPolySize(a, b);
  EXPECT_EQ(a, (Coefficients{1, 0, 0}));

  using Roots = std::vector<std::complex<double>>;
  EXPECT_EQ(roots({1, -3, 2}), (Roots{{1, 0}, {2, 0}}));
  EXPECT_EQ(roots({1, 0, 1}), (Roots{{0, 1}, {0, -1}}));
  EXPECT_EQ(roots({2, -4}), (Roots{{2, 0}}));
  EXPECT_EQ(roots({2, 0}), (Roots{{0, 0}}));
  EXPECT_EQ(roots({0, 0, 3, 6}), (Roots{{-2, 0}}));
  EXPECT_EQ(roots({1, 0, 0, 0}), (Roots(3, {0, 0})));
  // Zeros at the origin come first, then the rest.
  const Roots withOrigin = roots({1, -3, 2, 0, 0});
  ASSERT_EQ(withOrigin.size(), 4u);
  EXPECT_EQ(withOrigin[0], std::complex<double>(0, 0));
  EXPECT_EQ(withOrigin[1], std::complex<double>(0, 0));
  test::LogCapture log;
  EXPECT_TRUE(roots({5}).empty());
  EXPECT_TRUE(roots({}).empty());
  EXPECT_TRUE(roots({0, 0}).empty());
  EXPECT_EQ(log.text(), "");
}

TEST(Polynomial, RootFinderLimitsAndMessages) {
  test::LogCapture log;
  Coefficients tooLong(102, 1.0);
  EXPECT_TRUE(roots(tooLong).empty());
  EXPECT_TRUE(log.hasLine("error", "Polynom root finding terminated. The entered Degree is greater than MAXDEGREE."));

  // Degree 100 is still taken. Deflation loses accuracy at such degrees (about 1e-13 at degree 32,
  // 1e-1 at 100 for x^n - 1), so only the count and the circle are checked loosely.
  Coefficients hundred(101, 0.0);
  hundred.front() = 1;
  hundred.back() = -1;
  const auto unit = roots(hundred);
  ASSERT_EQ(unit.size(), 100u);
  for (const auto& r : unit) {
    EXPECT_NEAR(std::abs(r), 1.0, 0.2);
  }

  const double c[] = {0.0, 1.0, 2.0};
  int degree = 2;
  double re[2], im[2];
  findRealPolyRoots(c, degree, re, im);
  EXPECT_EQ(degree, 0);
  EXPECT_TRUE(log.hasLine("warning",
                          "Polynom root finding terminated. The leading coefficient is zero. No further action taken."));
}

TEST(Evaluation, PointsResponsesGainsAndGrids) {
  const TransferFn lag({0, 1}, {1, 1}, {});
  EXPECT_EQ(freqResp(lag, {0.0}, false).at(0), std::complex<double>(1, 0));
  const BodeData atOne = bode(lag, {1.0}, false);
  EXPECT_NEAR(atOne.magnitude.at(0), 1 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(atOne.phase.at(0), -M_PI / 4, 1e-15);
  const auto inHertz = TransferFn::frequencyResponse(lag, {1.0}, true).at(0);
  EXPECT_NEAR(std::abs(inHertz - 1.0 / std::complex<double>(1, 2 * M_PI)), 0, 1e-15);
  const BodeData magPhase = TransferFn::magnitudePhase(lag, {1.0}, false);
  EXPECT_EQ(magPhase.magnitude, atOne.magnitude);

  // A dead time turns only the phase.
  const TransferFn delayed({0, 1}, {1, 1}, {0.0, 0.1, "", "", ""});
  const auto plain = evaluate(lag, {0, 10});
  const auto turned = TransferFn::evaluate(delayed, {0, 10});
  EXPECT_NEAR(std::abs(turned - plain * std::exp(std::complex<double>(0, -1))), 0, 1e-15);

  const TransferFn discrete({0.3, 0.1}, {1, -0.5}, {0.001, 0, "", "", ""});
  EXPECT_EQ(evaluate(discrete, {0, 0}), std::complex<double>(kInf, 0));
  // Discrete points lie on the unit circle.
  const auto onCircle = freqResp(discrete, {100.0}, false).at(0);
  const std::complex<double> z = std::polar(1.0, 0.1);
  EXPECT_NEAR(std::abs(onCircle - (0.3 * z + 0.1) / (z - 0.5)), 0, 1e-15);

  EXPECT_NEAR(std::abs(evalPolyRatio({1}, {1, 1}, 2.0) - 2.0 / 3.0), 0, 1e-16);
  EXPECT_NEAR(std::abs(evaluate(TransferFn({1}, {1, 1}, {}), 2.0) - 1.0 / 3.0), 0, 1e-16);
  EXPECT_EQ(evalPolyRatio({}, {1}, 1.0), std::complex<double>(0, 0));
  EXPECT_EQ(evalPolyRatio({1e-17}, {1}, 1.0), std::complex<double>(0, 0));
  EXPECT_EQ(evalPolyRatio({1}, {1e-17, 0}, 1.0), std::complex<double>(kInf, 0));
  EXPECT_EQ(evalPolyRatio({1}, {1, 1}, -1.0).real(), kInf);

  EXPECT_EQ(dcGain(TransferFn({0, 1, 0}, {1, 1, 0}, {})), 1.0);
  EXPECT_EQ(dcGain(TransferFn({0, 1}, {1, 0}, {})), kInf);
  EXPECT_EQ(dcGain(TransferFn({1, 0}, {1, 1}, {})), 0.0);
  EXPECT_EQ(dcGain(TransferFn({0, 2}, {1, 1}, {0.0, 5.0, "", "", ""})), 2.0);

  const ZeroPoleGain zpk = TransferFn::zerosPolesGain(TransferFn({0, 2, -2}, {1, 5, 6}, {}));
  ASSERT_EQ(zpk.zeros.size(), 1u);
  EXPECT_NEAR(std::abs(zpk.zeros[0] - 1.0), 0, 1e-15);
  ASSERT_EQ(zpk.poles.size(), 2u);
  EXPECT_EQ(zpk.gain, 2.0);
  const ZeroPoleGain zero = zpkData(TransferFn({0}, {1}, {}));
  EXPECT_TRUE(zero.zeros.empty());
  EXPECT_TRUE(zero.poles.empty());
  EXPECT_EQ(zero.gain, 0.0);
  EXPECT_TRUE(std::isnan(zpkData(TransferFn()).gain));

  EXPECT_EQ(linspace(3, 0, 1), (Coefficients{0, 0.5, 1}));
  EXPECT_EQ(linearGrid(0, 0, 1), Coefficients{});
  EXPECT_EQ(linspace(1, 4, 5), Coefficients{4});
  EXPECT_EQ(logGrid(3, 0, 2), (Coefficients{1, 10, 100}));
}

TEST(Pade, CoefficientsAndDelayRemoval) {
  EXPECT_EQ(pade(1, 0.5), std::make_pair(Coefficients{-1, 4}, Coefficients{1, 4}));
  EXPECT_EQ(pade(3, 0), std::make_pair(Coefficients{1}, Coefficients{1}));
  EXPECT_EQ(pade(0, 2), std::make_pair(Coefficients{1}, Coefficients{1}));

  // The automatic order: the factor's degree shows in the product's length.
  struct Order {
    double delay;
    size_t order;
  };
  for (const auto& o : {Order{0.002, 4}, Order{1.0, 4}, Order{1.5, 5}, Order{6.5, 10}, Order{8, 10}}) {
    const TransferFn tf({0, 1}, {1, 1}, named("sys", 0.0, o.delay));
    const TransferFn free = removeDelay(tf);
    EXPECT_EQ(free.den, polyMult(tf.den, pade(o.order, o.delay).second)) << o.delay;
    EXPECT_EQ(free.props.delay, 0.0);
    EXPECT_EQ(free.props.name, "sys");
    EXPECT_EQ(free.props.inputName, "sys.in");
    EXPECT_EQ(free.props.outputName, "sys.out");
    EXPECT_FALSE(free.isPade());
    EXPECT_EQ(TransferFn::pade(tf).num, free.num);
  }
  const TransferFn undelayed({0, 1}, {1, 1}, named("sys"));
  EXPECT_EQ(removeDelay(undelayed).num, undelayed.num);
  EXPECT_EQ(removeDelay(undelayed).props.name, "sys");

  const TransferFn discrete({0, 1}, {1, -0.5}, named("d", 1e-3, 2.7));
  const TransferFn shifted = removeDelay(discrete);
  EXPECT_EQ(shifted.num, (Coefficients{0, 0, 0, 1}));
  EXPECT_EQ(shifted.den, (Coefficients{1, -0.5, 0, 0}));
  EXPECT_EQ(shifted.props.delay, 0.0);
  EXPECT_EQ(removeDelay(TransferFn({1}, {1, 2}, named("n", 1e-3, -1))).props.delay, -1.0);

  // Near the origin the approximant follows the dead time closely.
  const auto [p, q] = pade(4, 0.3);
  const std::complex<double> s(0, 2);
  const auto approximant = evalPolyRatio(p, q, s);
  EXPECT_NEAR(std::abs(approximant - std::exp(-0.3 * s)), 0, 1e-8);
}

TEST(Margins, KnownLoops) {
  const StabilityMargins firstOrder = allMargins(TransferFn({0, 2}, {1, 1}, {}));
  EXPECT_TRUE(firstOrder.gainMargins.empty());
  ASSERT_EQ(firstOrder.phaseMargins.size(), 1u);
  EXPECT_NEAR(firstOrder.phaseMargins[0], 120, 1e-9);
  EXPECT_NEAR(firstOrder.phaseMarginFrequencies[0], std::sqrt(3.0), 1e-12);
  EXPECT_TRUE(firstOrder.stable);
  const StabilityMargins decisive = TransferFn::stabilityMargins(TransferFn({0, 2}, {1, 1}, {}));
  EXPECT_EQ(decisive.gainMargins, Coefficients{kInf});
  EXPECT_TRUE(std::isnan(decisive.gainMarginFrequencies.at(0)));
  EXPECT_NEAR(decisive.phaseMargins.at(0), 120, 1e-9);

  const TransferFn twoOverZ({0, 2}, {1, 0}, {1.0, 0, "", "", ""});
  const StabilityMargins discrete = allMargins(twoOverZ);
  ASSERT_EQ(discrete.gainMargins.size(), 1u);
  EXPECT_NEAR(discrete.gainMargins[0], 0.5, 1e-12);
  EXPECT_NEAR(discrete.gainMarginFrequencies[0], M_PI, 1e-12);
  EXPECT_TRUE(discrete.phaseMargins.empty());
  EXPECT_TRUE(discrete.stable);
  const StabilityMargins discreteDecisive = margins(twoOverZ);
  EXPECT_NEAR(discreteDecisive.gainMargins.at(0), 0.5, 1e-12);
  EXPECT_EQ(discreteDecisive.phaseMargins.at(0), kInf);
  EXPECT_TRUE(std::isnan(discreteDecisive.phaseMarginFrequencies.at(0)));

  const StabilityMargins gain = allMargins(TransferFn({3}, {1}, {}));
  EXPECT_TRUE(gain.gainMargins.empty());
  EXPECT_TRUE(gain.phaseMargins.empty());
  EXPECT_TRUE(gain.stable);

  // 100/((s+1)(s+2)(s+3)): unstable, gain margin 0.6 at sqrt(11).
  const StabilityMargins unstable = margins(TransferFn({0, 0, 0, 100}, {1, 6, 11, 6}, {}));
  EXPECT_FALSE(unstable.stable);
  EXPECT_NEAR(unstable.gainMargins.at(0), 0.6, 1e-12);
  EXPECT_NEAR(unstable.gainMarginFrequencies.at(0), std::sqrt(11.0), 1e-12);
  EXPECT_LT(unstable.phaseMargins.at(0), 0);

  // Exactly -180 degrees at the gain crossover: margin 0, still stable. 1/s^2 crosses at w = 1.
  const StabilityMargins doubleIntegrator = allMargins(TransferFn({0, 0, 1}, {1, 0, 0}, {}));
  ASSERT_EQ(doubleIntegrator.phaseMargins.size(), 1u);
  EXPECT_NEAR(doubleIntegrator.phaseMargins[0], 0, 1e-12);
  EXPECT_GE(doubleIntegrator.phaseMargins[0], 0.0);
  EXPECT_TRUE(doubleIntegrator.stable);

  // A dead time enters through its Padé factor: the phase at the crossover drops by w * delay.
  const StabilityMargins delayed = margins(TransferFn({0, 2}, {1, 1}, {0.0, 0.1, "", "", ""}));
  EXPECT_NEAR(delayed.phaseMargins.at(0), 120 - std::sqrt(3.0) * 0.1 * 180 / M_PI, 1e-6);
}

TEST(Margins, GainMarginsAtOrdersByRealPart) {
  // H(s) = s^2 is real on the imaginary axis, H(jw) = -w^2: the candidates give margins 0.5, 2 and
  // 1.2 in this order; those with Re H in [-1, 0) come first.
  const TransferFn square({1, 0, 0}, {0, 0, 1}, {});
  std::vector<double> gm, frequencies;
  gainMarginsAt({{std::sqrt(2.0), 0}, {std::sqrt(0.5), 0}, {std::sqrt(1 / 1.2), 0}, {-1.0, 0}, {1.0, 1e-3}, {0.0, 0}},
                square, gm, frequencies);
  ASSERT_EQ(gm.size(), 3u);
  EXPECT_NEAR(gm[0], 2, 1e-12);
  EXPECT_NEAR(gm[1], 1.2, 1e-12);
  EXPECT_NEAR(gm[2], 0.5, 1e-12);
  EXPECT_EQ(frequencies, (Coefficients{std::sqrt(0.5), std::sqrt(1 / 1.2), std::sqrt(2.0)}));

  // A positive real value is no phase crossover.
  const TransferFn positive({0, 1}, {1, 1}, {});
  gainMarginsAt({{1.0, 0}}, positive, gm, frequencies);
  EXPECT_TRUE(gm.empty());

  std::vector<double> pm, pmFrequencies{7.0};
  pm.push_back(99);
  phaseMarginsAt({{1.0, 0}, {-1.0, 0}}, TransferFn({-1}, {1}, {}), pm, pmFrequencies);
  phaseMarginsAt({{2.0, 0}}, TransferFn({1}, {1}, {}), pm, pmFrequencies);
  // Appended: a phase of -180 degrees is a margin of 0, a phase of 0 one of 180.
  EXPECT_EQ(pm, (Coefficients{99, 0, 180}));
  EXPECT_EQ(pmFrequencies, (Coefficients{7, 1, 2}));
}

TEST(Bandwidth, LagIntegratorAndDifferentiator) {
  EXPECT_NEAR(bandwidth(TransferFn({0, 1}, {1, 1}, {}), false), 0.99763, 1e-5);
  EXPECT_NEAR(TransferFn::bandwidth(TransferFn({0, 1}, {1, 1}, {}), true), 0.15878, 1e-5);
  // |H(jw)|^2 = 1/(1 + w^2) = 10^(-3/10) exactly where w^2 = 10^(3/10) - 1.
  EXPECT_NEAR(bandwidth(TransferFn({0, 1}, {1, 1}, {}), false), std::sqrt(std::pow(10.0, 0.3) - 1), 1e-12);
  EXPECT_TRUE(std::isnan(bandwidth(TransferFn({0, 5}, {1, 0}, {}), false)));
  EXPECT_EQ(bandwidth(TransferFn({1, 0}, {1, 1}, {}), false), kInf);
  EXPECT_EQ(bandwidth(TransferFn({3}, {1}, {}), false), kInf);
  // A function that passes nothing, as the closed loop of a DUT without gain: no band at all.
  EXPECT_EQ(bandwidth(TransferFn({0, 0}, {1, 1}, {}), false), 0.0);
  EXPECT_EQ(bandwidth(TransferFn({0}, {1}, {}), true), 0.0);
}

}  // namespace
}  // namespace quvane::control
