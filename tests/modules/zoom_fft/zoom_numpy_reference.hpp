#pragma once

// numpy's spectra of demodulator samples (zoom_numpy_reference.py) and the comparison of a
// transform's spectrum waves with them, for the transform's and the module's tests.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/qv_event.h"
#include "quvane/test/python_reference.hpp"

namespace quvane::test {

struct SpectrumSettings {
  uint64_t mode;
  int32_t window;
  bool absolute;
  uint64_t bit;
  double timeConstant;
  int64_t order;
  double overlap;
};

/// One spectrum to check: made after the first `count` samples of the stream.
struct ReferenceTransform {
  const CoreSpectrumWave* spectrum;
  uint64_t count;
};

inline std::string exactText(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

/// Runs numpy on the stream and compares every spectrum: points to 1e-8 of the largest magnitude
/// (the windows carry their coherent gains to eight or nine digits), header values exactly or to
/// the precision of the window constants and the filter table.
inline void expectNumpySpectra(const SpectrumSettings& s, double timeBase, const std::vector<QVDemodSample>& stream,
                               const std::vector<ReferenceTransform>& transforms, const std::string& label) {
  std::ostringstream in;
  in << s.mode << ' ' << s.window << ' ' << (s.absolute ? 1 : 0) << ' ' << s.bit << ' ' << exactText(s.timeConstant)
     << ' ' << s.order << ' ' << exactText(timeBase) << ' ' << exactText(s.overlap) << "\nsamples " << stream.size()
     << '\n';
  for (const QVDemodSample& x : stream) {
    in << x.timestamp << ' ' << exactText(x.x) << ' ' << exactText(x.y) << ' ' << exactText(x.frequency) << '\n';
  }
  for (const auto& t : transforms) {
    const auto& h = t.spectrum->getHeader();
    const uint64_t length = s.mode == 0 ? h.samplecount + 1 : 2 * (h.samplecount - 1);
    in << "transform " << length << ' ' << ((h.flags & 8) != 0 ? 1 : 0) << ' ' << t.count << '\n';
  }
  std::istringstream answers(runPythonReference(QUVANE_ZOOM_NUMPY_REFERENCE, in.str()));
  for (size_t n = 0; n < transforms.size(); ++n) {
    const CoreSpectrumWave& w = *transforms[n].spectrum;
    const CoreSpectrumWaveHeader& h = w.getHeader();
    const std::string where = label + ", spectrum " + std::to_string(n) + " of " + std::to_string(h.samplecount);
    std::string word;
    size_t points = 0;
    ASSERT_TRUE(answers >> word >> points) << where;
    ASSERT_EQ(h.samplecount, points) << where;
    std::vector<std::array<double, 5>> rows(points);
    double peak = 0;
    for (auto& row : rows) {
      for (double& v : row) answers >> v;
      peak = std::max(peak, row[4]);
    }
    const char* names[] = {"grid", "filter", "x", "y", "r"};
    for (size_t p = 0; p < points; ++p) {
      for (size_t k = 0; k < 5; ++k) {
        const double expected = rows[p][k];
        const double tolerance = k >= 2 ? 1e-8 * peak : 1e-9 * std::max(1.0, std::abs(expected));
        EXPECT_NEAR(w.getSignal(names[k])[p], expected, tolerance) << where << ", " << names[k] << ' ' << p;
      }
    }
    double flags, rate, center, resolution, alias, nenbw, bandwidth;
    uint64_t timestamp;
    ASSERT_TRUE(answers >> word >> flags >> rate >> center >> resolution >> alias >> nenbw >> bandwidth >> timestamp);
    EXPECT_EQ(h.flags, flags) << where;
    EXPECT_EQ(h.sampleformat, 1) << where;
    EXPECT_EQ(h.spectrummode, s.mode) << where;
    EXPECT_EQ(h.window, s.window) << where;
    EXPECT_DOUBLE_EQ(h.rate, rate) << where;
    EXPECT_DOUBLE_EQ(h.center, center) << where;
    EXPECT_DOUBLE_EQ(h.resolution, resolution) << where;
    EXPECT_NEAR(h.aliasingreject, alias, 1e-9 * std::abs(alias)) << where;
    // The filter table holds its noise factors to about six digits.
    EXPECT_NEAR(h.nenbw, nenbw, 1e-7 * nenbw) << where;
    EXPECT_NEAR(h.bandwidth, bandwidth, 1e-5 * bandwidth) << where;
    EXPECT_EQ(h.overlap, s.overlap) << where;
    EXPECT_EQ(h.timestamp, timestamp) << where;
  }
}

}  // namespace quvane::test
