#include "quvane/module_support/value_formatting.hpp"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "references.hpp"

#include "quvane/test/non_finite.hpp"

namespace quvane {
namespace {

using test::kInf;
using test::kNaN;

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

TEST(FormatTableValue, MatchesPythonPercentFormatting) {
  auto in = test::openReference("table_values.tsv");
  size_t cases = 0;
  for (std::string line; std::getline(in, line);) {
    const auto f = splitTabs(line);
    ASSERT_EQ(f.size(), 6u) << line;
    const bool useSi = f[0] == "1";
    const double value = std::strtod(f[3].c_str(), nullptr);
    const auto [number, prefix] = formatTableValue(useSi, f[1], std::stoi(f[2]), value);
    EXPECT_EQ(number, f[4]) << line;
    EXPECT_EQ(prefix, f[5]) << line;
    ++cases;
  }
  EXPECT_GT(cases, 10000u);
}

TEST(FormatTableValue, Examples) {
  struct Case {
    bool useSi;
    const char* unit;
    int32_t precision;
    double value;
    const char* number;
    const char* prefix;
  };
  const Case cases[] = {
      {false, "Hz", 9, 1.5, " 1.500000000000", ""},
      {false, "", 9, 0.0, "   0.000000000", ""},
      {false, "", 9, 1e11, " 1.00000000e11", ""},
      {false, "", 9, 1e-9, " 1.00000000e-9", ""},
      {false, "", 9, -2.5e-12, "-2.5000000e-12", ""},
      {false, "", 9, 1e-120, " 1.000000e-120", ""},
      {false, "", 9, 1.2345678901e100, " 1.2345679e100", ""},
      {false, "", 9, -kInf, "          -inf", ""},
      {false, "V", 3, kNaN, "           NaN", ""},
      {true, "V", 3, kNaN, "           NaN", ""},
      {true, "V", 3, 0.0012, "         1.200", "m"},
      {true, "Hz", 3, 1500.0, " 1.500000000000", "k"},
      {true, "V^2", 2, 1500.0, "          1.50", "e3"},
      {true, "V", 2, 0.0, "          0.00", ""},
      // The number text is cut to 27 characters, as the 28-byte buffer does.
      {false, "", 40, 1.0, " 1.000000000000000000000000", ""},
      // A negative precision counts as none given: six decimals.
      {false, "", -1, 2.0, "      2.000000", ""},
  };
  for (const Case& c : cases) {
    const auto [number, prefix] = formatTableValue(c.useSi, c.unit, c.precision, c.value);
    EXPECT_EQ(number, c.number) << c.value;
    EXPECT_EQ(prefix, c.prefix) << c.value;
  }
}

TEST(DetermineSiPrefix, Examples) {
  struct Case {
    double value;
    const char* unit;
    const char* prefix;
    double factor;
  };
  const Case cases[] = {
      {1500, "Hz", "k", 1e-3},
      {1500, "m&#178;", "e3", 1e-3},
      {1500, "m&#179;", "e3", 1e-3},
      {0.25, "V", "m", 1e3},
      {0.25, "V^2", "e-3", 1e3},
      {1e-3, "V", "&#956;", 1e6},
      {2e18, "V", "P", 1e-15},
      {1e18, "V", "P", 1e-15},
      {1e24, "V", "Y", 1e-24},
      {1e-25, "V", "y", 1e24},
      {1e-25, "V^", "e-24", 1e24},
      {-4.7e-9, "V", "n", 1e9},
      {999.0, "V", "", 1.0},
      {1.0, "V", "", 1.0},
      {0.0, "V", "", 1.0},
      {5e-324, "V", "", 1.0},
      {kNaN, "V", "", 1.0},
      {kInf, "V", "", 1.0},
      {-kInf, "V", "", 1.0},
  };
  for (const Case& c : cases) {
    const SiPrefix si = determineSiPrefix(c.value, c.unit);
    EXPECT_EQ(si.prefix, c.prefix) << c.value << " " << c.unit;
    EXPECT_EQ(si.factor, c.factor) << c.value << " " << c.unit;
  }
}

}  // namespace
}  // namespace quvane
