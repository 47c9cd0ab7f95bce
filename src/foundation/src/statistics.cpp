#include "quvane/foundation/statistics.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace quvane {

double RunningStatistics::mean() const noexcept {
  return count_ == 0 ? std::numeric_limits<double>::quiet_NaN() : mean_;
}

double RunningStatistics::standardDeviation() const noexcept {
  return count_ < 2 ? std::numeric_limits<double>::quiet_NaN()
                    : std::sqrt(m2_ / static_cast<double>(count_ - 1));
}

double RunningStatistics::meanOfSquares() const noexcept {
  return count_ == 0 ? std::numeric_limits<double>::quiet_NaN() : sumOfSquares_ / static_cast<double>(count_);
}

double magnitude(double re, double im) { return std::sqrt(re * re + im * im); }

double phase(double re, double im) { return std::atan2(im, re); }

std::mt19937_64 makeRandomEngine() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const uint64_t seed = now < 0 ? 0 - static_cast<uint64_t>(now) : static_cast<uint64_t>(now);
  return std::mt19937_64(seed);
}

}  // namespace quvane
