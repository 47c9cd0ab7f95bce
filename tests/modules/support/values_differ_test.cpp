#include "quvane/module_support/values_differ.hpp"

#include <gtest/gtest.h>

#include "quvane/test/non_finite.hpp"

namespace quvane {
namespace {

using test::kInf;
using test::kNaN;

TEST(ValuesDiffer, Table) {
  struct Case {
    double a;
    double b;
    bool differ;
  };
  const Case cases[] = {
      {1.0, 1.0, false},
      {1.0, 1.0 + 1e-13, false},
      {1.0 + 1e-13, 1.0, false},
      {1.0, 1.0 + 2e-12, true},
      {1e-300, 0.0, true},  // relative to b: with b = 0 every non-zero a differs
      {0.0, 1e-300, true},
      {0.0, -0.0, false},
      {kNaN, kNaN, false},
      {kNaN, 0.0, true},
      {0.0, kNaN, true},
      {kInf, kInf, false},
      {kInf, -kInf, false},
      {-kInf, kInf, false},
      {kInf, 1e308, true},
      {1e308, kInf, true},
      {kNaN, kInf, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valuesDiffer(c.a, c.b), c.differ) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace quvane
