// The library's polynomial roots, products, point values, DC gains, zero-pole-gain data and Padé
// coefficients against numpy and mpmath (control_reference.py), one table of cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/control/frequency_response.hpp"
#include "quvane/control/pade.hpp"
#include "quvane/control/polynomial.hpp"
#include "quvane/control/transfer_fn.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::control {
namespace {

using Roots = std::vector<std::complex<double>>;

std::string join(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(17);
  for (double v : values) {
    out << v << ' ';
  }
  return out.str();
}

std::vector<double> parseNumbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> values;
  for (double v = 0; in >> v;) {
    values.push_back(v);
  }
  return values;
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '|');) {
    fields.push_back(field);
  }
  return fields;
}

Roots parseComplex(const std::string& text) {
  const auto values = parseNumbers(text);
  Roots out;
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    out.emplace_back(values[i], values[i + 1]);
  }
  return out;
}

// Equal as sets: every expected root is matched by a distinct computed one within the tolerance
// relative to its modulus (absolute below modulus 1).
void expectSameRoots(const Roots& computed, const Roots& expected, double tolerance, const std::string& what) {
  ASSERT_EQ(computed.size(), expected.size()) << what;
  std::vector<bool> used(computed.size(), false);
  for (const auto& e : expected) {
    size_t best = computed.size();
    for (size_t i = 0; i < computed.size(); ++i) {
      if (!used[i] && (best == computed.size() || std::abs(computed[i] - e) < std::abs(computed[best] - e))) {
        best = i;
      }
    }
    ASSERT_LT(best, computed.size()) << what;
    used[best] = true;
    EXPECT_LE(std::abs(computed[best] - e), tolerance * std::max(1.0, std::abs(e)))
        << what << ": root " << e << " computed as " << computed[best];
  }
}

void expectClose(const std::vector<double>& computed, const std::vector<double>& expected, double tolerance,
                 const std::string& what) {
  ASSERT_EQ(computed.size(), expected.size()) << what;
  for (size_t i = 0; i < computed.size(); ++i) {
    EXPECT_LE(std::fabs(computed[i] - expected[i]), tolerance * std::max(1.0, std::fabs(expected[i])))
        << what << " at " << i << ": " << computed[i] << " against " << expected[i];
  }
}

std::vector<std::string> runReference(const std::vector<std::string>& cases) {
  test::TempDir dir;
  const auto input = dir.path() / "cases.txt";
  const auto output = dir.path() / "reference.txt";
  {
    std::ofstream out(input.string());
    for (const auto& line : cases) {
      out << line << '\n';
    }
  }
  const std::string command =
      std::string("/usr/bin/python3 ") + QUVANE_CONTROL_REFERENCE + " " + input.string() + " " + output.string();
  EXPECT_EQ(std::system(command.c_str()), 0) << command << " (needs /usr/bin/python3 with numpy and mpmath)";
  std::vector<std::string> lines;
  std::ifstream in(output.string());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  EXPECT_EQ(lines.size(), cases.size());
  return lines;
}

// Polynomials with well separated roots (so that both root finders are accurate to about 1e-13),
// built from known roots, plus some with plain coefficients.
std::vector<std::vector<double>> rootCases() {
  return {
      {1, -3, 2},
      {1, 0, 1},
      {2, -4},
      {3, -7, 5.5, 100},
      {1, 6, 11, 6},
      {1, 2, 5},
      {1, -10, 35, -50, 24},
      {1, 0.5, 2.5, 0.25, 1.75},
      {2, 3, 5, 7, 11, 13},
      {1, 1, 1, 1, 1, 1, 1, 1},
      {1, 1, 0, 0, 1},
      {1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 2},
      {1e-3, 1, 1e3},
      {1, 111.1, 1122.1, 1111},
      {1, 0, -2, 0, 1, 3},
      {4.5, -2.25, 3.75, -8, 0.125, 6},
      {1, 20, 250, 2000, 10000, 24000},
      {0.5, -1.5, 2.5, -3.5, 4.5, -5.5, 6.5, -7.5, 8.5, -9.5, 10.5, -11.5},
      {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1},
      {1, 3e4, 2e6, 5e7, 4e8},
      {-7, 0.001, 1},
  };
}

