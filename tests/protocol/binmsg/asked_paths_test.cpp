#include "quvane/binmsg/asked_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quvane::binmsg {
namespace {

TEST(AskedPaths, AnExpressionCoversItsNodeAndThoseBelowInAnyCase) {
  AskedPaths asked;
  asked.add("/dev2345/demods/0/sample,/DEV2345/oscs/");
  asked.add("/dev2345/demods/*/rate");
  struct Case {
    const char* path;
    bool covered;
  };
  const Case cases[] = {
      {"/DEV2345/DEMODS/0/SAMPLE", true},  {"/dev2345/oscs/1/freq", true},
      {"/dev2345/oscs", true},             {"/dev2345/demods/3/rate", true},
      {"/dev2345/demods/3/rate/x", true},  {"/DER2345/DEMODS/0/SAMPLE", false},
      {"/dev2345/oscsx/0/freq", false},    {"/dev2345/demods/0/samplex", false},
      {"/dev2345/demods/3/order", false},  {"/dev2345", false},
  };
  for (const Case& c : cases) EXPECT_EQ(asked.covers(c.path), c.covered) << c.path;
}

TEST(AskedPaths, AdditionsAreCountedAndAnEraseTakesThemAll) {
  AskedPaths asked;
  asked.add("/dev2345/oscs/0/freq");
  asked.add("/dev2345/oscs/0/freq");
  asked.release("/dev2345/oscs/0/freq");
  EXPECT_TRUE(asked.covers("/dev2345/oscs/0/freq"));
  asked.release("/DEV2345/OSCS/0/FREQ");
  EXPECT_TRUE(asked.empty());
  asked.add("/dev2345/oscs/0/freq");
  asked.add("/dev2345/oscs/0/freq");
  asked.erase("/dev2345/oscs/0/freq");
  EXPECT_TRUE(asked.empty());
  asked.release("/never/added");
  EXPECT_TRUE(asked.empty());
}

TEST(AskedPaths, ADamagedPathIsTakenForTheOneAskedPathNearestToIt) {
  AskedPaths asked;
  asked.add("/dev2345/demods/0/sample");
  asked.add("/dev2345/demods/1/sample");
  asked.add("/dev2345/demods/*/x");
  EXPECT_EQ(asked.nearest("/DER2345/DEMODS/0/SAMPLE"), std::optional<std::string>("/dev2345/demods/0/sample"));
  EXPECT_EQ(asked.nearest("/dev2345/demods/1/sampla"), std::optional<std::string>("/dev2345/demods/1/sample"));
  // Equally near to both, or of another length: no node can be named.
  EXPECT_EQ(asked.nearest("/dev2345/demods/9/sample"), std::nullopt);
  EXPECT_EQ(asked.nearest("/dev2345/demods/0/sample/"), std::nullopt);
}

}  // namespace
}  // namespace quvane::binmsg
