// Grid makers, scan orders and the RF band plan against an independent Python reference, and the
// node settings of plain and multiband grid nodes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/module_sweeper/rf_band_plan.hpp"
#include "quvane/module_sweeper/sweep_grid.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/python_reference.hpp"

namespace quvane {
namespace {

struct Answer {
  bool ok = false;
  std::vector<double> values;
  std::string error;
};

using test::exactNumber;

std::string join(const std::vector<double>& values) {
  std::string text;
  for (const double v : values) text += " " + exactNumber(v);
  return text;
}

/// Runs the reference on the requests; one answer per request.
std::vector<Answer> reference(const std::vector<std::string>& requests) {
  std::string input;
  for (const auto& r : requests) input += r + "\n";
  std::vector<Answer> answers;
  for (const std::string& line : test::runPythonReferenceLines(QUVANE_GRID_REFERENCE, input)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    Answer a;
    a.ok = kind == "ok";
    if (a.ok) {
      for (std::string w; words >> w;) a.values.push_back(std::strtod(w.c_str(), nullptr));
    } else {
      std::getline(words >> std::ws, a.error);
    }
    answers.push_back(std::move(a));
  }
  EXPECT_EQ(answers.size(), requests.size());
  answers.resize(requests.size());
  return answers;
}

/// Same NaN-ness, and equal within `ulps` units in the last place.
bool closeEnough(double a, double b, int ulps) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (a == b) return true;
  return std::fabs(a - b) <= ulps * std::fabs(b) * 2.220446049250313e-16;
}

void expectSame(const std::vector<double>& actual, const Answer& expected, const std::string& request, int ulps) {
  ASSERT_TRUE(expected.ok) << request << ": reference says " << expected.error;
  ASSERT_EQ(actual.size(), expected.values.size()) << request;
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_TRUE(closeEnough(actual[i], expected.values[i], ulps))
        << request << " at " << i << ": " << exactNumber(actual[i]) << " against "
        << exactNumber(expected.values[i]);
  }
}

struct GridCase {
  std::string kind;  // "linear" or "log"
  uint64_t count;
  double start;
  double stop;
};

TEST(SweepGrid, MakersMatchTheReference) {
  const std::vector<GridCase> cases{
      {"linear", 3, 1, 3},        {"linear", 2, 5, 5},          {"linear", 100, 1000, 1e6},
      {"linear", 7, -3.5, 2.25},  {"linear", 1001, 1e6, 10},    {"linear", 13, 0.1, 0.7},
      {"linear", 1, 0, 1},        {"linear", 0, 0, 1},          {"log", 3, 1, 100},
      {"log", 100, 1000, 1e6},    {"log", 5, 0, 100},           {"log", 9, 1e6, 10},
      {"log", 4, 5, 0},           {"log", 3, -1, 100},          {"log", 3, 1, -100},
      {"log", 1, 1, 100},         {"log", 257, 0.001, 5e8},     {"log", 2, 0, 0},
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) {
    requests.push_back(c.kind + " " + std::to_string(c.count) + " " + exactNumber(c.start) + " " +
                       exactNumber(c.stop));
  }
  const auto answers = reference(requests);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto make = [&] {
      return c.kind == "linear" ? makeLinearGrid(c.count, c.start, c.stop) : makeLogarithmicGrid(c.count, c.start, c.stop);
    };
    if (!answers[i].ok) {
      EXPECT_EQ(test::messageOf(make), answers[i].error) << requests[i];
      continue;
    }
    // Linear points are one product and one sum: bit for bit. Powers of ten may differ by the
    // last bit between math libraries.
    expectSame(make(), answers[i], requests[i], c.kind == "linear" ? 0 : 2);
  }
}

TEST(SweepGrid, ScanOrdersMatchTheReference) {
  std::vector<std::vector<double>> grids;
  for (size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 31, 32, 33, 100, 101, 1000}) {
    std::vector<double> g(n);
    for (size_t i = 0; i < n; ++i) g[i] = static_cast<double>(i);
    grids.push_back(std::move(g));
  }
  const std::vector<std::pair<std::string, std::function<std::vector<double>(const std::vector<double>&)>>> orders{
      {"reverse", [](const auto& g) { return reverseGrid(g); }},
      {"bidirectional", [](const auto& g) { return bidirectionalGrid(g); }},
      {"binary", [](const auto& g) { return binaryOrderGrid(g); }},
  };
  std::vector<std::string> requests;
  for (const auto& [name, f] : orders) {
    for (const auto& g : grids) requests.push_back(name + join(g));
  }
  const auto answers = reference(requests);
  size_t k = 0;
  for (const auto& [name, f] : orders) {
    for (const auto& g : grids) {
      expectSame(f(g), answers[k], name + " of " + std::to_string(g.size()), 0);
      ++k;
    }
  }
}

