#include "quvane/module_support/values_differ.hpp"

#include <cmath>

namespace quvane {

bool valuesDiffer(double a, double b) noexcept {
  if (std::fabs(a - b) > 1e-12 * std::fabs(b)) {
    return true;
  }
  if (std::isnan(a) != std::isnan(b)) {
    return true;
  }
  return std::isinf(a) != std::isinf(b);
}

}  // namespace quvane
