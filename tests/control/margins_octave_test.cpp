// Margins and bandwidths against GNU Octave's control package: `margin` for the decisive margins,
// and for the bandwidth a bracketed `fzero` on |freqresp| (no root finding shared with ours).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "quvane/control/control.hpp"
#include "quvane/test/command_output.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::control {
namespace {

struct System {
  std::string name;
  TransferFn tf;
};

TransferFn continuous(std::vector<double> num, std::vector<double> den) { return TransferFn(num, den, {}); }
TransferFn discrete(std::vector<double> num, std::vector<double> den, double ts) {
  return TransferFn(num, den, {ts, 0.0, "", "", ""});
}

// A PID controller with a filtered derivative: kp + ki/s + kd s/(tf s + 1).
TransferFn pid(double kp, double ki, double kd, double tf) {
  return continuous({kp * tf + kd, kp + ki * tf, ki}, {tf, 1, 0});
}

std::vector<System> loops() {
  const TransferFn plant = continuous({0, 0, 0, 1}, {0.02, 0.32, 1.3, 1});  // (0.1s+1)(0.2s+1)(s+1)
  return {
      {"third order, unstable", continuous({0, 0, 0, 100}, {1, 6, 11, 6})},
      {"third order, stable", continuous({0, 0, 0, 24}, {1, 6, 11, 6})},
      {"first order", continuous({0, 2}, {1, 1})},
      {"PI on a double lag", mult(continuous({2, 1}, {1, 0}), continuous({0, 0, 1}, {1, 2, 1}))},
      {"integrator with two lags", continuous({0, 0, 0, 5}, {0.1, 1.1, 1, 0})},
      {"PID on three lags", mult(pid(2.0, 1.5, 0.3, 0.01), plant)},
      {"fast PID on three lags", mult(pid(8.0, 20.0, 0.6, 0.005), plant)},
      {"discrete lag with integrator", discrete({0, 0.2, 0.1}, {1, -1.5, 0.5}, 0.01)},
      {"discrete third order", discrete({0, 0.05, 0.04, 0.01}, {1, -2.2, 1.61, -0.39}, 0.001)},
  };
}

std::vector<System> closedLoops() {
  std::vector<System> systems = {
      {"lag", continuous({0, 1}, {1, 1})},
      {"underdamped", continuous({0, 0, 9}, {1, 1.2, 9})},
      {"lead-lag", continuous({0.5, 2}, {0.01, 0.3, 1})},
      {"discrete lag", discrete({0, 0.1}, {1, -0.9}, 0.001)},
  };
  const TransferFn one({1}, {1}, {});
  for (const auto& loop : loops()) {
    if (loop.name.find("unstable") == std::string::npos && loop.name.find("discrete third") == std::string::npos) {
      systems.push_back({"closed " + loop.name, feedback(loop.tf, one)});
    }
  }
  return systems;
}

std::string octaveVector(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(17);
  out << '[';
  for (double v : values) {
    out << v << ' ';
  }
  out << ']';
  return out.str();
}

std::string octaveSystem(const TransferFn& tf) {
  std::ostringstream out;
  out.precision(17);
  out << "tf(" << octaveVector(tf.num) << ", " << octaveVector(tf.den);
  if (tf.props.samplingTime != 0.0) {
    out << ", " << tf.props.samplingTime;
  }
  out << ")";
  return out.str();
}

// Runs the script; every line of its output holds numbers only.
std::vector<std::vector<double>> runOctave(const std::string& script) {
  test::TempDir dir;
  const auto file = dir.path() / "margins_reference.m";
  std::ofstream(file.string()) << script;
  const auto result = test::commandOutput(std::string(QUVANE_OCTAVE_CLI) + " --no-gui --quiet --no-init-file " +
                                          file.string() + " 2>/dev/null");
  EXPECT_EQ(result.status, 0) << "octave-cli with the control package (octave-control) is needed";
  std::vector<std::vector<double>> rows;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::vector<double> row;
    for (std::string word; in >> word;) {
      row.push_back(word == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                    : word == "Inf" ? std::numeric_limits<double>::infinity()
                                    : std::stod(word));
    }
    rows.push_back(row);
  }
  return rows;
}