TEST(ControlReference, MatchesNumpyAndMpmath) {
  std::vector<std::string> cases;
  std::vector<std::function<void(const std::string&)>> checks;

  for (const auto& c : rootCases()) {
    cases.push_back("roots " + join(c));
    checks.push_back([c](const std::string& line) {
      expectSameRoots(roots(c), parseComplex(line), 1e-10, "roots of " + join(c));
    });
  }
  // The root finder gives roots in its own order, which is fixed for these two.
  EXPECT_EQ(roots({1, -3, 2}), (Roots{{1, 0}, {2, 0}}));
  EXPECT_EQ(roots({1, 0, 1}), (Roots{{0, 1}, {0, -1}}));

  const std::vector<std::pair<std::vector<double>, std::vector<double>>> products = {
      {{1, 1}, {1, -1}}, {{2}, {3, 4, 5}}, {{1, 2, 3, 4}, {-1, 0.5}}, {{0.1, -0.2, 0.3}, {4, 5, -6, 7, 8}},
      {{1e6, 1}, {1e-6, 1}}};
  for (const auto& [a, b] : products) {
    cases.push_back("mult " + join(a) + "|" + join(b));
    checks.push_back([a = a, b = b](const std::string& line) {
      expectClose(polyMult(a, b), parseNumbers(line), 1e-14, "product of " + join(a) + "and " + join(b));
    });
  }

  struct Point {
    std::vector<double> num, den;
    std::complex<double> x;
  };
  const std::vector<Point> points = {
      {{0, 1}, {1, 1}, {0, 1}},
      {{0, 2, -2}, {1, 5, 6}, {0.5, -3}},
      {{1, 0.2, 4}, {2, 0.1, 9}, {0, 2.1}},
      {{0, 0, 3, 1}, {1, 4, 6, 4}, {-0.3, 0.7}},
      {{1, -1.5, 0.56}, {1, -0.9, 0.2}, {std::cos(0.3), std::sin(0.3)}},
  };
  for (const auto& p : points) {
    std::ostringstream x;
    x.precision(17);
    x << p.x.real() << ' ' << p.x.imag();
    cases.push_back("eval " + join(p.num) + "|" + join(p.den) + "|" + x.str());
    checks.push_back([p](const std::string& line) {
      const TransferFn tf(p.num, p.den, {});
      const auto expected = parseComplex(line).at(0);
      EXPECT_LE(std::abs(evaluate(tf, p.x) - expected), 1e-13 * std::abs(expected)) << join(p.num) << "/" << join(p.den);
    });
  }

  struct Gain {
    std::vector<double> num, den;
    double samplingTime;
  };
  const std::vector<Gain> gains = {
      {{0, 1, 0}, {1, 1, 0}, 0}, {{0, 2, -2}, {1, 5, 6}, 0}, {{3, 2, 0, 0}, {1, 7, 5, 0}, 0},
      {{0, 0.2, 0.1}, {1, -1.2, 0.35}, 0.001}, {{0, 0.5}, {1, -0.5}, 1e-6}};
  for (const auto& g : gains) {
    cases.push_back("dcgain " + join(g.num) + "|" + join(g.den) + "|" + join({g.samplingTime}));
    checks.push_back([g](const std::string& line) {
      const TransferFn tf(g.num, g.den, {g.samplingTime, 0.0, "", "", ""});
      expectClose({dcGain(tf)}, parseNumbers(line), 1e-12, "DC gain of " + join(g.num) + "/" + join(g.den));
    });
  }

  const std::vector<std::pair<std::vector<double>, std::vector<double>>> zpks = {
      {{0, 2, -2}, {1, 5, 6}}, {{0, 0, 0, 4}, {1, 2, 3, 4}}, {{-3, 1, 7}, {2, 0.5, 9}},
      {{0, 1.5, 3, 4.5}, {0.5, 2, 3.5, 5}}, {{1, -2, 0.5, 3, -1}, {2, 1, 3, 2, 4}}};
  for (const auto& [num, den] : zpks) {
    cases.push_back("zpk " + join(num) + "|" + join(den));
    checks.push_back([num = num, den = den](const std::string& line) {
      const auto fields = splitFields(line);
      const ZeroPoleGain zpk = zpkData(TransferFn(num, den, {}));
      expectSameRoots(zpk.zeros, parseComplex(fields.at(0)), 1e-10, "zeros of " + join(num));
      expectSameRoots(zpk.poles, parseComplex(fields.at(1)), 1e-10, "poles of " + join(den));
      expectClose({zpk.gain}, parseNumbers(fields.at(2)), 1e-14, "gain of " + join(num) + "/" + join(den));
    });
  }

  const std::vector<std::pair<size_t, double>> pades = {{1, 0.5}, {2, 1e-3}, {3, 0.7}, {4, 0.002},
                                                         {5, 2.5},  {7, 4.0}, {10, 8.0}, {10, 1e-6}};
  for (const auto& [order, delay] : pades) {
    cases.push_back("pade " + join({static_cast<double>(order), delay}));
    checks.push_back([order = order, delay = delay](const std::string& line) {
      const auto fields = splitFields(line);
      const auto [num, den] = pade(order, delay);
      const std::string what = "Pade order " + std::to_string(order) + " of delay " + join({delay});
      // Relative to each coefficient: they span many decades for small delays.
      const auto expectedNum = parseNumbers(fields.at(0));
      const auto expectedDen = parseNumbers(fields.at(1));
      ASSERT_EQ(num.size(), expectedNum.size()) << what;
      ASSERT_EQ(den.size(), expectedDen.size()) << what;
      for (size_t i = 0; i < num.size(); ++i) {
        EXPECT_NEAR(num[i], expectedNum[i], 1e-12 * std::fabs(expectedNum[i])) << what << " numerator " << i;
        EXPECT_NEAR(den[i], expectedDen[i], 1e-12 * std::fabs(expectedDen[i])) << what << " denominator " << i;
      }
    });
  }

  const auto lines = runReference(cases);
  ASSERT_EQ(lines.size(), checks.size());
  for (size_t i = 0; i < checks.size(); ++i) {
    SCOPED_TRACE(cases[i]);
    checks[i](lines[i]);
  }
}

}  // namespace
}  // namespace quvane::control
