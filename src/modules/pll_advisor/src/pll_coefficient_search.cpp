#include <algorithm>
#include <array>
#include <boost/format.hpp>
#include <cmath>
#include <complex>
#include <numbers>

#include "quvane/foundation/logging.hpp"
#include "quvane/module_pll_advisor/pll_calculation.hpp"
#include "quvane/module_pll_advisor/pll_loop_model.hpp"

namespace quvane {
namespace {

// Fitted demodulator bandwidths per filter order: each row covers target bandwidths up to its
// first value.
const std::array<std::vector<PllDemodBandwidthRow>, 8> kDemodBandwidthRows{{
    {{183.6999, 263.5917, 0.0, 1.421575, 0.0},
     {940.4364, 1417.387, 3.973522e-05, 1.462177, -2.136208},
     {6543.147, 10645.75, 3.268153e-05, 1.410311, 41.65317},
     {14786.27, 27049.14, 2.847526e-05, 1.389166, 288.0282},
     {37645.81, 106922.4, 7.034468e-05, -0.2434331, 15675.86},
     {51827.79, 236741.0, 0.0003156288, -19.1939, 382849.9},
     {60766.37, 471459.7, 0.001640168, -158.7185, 4057946.0},
     {65439.58, 804194.3, 0.005325029, -600.3738, 17290350.0}},
    {{559.5925, 907.1196, 0.0, 1.629959, 0.0},
     {785.2381, 1308.37, -0.001046815, 3.108542, -485.6322},
     {21632.89, 45005.39, 2.563451e-05, 1.534464, 124.1615},
     {27917.47, 63069.69, 2.661814e-05, 1.48659, 845.1678},
     {52712.13, 206215.2, 0.000116673, -3.72884, 77126.45},
     {65085.82, 415397.3, 0.0006599811, -61.07746, 1592957.0},
     {73353.68, 820332.4, 0.002841668, -344.3729, 10790310.0}},
    {{97.02669, 172.5277, 0.0, 1.763842, 0.0},
     {1892.343, 3419.477, 1.496898e-05, 1.774529, 2.246274},
     {19814.07, 44191.2, 2.45658e-05, 1.732308, 100.1325},
     {40666.35, 127279.0, 6.59961e-05, -0.03160975, 19226.06},
     {57121.05, 269019.4, 0.0002199271, -12.95668, 291045.4},
     {68008.85, 495114.6, 0.0008643345, -87.4384, 2443877.0},
     {74559.84, 815082.8, 0.002420797, -296.2948, 9449285.0}},
    {{226.2468, 433.8571, 0.0, 1.908153, 0.0},
     {1973.597, 3829.597, 6.897579e-06, 1.923558, 2.547241},
     {15281.8, 34495.38, 2.402676e-05, 1.883812, 54.45345},
     {39584.14, 127882.1, 5.69247e-05, 0.6937186, 10887.96},
     {57318.62, 276464.6, 0.0001944767, -10.53299, 240582.2},
     {69978.92, 538135.7, 0.0007899987, -80.07643, 2271344.0},
     {75952.25, 808051.6, 0.001679754, -199.9417, 6304001.0}},
    {{1696.669, 3419.528, 0.0, 2.005585, 0.0},
     {18879.82, 45647.31, 2.468903e-05, 1.942033, 91.73691},
     {41231.88, 137507.5, 5.674718e-05, 0.6692941, 13119.64},
     {60212.39, 298799.3, 0.0001825163, -10.06442, 242720.4},
     {72208.2, 533467.8, 0.0006900298, -71.97628, 2131652.0},
     {79137.99, 814829.3, 0.00134241, -162.5669, 5272774.0}},
    {{1930.149, 4083.69, 0.0, 2.105883, 0.0},
     {13800.76, 32978.78, 2.367261e-05, 2.056056, 56.09572},
     {40679.55, 138590.4, 5.002668e-05, 1.179838, 7412.908},
     {59911.08, 295525.7, 0.000161467, -8.123347, 202313.7},
     {72366.77, 515334.9, 0.0005517691, -55.41653, 1635550.0},
     {80439.26, 812038.1, 0.001155136, -139.757, 4579706.0}},
    {{149.4024, 326.9951, 0.0, 2.198296, 0.0},
     {1707.905, 3758.131, 4.241943e-05, 2.114814, 12.64076},
     {9030.626, 21348.88, 2.086162e-05, 2.182047, -53.04432},
     {24495.1, 69210.53, 4.023528e-05, 1.734058, 2508.004},
     {46656.89, 179126.4, 7.004392e-05, -0.04705043, 28641.8},
     {64131.89, 350753.7, 0.000206128, -13.06181, 340298.5},
     {81531.43, 813231.5, 0.0008695683, -100.6892, 3233496.0}},
    {{31.41637, 72.61086, 0.0, 2.306793, 0.0},
     {44.80934, 102.1465, 0.007969232, 1.6297, 13.08514},
     {519.5234, 1182.301, -4.217902e-06, 2.264001, 1.477881},
     {3148.596, 7333.593, 4.930132e-05, 2.140065, 65.00194},
     {20203.77, 56006.84, 3.096084e-05, 2.115935, 462.6885},
     {39846.28, 141930.1, 5.44043e-05, 1.075488, 12484.92},
     {63551.0, 344626.5, 0.0001575708, -7.815966, 204044.2},
     {82224.89, 808476.2, 0.0007484286, -84.73421, 2708482.0}},
}};

/// Target phase margin v and its accepted shortfall w, by filter order 1 to 8.
constexpr std::array<std::array<double, 2>, 8> kMarginTargets{{
    {65.3, 0.15},
    {63.5, 0.14},
    {63.1, 0.13},
    {62.7, 0.12},
    {61.95, 0.11},
    {61.6, 0.1},
    {61.3, 0.09},
    {61.1, 0.08},
}};

constexpr size_t kWindow = 32;

bool validOrder(int64_t order) { return order >= 1 && order <= 8; }

double demodBandwidthFor(double targetBw, int64_t order) {
  const std::vector<PllDemodBandwidthRow>& rows = pllDemodBandwidthRows(order);
  double t = targetBw;
  auto row = std::find_if(rows.begin(), rows.end(), [t](const PllDemodBandwidthRow& r) { return r.upperTarget >= t; });
  if (row == rows.end()) {
    row = std::prev(rows.end());
    t = row->upperTarget;
  }
  double n = row->a2 * t * t + row->a1 * t + row->a0;
  if (!(n > 0.0)) n = row == rows.begin() ? 10.0 : std::prev(row)->bandwidthAtUpper;
  return 1.02 * n;
}

/// sin(pi a / rate) / sin(pi b / rate).
double sineRatio(double a, double b, double rate) {
  return std::sin(std::numbers::pi * a / rate) / std::sin(std::numbers::pi * b / rate);
}

struct DbDegrees {
  std::vector<double> db;
  std::vector<double> deg;
};

DbDegrees plantInDbDegrees(const PllFactors& plant, const std::vector<double>& grid) {
  std::vector<double> magnitude;
  std::vector<double> phase;
  factorResponse(plant, grid, magnitude, phase);
  DbDegrees out;
  for (size_t i = 0; i < grid.size(); ++i) {
    out.db.push_back(20.0 * std::log10(magnitude[i]));
    out.deg.push_back(phase[i] * 180.0 / std::numbers::pi);
  }
  return out;
}

DbDegrees controllerInDbDegrees(const PllLoopModel& model, const std::vector<double>& grid) {
  const std::vector<std::complex<double>> response = model.controller.response(grid);
  return {magnitudeDb(response), phaseDegrees(response)};
}

/// The edges of a plant response: magnitudes and phases at the grid's top and bottom.
struct PlantEdges {
  double mHi;
  double mLo;
  double phiHi;
  double phiLo;
  static PlantEdges of(const DbDegrees& plant) {
    return {plant.db.back(), plant.db.front(), plant.deg.back(), plant.deg.front()};
  }
};

/// Follows the crossover of controller plus plant through one window: the offset of the
/// smallest positive loop gain before the first negative one. `kStar` and `m0` carry over.
void trackCrossover(const std::vector<double>& controllerDb, size_t controllerStart, const std::vector<double>& plantDb,
                    size_t length, size_t& kStar, double& m0) {
  for (size_t k = 0; k < length; ++k) {
    const double t = controllerDb[controllerStart + k] + plantDb[k];
    if (kStar == 0) {
      kStar = k;
      m0 = t;
    } else if (t > 0.0 && t < m0) {
      kStar = k;
      m0 = t;
    }
    if (t < 0.0) break;
  }
}

/// The phase margin at the crossover, interpolated between offsets k* and k* + 1.
double interpolatedMargin(const DbDegrees& controller, size_t controllerAt, const DbDegrees& plant, size_t kStar,
                          double m0) {
  const double p0 = controller.deg[controllerAt] + 180.0 + plant.deg[kStar];
  const double p1 = controller.deg[controllerAt + 1] + 180.0 + plant.deg[kStar + 1];
  const double m1 = controller.db[controllerAt + 1] + plant.db[kStar + 1];
  return p0 + (p1 - p0) * m0 / (m0 - m1);
}

struct SearchState {
  PllWorkingValues& values;
  int64_t e;
  double rate;
  double pmMin;
  PllFactors plant;
};

/// Refines the winning integral gain on a 384-point grid around the crossover.
void correctIntegralGain(SearchState& s, const std::vector<double>& g32, size_t kStarOfWindow) {
  PllWorkingValues& v = s.values;
  const double step = std::log10(g32[1]) - std::log10(g32[0]);
  const double c = std::log10(g32[kStarOfWindow]);
  const std::vector<double> gB = pllLogGrid(128, c - 3.0 * step, c + 4.0 * step);
  const DbDegrees b = plantInDbDegrees(s.plant, gB);
  const PlantEdges edges = PlantEdges::of(b);
  const PllLoopModel model5 = buildPllLoopModel(v.order, s.e, v.kp, v.ki, 0.0, v.demodBw);
  const double sB = std::log10(gB[1]) - std::log10(gB[0]);
  const std::vector<double> g384 =
      pllLogGrid(384, std::log10(gB[0]) - 256.0 * sB, std::log10(gB[0]) + 127.0 * sB);
  const DbDegrees ctrl = controllerInDbDegrees(model5, g384);

  size_t idx = 256;
  size_t kStar = 0;
  double m0 = 0.0;
  for (size_t u = 256; u >= 1; --u) {
    if (ctrl.deg[u - 1] + edges.phiHi + 180.0 > s.pmMin || ctrl.deg[u + 126] + edges.phiLo + 180.0 < s.pmMin ||
        ctrl.db[u - 1] + edges.mHi > 0.0 || ctrl.db[u + 126] + edges.mLo < 0.0) {
      continue;
    }
    trackCrossover(ctrl.db, u - 1, b.db, 127, kStar, m0);
    const double o = interpolatedMargin(ctrl, u - 1 + kStar, b, kStar, m0);
    if (o > s.pmMin) {
      idx = u - 1;
      continue;
    }
    const double ratio = sineRatio(g384[idx], g384[256], s.rate);
    QV_LOG(debug) << boost::format("Correcting the winning Ki by %0.4f on %d") % ratio % idx;
    v.ki = v.ki / ratio;
    return;
  }
}

}  // namespace

const std::vector<PllDemodBandwidthRow>& pllDemodBandwidthRows(int64_t order) {
  return kDemodBandwidthRows[static_cast<size_t>(validOrder(order) ? order - 1 : 0)];
}

void searchPllCoefficients(PllWorkingValues& v) {
  // 1. Demodulator bandwidth from the fitted curves.
  v.demodBw = demodBandwidthFor(v.targetBw, v.order);
  v.kd = 0.0;

  // 2. Phase-margin target.
  double target = 68.8;
  double shortfall = 0.0;
  if (validOrder(v.order)) {
    target = kMarginTargets[static_cast<size_t>(v.order - 1)][0];
    shortfall = kMarginTargets[static_cast<size_t>(v.order - 1)][1];
  } else {
    QV_LOG(warning) << "Illegal demodulator order " << v.order << ".";
    v.order = 1;
  }
  const double pmMin = target - shortfall;
  const double theta = target - 180.0;

  // 3. Rate exponent: the first loop rate at most 256 demodulator bandwidths.
  int64_t e = 7;
  for (int64_t m = 0; m <= 7; ++m) {
    if (256.0 * v.demodBw >= pllLoopRate(m)) {
      e = m;
      break;
    }
  }
  v.rateExponent = e;

  const PllLoopModel model1 = buildPllLoopModel(v.order, e, 1.0, 0.0, 0.0, v.demodBw);
  SearchState s{v, e, model1.rate, pmMin, model1.plant(v.order)};
  const auto order = static_cast<double>(v.order);

  // 5.-6. Where the plant's phase passes the threshold.
  const std::vector<double> coarse =
      pllLogGrid(128, std::log10(v.targetBw / 100.0 / order), std::log10(v.demodBw * 10.0 / order));
  std::vector<double> magnitude;
  std::vector<double> phase;
  factorResponse(s.plant, coarse, magnitude, phase);
  size_t p = 128;
  for (size_t i = 0; i < phase.size(); ++i) {
    if (phase[i] * 180.0 / std::numbers::pi < theta) {
      p = i;
      break;
    }
  }
  if (p >= 2 && p <= 124) {
    // 7.-8. Proportional gain: unit loop gain where the phase leaves the target margin.
    const std::vector<double> fine = pllLinearGrid(128, coarse[p - 2], coarse[p + 1]);
    factorResponse(s.plant, fine, magnitude, phase);
    size_t r = 0;
    for (size_t i = 127; i >= 1; --i) {
      if (phase[i] * 180.0 / std::numbers::pi > theta) {
        r = i;
        break;
      }
    }
    v.kp = 1.0 / magnitude[r];
    QV_LOG(debug) << "Kp search: " << v.kp << " at " << r;

    // 9.-12. First integral gain.
    double kiTrial = fine[r] * std::numbers::pi * v.kp / s.rate;
    const std::vector<double> g32 = pllLogGrid(32, std::log10(fine.front()), std::log10(fine.back()));
    const DbDegrees plantFine = plantInDbDegrees(s.plant, fine);
    const PlantEdges edges = PlantEdges::of(plantFine);

    kiTrial = 0.25 * kiTrial;
    const PllLoopModel model2 = buildPllLoopModel(v.order, e, v.kp, kiTrial, 0.0, v.demodBw);
    const std::vector<double> g64 = pllLogGrid(
        64, std::log10(g32.front()), std::min(std::log10(g32.back()) + 3.0, std::log10(s.rate * 0.5)));
    const DbDegrees ctrl64 = controllerInDbDegrees(model2, g64);
    size_t u0 = g64.size();
    for (size_t u = 0; u < g64.size(); ++u) {
      if (ctrl64.deg[u] + edges.phiHi + 180.0 <= pmMin && ctrl64.deg[u] + edges.phiLo + 180.0 >= pmMin &&
          ctrl64.db[u] + edges.mHi <= 0.0 && ctrl64.db[u] + edges.mLo >= 0.0) {
        u0 = u;
        QV_LOG(debug) << "Idx search: " << u;
        break;
      }
    }
    if (u0 != 0) kiTrial = kiTrial / sineRatio(g64[u0 - 1], g64[0], s.rate);

    // 13. Integral gain by windows of the controller response against the plant.
    const double logStep = std::log10(g32[1]) - std::log10(g32[0]);
    const std::vector<double> gK =
        pllLogGrid(8 * kWindow, std::log10(g32[0]), std::log10(g32[0]) + logStep * (8 * kWindow - 1));
    std::vector<double> gKf;
    for (double f : gK) {
      if (f < s.rate * 0.5) gKf.push_back(f);
    }
    const size_t n = gKf.size();
    for (int i = 0; i < 15; ++i) {
      QV_LOG(debug) << "Start Ki loop " << i << ", Kp " << v.kp << ", Kitmp " << kiTrial;
      const PllLoopModel model3 = buildPllLoopModel(v.order, e, v.kp, kiTrial, 0.0, v.demodBw);
      const DbDegrees ctrl = controllerInDbDegrees(model3, gKf);
      bool noneReached = true;
      bool passed = false;
      size_t kStarLast = 0;
      for (size_t u = 0; u + kWindow <= n; ++u) {
        if (ctrl.deg[u] + edges.phiHi + 180.0 > pmMin) {
          kStarLast = 0;
          continue;
        }
        if (ctrl.deg[u + kWindow - 1] + edges.phiLo + 180.0 < pmMin || ctrl.db[u] + edges.mHi > 0.0 ||
            ctrl.db[u + kWindow - 1] + edges.mLo < 0.0) {
          noneReached = false;
          kStarLast = 0;
          continue;
        }
        size_t kStar = 0;
        double m0 = 0.0;
        trackCrossover(ctrl.db, u, plantFine.db, kWindow - 1, kStar, m0);
        kStarLast = kStar;
        const double o = interpolatedMargin(ctrl, u + kStar, plantFine, kStar, m0);
        noneReached = false;
        if (o > pmMin) {
          if (u != 0 || i != 0) v.ki = kiTrial / sineRatio(gKf[u], gKf[0], s.rate);
          passed = true;
          break;
        }
      }
      // Fewer than W points below half the rate leave no window: like a scan whose windows were
      // all skipped, the correction starts from the integral gain held before.
      if (passed || noneReached) {
        // 14. A window with too little margin close above the winner lowers the gain.
        correctIntegralGain(s, g32, kStarLast);
        break;
      }
      kiTrial = kiTrial / sineRatio(gKf[n - kWindow], gKf[0], s.rate);
    }
    QV_LOG(debug) << "End of loops, Kp " << v.kp << ", Ki_i " << v.ki;
  }
  // 16.
  v.rate = pllLoopRate(e);
}

}  // namespace quvane
