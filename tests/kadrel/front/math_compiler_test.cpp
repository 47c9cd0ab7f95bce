#include "quvane/kadrel_front/math_compiler.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quvane::kadrel {
namespace {

const double inf = std::numeric_limits<double>::infinity();

TEST(MathCompilerTest, HasFunctionByCount) {
  const MathCompiler math;
  struct Case {
    const char* name;
    std::size_t count;
    bool anyCount, has;
  };
  const Case cases[] = {
      {"sin", 1, false, true}, {"sin", 2, false, false}, {"sin", 2, true, true}, {"sin", 0, false, false},
      {"max", 0, false, false}, {"max", 0, true, true}, {"max", 5, false, true}, {"pow", 3, false, true},
      {"foo", 1, true, false},  {"foo", 1, false, false}, {"Sin", 1, false, false}, {"log10", 1, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(math.hasFunction(c.name, c.count, c.anyCount), c.has) << c.name << " " << c.count << " " << c.anyCount;
}

TEST(MathCompilerTest, ResultsOnEdgeCases) {
  const MathCompiler math;
  struct Case {
    const char* name;
    std::vector<double> values;
    double result;
  };
  const Case cases[] = {
      {"log", {100}, 2},      {"log10", {1000}, 3},       {"ln", {1}, 0},           {"log2", {8}, 3},
      {"ln", {0}, -inf},      {"acos", {1}, 0},           {"acos", {-1}, M_PI},     {"acosh", {1}, 0},
      {"sign", {0.0}, 1},     {"sign", {-0.0}, -1},       {"sign", {-3}, -1},       {"round", {2.5}, 3},
      {"round", {-2.5}, -3},  {"round", {0.49999999999999994}, 0},                  {"pow", {2, 10}, 1024},
      {"max", {1, 3, 3, 2}, 3}, {"avg", {1, 2}, 1.5},     {"sum", {4.25}, 4.25},    {"min", {3, -2, 7}, -2},
      {"exp", {1000}, inf},   {"abs", {-0.5}, 0.5},       {"ceil", {-0.5}, -0.0},   {"floor", {-0.5}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(math.call(c.name, c.values), c.result) << c.name;
  EXPECT_TRUE(std::isnan(math.call("sqrt", {-1})));
  EXPECT_TRUE(std::isnan(math.call("acos", {std::nan("")})));
}

TEST(MathCompilerTest, RefusalsCarryCatalogueTexts) {
  const MathCompiler math;
  struct Case {
    const char* name;
    std::vector<double> values;
    const char* message;
  };
  const Case cases[] = {
      {"ln", {-1}, "ln: invalid argument"},
      {"log2", {-1e-300}, "log2: invalid argument"},
      {"atanh", {1}, "atanh: invalid argument"},
      {"atanh", {-1}, "atanh: invalid argument"},
      {"acosh", {0.5}, "acosh: invalid argument"},
      {"asin", {1.0000000000000002}, "asin: invalid argument"},
      {"pow", {2}, "function 'pow' accepts exactly two arguments"},
      {"pow", {1, 2, 3}, "function 'pow' accepts exactly two arguments"},
      {"sin", {1, 2}, "function 'sin' accepts a single argument"},
      {"sin", {}, "function 'sin' accepts a single argument"},
      {"foo", {1}, "calling unknown function 'foo'"},
      // An empty list has no largest, smallest or mean value.
      {"max", {}, "max: invalid argument"},
      {"min", {}, "min: invalid argument"},
      {"avg", {}, "avg: invalid argument"},
  };
  for (const auto& c : cases) {
    try {
      const double result = math.call(c.name, c.values);
      ADD_FAILURE() << c.name << " gave " << result;
    } catch (const MathCompilerException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_STREQ(MathCompilerException("").what(), "MathCompiler Exception");
}

TEST(MathCompilerTest, CopiesKeepTheirOwnFunctions) {
  auto original = std::make_unique<MathCompiler>();
  const MathCompiler copy = *original;
  original.reset();
  EXPECT_EQ(copy.call("sum", {1, 2}), 3);
  EXPECT_EQ(copy.call("pow", {3, 2}), 9);
}

}  // namespace
}  // namespace quvane::kadrel
