#include "quvane/foundation/compiled_regex.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace quvane {
namespace {

using ::testing::ElementsAre;

struct MatchCase {
  std::string expression;
  uint32_t options;
  std::string text;
  bool whole;
  bool found;
};

TEST(CompiledRegex, WholeMatchAndSearch) {
  constexpr uint32_t icase = CompiledRegex::kIgnoreCase;
  constexpr uint32_t textEnds = CompiledRegex::kAnchorsAtTextEnds;
  const MatchCase cases[] = {
      {"/dev[0-9]+", 0, "/dev8", true, true},
      {"/dev[0-9]+", 0, "/DEV8", false, false},
      {"/dev[0-9]+", icase, "/DEV8", true, true},
      {"/dev[0-9]+", 0, "x/dev8/y", false, true},
      {"", 0, "", true, true},
      {"", 0, "x", false, true},
      // Without the option "^" also anchors after a line break, as in perl's multi-line mode.
      {"^/dev8", 0, "x\n/dev8", false, true},
      {"^/dev8", textEnds, "x\n/dev8", false, false},
      {"/dev8$", 0, "/dev8\nx", false, true},
      {"/dev8$", textEnds, "/dev8\nx", false, false},
      {"(a|b)c", 0, "bc", true, true},
      {"\\d{2}", 0, "x12", false, true},
  };
  for (const auto& c : cases) {
    const CompiledRegex regex(c.expression, c.options);
    EXPECT_EQ(regex.matchesWhole(c.text), c.whole) << c.expression << " against " << c.text;
    EXPECT_EQ(regex.search(c.text), c.found) << c.expression << " in " << c.text;
    EXPECT_EQ(regex.find(c.text).has_value(), c.found) << c.expression << " in " << c.text;
  }
}

TEST(CompiledRegex, TextOfTheExpression) {
  EXPECT_EQ(CompiledRegex("/dev([0-9]+)", CompiledRegex::kIgnoreCase).str(), "/dev([0-9]+)");
  EXPECT_FALSE(CompiledRegex("").empty());
  EXPECT_EQ(CompiledRegex().str(), "");
}

TEST(CompiledRegex, TheEmptyExpressionMatchesNothing) {
  const CompiledRegex none;
  EXPECT_TRUE(none.empty());
  RegexCaptures captures{RegexGroup{true, "stale"}};
  EXPECT_FALSE(none.matchesWhole(""));
  EXPECT_FALSE(none.matchesWhole("", captures));
  EXPECT_TRUE(captures.empty());
  EXPECT_FALSE(none.search("x"));
  EXPECT_EQ(none.find("x"), std::nullopt);
}

TEST(CompiledRegex, CapturesOfAWholeMatch) {
  const CompiledRegex regex("/dev([0-9]+)/(demods|auxins)/([0-9]+)(/x)?");
  RegexCaptures captures;
  ASSERT_TRUE(regex.matchesWhole("/dev8/demods/3", captures));
  EXPECT_THAT(captures, ElementsAre(RegexGroup{true, "/dev8/demods/3"}, RegexGroup{true, "8"},
                                    RegexGroup{true, "demods"}, RegexGroup{true, "3"}, RegexGroup{false, ""}));
  // A failed match, also one whose prefix matches, leaves no groups behind.
  EXPECT_FALSE(regex.matchesWhole("/dev8/demods/3/y", captures));
  EXPECT_TRUE(captures.empty());
}

TEST(CompiledRegex, FindGivesTheFirstMatch) {
  const CompiledRegex regex("[0-9]+");
  const std::optional<RegexSpan> span = regex.find("ab12cd345");
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->position, 2u);
  EXPECT_EQ(span->length, 2u);
  EXPECT_EQ(regex.find("abc"), std::nullopt);
}

TEST(CompiledRegex, CopiesOutliveTheOriginal) {
  std::optional<CompiledRegex> original(CompiledRegex("a+b", CompiledRegex::kIgnoreCase));
  CompiledRegex copy;
  copy = *original;
  original.reset();
  EXPECT_TRUE(copy.matchesWhole("AAb"));
  EXPECT_EQ(copy.str(), "a+b");
}

TEST(CompiledRegex, AnInvalidExpressionIsRefused) {
  for (const char* expression : {"(", "[a-", "a{2,1}", "*"}) {
    EXPECT_THROW(CompiledRegex{expression}, std::runtime_error) << expression;
  }
}

}  // namespace
}  // namespace quvane
