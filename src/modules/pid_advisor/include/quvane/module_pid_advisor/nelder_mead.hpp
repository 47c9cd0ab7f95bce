#pragma once

// The downhill simplex minimiser shared by the PID advice (cost on the loop model) and the
// auto-tune (cost measured on the instrument). Every vertex is evaluated again in every
// iteration because a measured cost is noisy: a cost carried over would freeze a lucky vertex.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quvane {

namespace detail {
void logNelderMeadIterationLimit();
void logNelderMeadFlatCost();
}

using SimplexVertex = std::vector<double>;

/// The relative spread of the costs at which the advice and the auto-tune stop minimising.
inline constexpr double kNelderMeadTolerance = 2.220446049250313e-8;

/// Returns the best vertex. `simplex` is rebuilt from `start` and holds the last simplex on
/// return, also when the cost or the progress callback throws (which ends the search). A cost
/// that is the same at every vertex and at the reflection ends the search with a warning and the
/// last vertex (the start, in the first iteration).
template <typename Cost>
SimplexVertex nelderMead(Cost& cost, const SimplexVertex& start, std::vector<SimplexVertex>& simplex,
                         uint64_t maxIterations, const std::function<void(double)>& progress, double tolerance) {
  const std::size_t n = start.size();
  simplex.clear();
  for (std::size_t i = 0; i < n; ++i) {
    simplex.push_back(start);
    simplex.back()[i] += start[i] / 20.0;
  }
  simplex.push_back(start);

  SimplexVertex previousSum(n);
  for (std::size_t k = 0; k < n; ++k) previousSum[k] = static_cast<double>(n + 1) * start[k];
  const double logFloor = std::log(static_cast<double>(n) * tolerance);
  double firstChange = 0.0;
  double smallestChange = 0.0;
  std::vector<double> costs(n + 1);
  std::size_t best = 0;

  for (uint64_t iteration = 0; iteration < maxIterations; ++iteration) {
    for (std::size_t v = 0; v <= n; ++v) costs[v] = cost(static_cast<const SimplexVertex&>(simplex[v]));
    best = 0;
    std::size_t worst = 0;
    for (std::size_t v = 1; v <= n; ++v) {
      if (costs[v] < costs[best]) best = v;
      if (costs[v] > costs[worst]) worst = v;
    }
    std::size_t second = best;
    bool haveSecond = false;
    for (std::size_t v = 0; v <= n; ++v) {
      if (costs[v] < costs[worst] && (!haveSecond || costs[v] > costs[second])) {
        second = v;
        haveSecond = true;
      }
    }

    SimplexVertex centroid(n, 0.0);
    SimplexVertex sum(n, 0.0);
    for (std::size_t v = 0; v <= n; ++v) {
      for (std::size_t k = 0; k < n; ++k) {
        sum[k] += simplex[v][k];
        if (v != worst) centroid[k] += simplex[v][k];
      }
    }
    double change = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      centroid[k] /= static_cast<double>(n);
      change += std::fabs(previousSum[k] - sum[k]);
    }

    if (progress) {
      if (firstChange == 0.0) {
        firstChange = change;
        smallestChange = change;
      }
      if (change <= smallestChange) {
        const double r = (std::log(change) - logFloor) / (std::log(firstChange) - logFloor);
        // Written so that a NaN (all-zero start) reaches the callback instead of 1.
        const double p = 1.0 - r;
        progress(p > 1.0 ? 1.0 : p);
        smallestChange = change;
      }
    }
    // n = 0 gives NaN here, which never stops the search.
    if (tolerance > change / static_cast<double>(n)) return simplex[best];
    previousSum = sum;

    const auto along = [&](const SimplexVertex& from, const SimplexVertex& to, double factor) {
      SimplexVertex x(n);
      for (std::size_t k = 0; k < n; ++k) x[k] = from[k] + factor * (to[k] - from[k]);
      return x;
    };
    SimplexVertex reflected = along(simplex[worst], centroid, 2.0);
    const double fr = cost(static_cast<const SimplexVertex&>(reflected));
    // Every vertex and the reflection cost the same: the cost does not tell these points apart
    // (a loop without gain), and the simplex would only flip between two places until the limit.
    // Among equals the start point stands last, where the search still holds it.
    if (costs[best] == costs[worst] && fr == costs[best]) {
      detail::logNelderMeadFlatCost();
      return simplex.back();
    }
    if (costs[best] <= fr && fr <= costs[second]) {
      simplex[worst] = std::move(reflected);
    } else if (fr < costs[best]) {
      SimplexVertex expanded = along(centroid, reflected, 2.0);
      const double fe = cost(static_cast<const SimplexVertex&>(expanded));
      simplex[worst] = fe < fr ? std::move(expanded) : std::move(reflected);
    } else if (fr > costs[second]) {
      SimplexVertex contracted = along(centroid, simplex[worst], 0.5);
      const double fc = cost(static_cast<const SimplexVertex&>(contracted));
      if (fc < costs[worst]) {
        simplex[worst] = std::move(contracted);
      } else {
        for (std::size_t v = 0; v <= n; ++v) {
          if (v != best) simplex[v] = along(simplex[best], simplex[v], 0.5);
        }
      }
    }
    // A NaN reflection cost matches no case: the simplex stays.
  }
  detail::logNelderMeadIterationLimit();
  return maxIterations == 0 ? simplex[0] : simplex[best];
}

}  // namespace quvane
