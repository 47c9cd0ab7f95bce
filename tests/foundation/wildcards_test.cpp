#include "quvane/foundation/wildcards.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quvane {
namespace {

struct PatternCase {
  std::string text;
  bool expected;
};

TEST(Wildcards, IsWildcardAll) {
  const PatternCase cases[] = {{"*", true}, {"/*", true}, {"/*/", false}, {"**", false}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(isWildcardAll(c.text), c.expected) << c.text;
  }
}

TEST(Wildcards, ContainsWildcard) {
  const PatternCase cases[] = {{"/dev1/*", true}, {"/dev1/demods", false}, {"*", true}, {"", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(containsWildcard(c.text), c.expected) << c.text;
  }
}

TEST(Wildcards, HasDeviceWildcard) {
  const PatternCase cases[] = {
      {"*", true},
      {"/*", true},
      {"/*/demods/0", true},
      {"/dev*/demods", true},
      {"/dev1/demods/*/rate", true},
      {"/dev*/demods/*/rate", true},
      {"/dev1/demods/*", false},
      {"*/demods", false},
      {"dev*/x", false},
      {"/dev1/demods/0", false},
      {"/dev**/demods", false},
      {"/dev*x*/demods", false},
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasDeviceWildcard(c.text), c.expected) << c.text;
  }
}

TEST(Wildcards, IsValidPathPattern) {
  const PatternCase cases[] = {
      {" /dev8/demods/*/rate ", true},
      {"\t/dev8/sig_outs/0\n", true},
      {"/DEV8/Demods", true},
      {"", true},
      {"   ", true},
      {"/dev8/demods.0", false},
      {"/dev8/a-b", false},
      {"/dev8/x,y", false},
      {"/dev8/a b", false},
      {"/dev8/(x|y)", false},
      {"/dev8/\xE9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidPathPattern(c.text), c.expected) << c.text;
  }
}

struct WildcardMatchCase {
  std::string pattern;
  bool subtree;
  std::string text;
  bool expected;
};

void expectMatches(const WildcardMatchCase& c) {
  EXPECT_EQ(regexMatch(c.text, makeWildcardRegex(c.pattern, c.subtree)), c.expected)
      << c.pattern << (c.subtree ? " (subtree)" : "") << " against " << c.text;
}

TEST(Wildcards, MakeWildcardRegex) {
  const WildcardMatchCase cases[] = {
      {"/dev*/demods/*/rate", false, "/DEV8/demods/0/rate", true},
      {"/dev*/demods/*/rate", false, "/dev8/demods/0/1/rate", false},
      {"/dev*/demods/*/rate", false, "/dev/demods/0/rate", false},
      {"/dev8/demods", true, "/dev8/demods", true},
      {"/dev8/demods", true, "/dev8/demods/0/rate", true},
      {"/dev8/demods", true, "/dev8/demodsX", true},
      {"/dev8/demods", true, "/dev9/demods", false},
      {"/dev8/demods", false, "/dev8/demods/0", false},
      {"/dev8/demods", false, "x/dev8/demods", false},
      {"/dev8/demods/*", true, "/dev8/demods/", true},
      {"/dev8/demods/*", true, "/dev8/demods/0/rate", true},
      {"/dev8/demods/*", false, "/dev8/demods/", false},
      {"/dev8/demods/*", false, "/dev8/demods/0", true},
      {"/dev8/demods/*", false, "/dev8/demods/0/rate", false},
      {"/dev8/*/0", true, "/dev8/demods/0/rate", true},
      {"", false, "", true},
      {"", false, "/dev8", false},
      {"", true, "/dev8", true},
  };
  for (const auto& c : cases) {
    expectMatches(c);
  }
}

TEST(Wildcards, CharactersOtherThanTheWildcardAreLiteral) {
  const WildcardMatchCase cases[] = {
      {"/dev8/demods.0", false, "/dev8/demods.0", true},
      {"/dev8/demods.0", false, "/dev8/demodsX0", false},
      {"/DEV8/A.B", false, "/dev8/a.b", true},
      {"/dev8/a+b", false, "/dev8/a+b", true},
      {"/dev8/a+b", false, "/dev8/aab", false},
      {"/dev8/(x|y)", false, "/dev8/(x|y)", true},
      {"/dev8/(x|y)", false, "/dev8/x", false},
      {"/dev8/[abc]", false, "/dev8/[abc]", true},
      {"/dev8/[abc]", false, "/dev8/a", false},
      {"/dev8/x{2}", false, "/dev8/x{2}", true},
      {"/dev8/x{2}", false, "/dev8/xx", false},
      {"/dev8/a?", false, "/dev8/a?", true},
      {"/dev8/a?", false, "/dev8/", false},
      {"/dev8/a\\d", false, "/dev8/a\\d", true},
      {"/dev8/a\\d", false, "/dev8/a1", false},
      {"^/dev8$", false, "^/dev8$", true},
      {"/dev8/x.*", false, "/dev8/x.ab", true},
      {"/dev8/x.*", false, "/dev8/xyab", false},
      {"/dev8/x.*", true, "/dev8/x./a/b", true},
      // Unbalanced groups and classes used to be rejected by the regex compiler.
      {"/dev8/(", false, "/dev8/(", true},
      {"/dev8/[", true, "/dev8/[/x", true},
      {"/dev8/a\\", false, "/dev8/a\\", true},
  };
  for (const auto& c : cases) {
    expectMatches(c);
  }
}

TEST(Wildcards, RegexMatchOnTheCompiledExpression) {
  std::optional<WildcardRegex> pattern = makeWildcardRegex("/dev*/demods", false);
  const WildcardRegex copy = *pattern;
  pattern.reset();
  EXPECT_TRUE(regexMatch("/dev8/demods", copy));
  EXPECT_FALSE(regexMatch("/dev8/demods/0", copy));
  EXPECT_TRUE(regexMatch("/dev8/x", CompiledRegex("/dev[0-9]+/x")));
  EXPECT_FALSE(regexMatch("/dev8/x/y", CompiledRegex("/dev[0-9]+/x")));
  EXPECT_FALSE(regexMatch("/DEV8/x", CompiledRegex("/dev[0-9]+/x")));
}

}  // namespace
}  // namespace quvane