TEST(SweepGrid, ScanModesPickTheirOrder) {
  const std::vector<double> grid{1, 2, 3, 4, 5};
  EXPECT_EQ(orderGridForScan(grid, 0), grid);
  EXPECT_EQ(orderGridForScan(grid, 1), (std::vector<double>{1, 5, 3, 2, 4}));
  EXPECT_EQ(orderGridForScan(grid, 2), (std::vector<double>{1, 2, 3, 4, 5, 4, 3, 2, 1}));
  EXPECT_EQ(orderGridForScan(grid, 3), (std::vector<double>{5, 4, 3, 2, 1}));
}

TEST(RfBandPlan, BandsAndSplitsMatchTheReference) {
  const auto& bands = fenvikRfBands();
  ASSERT_EQ(bands.size(), 75u);
  std::vector<double> frequencies{800e6, 800e6 + 1, 2.195e9, 2.2e9, 2.25e9, 8.5e9, std::nan(""), -5, 0, 8500000000.001};
  for (const auto& band : bands) {
    frequencies.insert(frequencies.end(), {band.low, band.high, (band.low + band.high) / 2});
    // Past the top of the last band nothing is left (refused, below).
    if (&band != &bands.back()) frequencies.push_back(std::nextafter(band.high, 1e300));
  }
  const auto answers = reference({"bands", "split" + join(frequencies)});

  std::vector<double> flat;
  for (const auto& b : bands) flat.insert(flat.end(), {b.low, b.high, b.center});
  expectSame(flat, answers[0], "bands", 0);

  std::vector<double> pairs;
  for (const auto& [c, o] : splitFrequencies(frequencies, bands)) pairs.insert(pairs.end(), {c, o});
  expectSame(pairs, answers[1], "split", 0);
}

TEST(RfBandPlan, FrequencyAboveEveryBandIsRefused) {
  EXPECT_EQ(test::messageOf([] { splitFrequencies({1e9, 8.6e9}, fenvikRfBands()); }),
            "Frequency 8600000000 Hz lies above the highest RF band (8500000000.001 Hz).");
}

GridNodeSetting integer(const std::string& path, uint64_t v) { return {path, v}; }
GridNodeSetting real(const std::string& path, double v) { return {path, v}; }

TEST(GridNodeSettings, PlainGridNodeGivesOneDoubleSettingPerPoint) {
  for (const std::string node : {"/dev1234/oscs/0/freq/", "oscs/0/freq", "/DEV1234/oscs/0/freq", "/oscs/0/freq"}) {
    const auto settings = makeGridNodeSettings({1, 2.5}, node, fenvikRfBands());
    ASSERT_EQ(settings.size(), 2u) << node;
    EXPECT_EQ(settings[0], (std::vector<GridNodeSetting>{real("oscs/0/freq", 1)})) << node;
    EXPECT_EQ(settings[1], (std::vector<GridNodeSetting>{real("oscs/0/freq", 2.5)})) << node;
  }
  // The multiband expression is case-sensitive: another case is a plain node.
  const auto upper = makeGridNodeSettings({1e9}, "Multiband/sigins/0/oscs/1", fenvikRfBands());
  EXPECT_EQ(upper[0], (std::vector<GridNodeSetting>{real("Multiband/sigins/0/oscs/1", 1e9)}));
}

TEST(GridNodeSettings, MultibandSwitchesOnlyWhereTheBandChanges) {
  struct Case {
    std::vector<double> grid;
    GridNodeSettings expected;
  };
  const std::string out = "sigouts/1/rfpath";
  const std::string in = "sigins/1/rfpath";
  const std::string synth = "synthesizers/1/centerfreq";
  const std::string osc = "oscs/2/freq";
  const std::vector<Case> cases{
      // One non-zero band: everything at point 0, then only the oscillator.
      {{1.0e9, 1.01e9, 1.02e9},
       {{integer(out, 1), integer(in, 1), real(synth, 1.1e9), real(osc, 1.0e9 - 1.1e9)},
        {real(osc, 1.01e9 - 1.1e9)},
        {real(osc, 1.02e9 - 1.1e9)}}},
      // Baseband first, into RF, next RF band, back to baseband.
      {{1e6, 900e6, 995e6, 2e6},
       {{integer(out, 0), integer(in, 0), real(osc, 1e6)},
        {integer(out, 1), integer(in, 1), real(synth, 1e9), real(osc, -100e6)},
        {real(synth, 1.1e9), real(osc, -105e6)},
        {integer(out, 0), integer(in, 0), real(osc, 2e6)}}},
      // Baseband throughout: the switches once.
      {{1e6, 2e6}, {{integer(out, 0), integer(in, 0), real(osc, 1e6)}, {real(osc, 2e6)}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeGridNodeSettings(c.grid, "/dev12000/multiband/sigins/1/oscs/2", fenvikRfBands()), c.expected);
  }
}

}  // namespace
}  // namespace quvane
