#include "quvane/foundation/placeholders.hpp"

#include <gtest/gtest.h>

namespace quvane {
namespace {

TEST(Placeholders, Expand) {
  const Placeholders placeholders("device", "dev8");
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"/$device$/demods/0/rate", "/dev8/demods/0/rate"},
      {"$device$$device$", "dev8dev8"},
      {"/$device$/$grid$", "/dev8/$grid$"},
      {"/$Device$/demods/0/rate", "/$Device$/demods/0/rate"},
      {"$$device$", "$$device$"},
      {"$", "$"},
      {"$$", "$$"},
      {"", ""},
      {"/dev8/demods/0/rate", "/dev8/demods/0/rate"},
      {"$de\nvice$", "$de\nvice$"},  // a line break is part of the match, which names no key
  };
  for (const auto& c : cases) {
    EXPECT_EQ(placeholders.expand(c.text), c.expected) << c.text;
  }
}

TEST(Placeholders, MatchesDoNotShareTheirDollarSigns) {
  const Placeholders placeholders("a", "x");
  EXPECT_EQ(placeholders.expand("$a$b$"), "xb$");
}

TEST(Placeholders, SetReplacesTheValueInPlace) {
  Placeholders placeholders("device", "dev8");
  placeholders.set("index", "3");
  placeholders.set("device", "dev9");
  EXPECT_EQ(placeholders.expand("/$device$/demods/$index$/rate"), "/dev9/demods/3/rate");
}

TEST(Placeholders, ValuesAreInsertedLiterally) {
  Placeholders placeholders;
  EXPECT_EQ(placeholders.expand("/$device$/$grid$"), "/$device$/$grid$");
  placeholders.set("grid", "grids/0");
  placeholders.set("device", "dev8/$grid$");
  EXPECT_EQ(placeholders.expand("/$device$"), "/dev8/$grid$");
}

}  // namespace
}  // namespace quvane