void expectSame(double ours, double octave, double tolerance, const std::string& what) {
  if (std::isnan(octave) || std::isinf(octave)) {
    EXPECT_EQ(std::isnan(ours), std::isnan(octave)) << what << ": " << ours << " against " << octave;
    EXPECT_EQ(std::isinf(ours), std::isinf(octave)) << what << ": " << ours << " against " << octave;
    return;
  }
  EXPECT_LE(std::fabs(ours - octave), tolerance * std::max(1.0, std::fabs(octave)))
      << what << ": " << ours << " against " << octave;
}

TEST(MarginsOctave, DecisiveMarginsMatchOctave) {
  const auto systems = loops();
  std::string script = "pkg load control\n";
  for (const auto& s : systems) {
    script += "[gm, pm, wgm, wpm] = margin(" + octaveSystem(s.tf) + ");\nprintf('%.17g %.17g %.17g %.17g\\n', gm, pm, wgm, wpm);\n";
  }
  const auto rows = runOctave(script);
  ASSERT_EQ(rows.size(), systems.size());
  for (size_t i = 0; i < systems.size(); ++i) {
    SCOPED_TRACE(systems[i].name);
    ASSERT_EQ(rows[i].size(), 4u);
    const StabilityMargins m = margins(systems[i].tf);
    expectSame(m.gainMargins.at(0), rows[i][0], 1e-8, "gain margin");
    expectSame(m.gainMarginFrequencies.at(0), rows[i][2], 1e-8, "phase crossover");
    expectSame(m.phaseMarginFrequencies.at(0), rows[i][3], 1e-8, "gain crossover");
    // Octave reports phase margins in [0, 360), the library in (-180, 180].
    double octavePm = rows[i][1];
    if (octavePm > 180) {
      octavePm -= 360;
    }
    expectSame(m.phaseMargins.at(0), octavePm, 1e-8, "phase margin");
    EXPECT_EQ(m.stable, !(m.phaseMargins.at(0) < 0));
  }
}

TEST(MarginsOctave, BandwidthMatchesOctave) {
  const auto systems = closedLoops();
  // The first frequency where |H| drops below |DC gain| 10^(-3/20): a sign change on a fine log
  // grid, refined by fzero.
  std::string script =
      "pkg load control\n"
      "function w = bw(sys, top)\n"
      "  k = abs(dcgain(sys)) * 10^(-3/20);\n"
      "  f = @(w) abs(squeeze(freqresp(sys, w))) - k;\n"
      "  grid = logspace(-4, log10(top), 20000);\n"
      "  v = f(grid);\n"
      "  i = find(v(1:end-1) > 0 & v(2:end) <= 0, 1);\n"
      "  w = fzero(f, [grid(i), grid(i+1)], optimset('TolX', 1e-15));\n"
      "end\n";
  for (const auto& s : systems) {
    const double top = s.tf.props.samplingTime != 0.0 ? 0.999 * M_PI / s.tf.props.samplingTime : 1e6;
    std::ostringstream line;
    line.precision(17);
    line << "printf('%.17g\\n', bw(" << octaveSystem(s.tf) << ", " << top << "));\n";
    script += line.str();
  }
  const auto rows = runOctave(script);
  ASSERT_EQ(rows.size(), systems.size());
  for (size_t i = 0; i < systems.size(); ++i) {
    SCOPED_TRACE(systems[i].name);
    ASSERT_EQ(rows[i].size(), 1u);
    expectSame(bandwidth(systems[i].tf, false), rows[i][0], 1e-8, "bandwidth in rad/s");
    expectSame(bandwidth(systems[i].tf, true), rows[i][0] / (2 * M_PI), 1e-8, "bandwidth in Hz");
  }
}

}  // namespace
}  // namespace quvane::control
