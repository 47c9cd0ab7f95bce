#include "quvane/foundation/node_path_text.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quvane {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

struct PredicateCase {
  std::string text;
  bool expected;
};

TEST(NodePathText, CanonicalUpperPath) {
  const TextCase cases[] = {
      {" dev8/demods/0/ ", "/DEV8/DEMODS/0"},
      {"/", ""},
      {"///", ""},
      {"//dev8/", "//DEV8"},
      {"", ""},
      {" \t\n", ""},
      {"/dev8/demods//", "/DEV8/DEMODS/"},
      {"/qv/about/version", "/QV/ABOUT/VERSION"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalUpperPath(c.input), c.expected) << c.input;
  }
}

TEST(NodePathText, FirstPathComponent) {
  const TextCase cases[] = {
      {"/DEV8/DEMODS", "DEV8"}, {"/DEV8", "DEV8"}, {"/", ""}, {"//x", ""}, {"", ""}, {"xdev8/a", "dev8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstPathComponent(c.input), c.expected) << c.input;
  }
}

TEST(NodePathText, MakeDevicePath) {
  EXPECT_EQ(makeDevicePath("dev8", "features/options"), "/dev8/features/options");
  EXPECT_EQ(makeDevicePath("dev8", "/features/options"), "/dev8/features/options");
  EXPECT_EQ(makeDevicePath("dev8", "/features/devtype"), "/dev8/features/devtype");
  EXPECT_EQ(makeDevicePath("DEV8", ""), "/DEV8/");
}

TEST(NodePathText, IsDemodPath) {
  const PredicateCase cases[] = {
      {"/dev8/DEMODS/0/rate", true}, {"/dev8/demods/0", true}, {"/dev8/demods", false}, {"demods/0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDemodPath(c.text), c.expected) << c.text;
  }
}

TEST(NodePathText, StripDevicePrefix) {
  const TextCase cases[] = {
      {"/dev8/demods/0/rate", "demods/0/rate"},
      {"/QV/about/version", "about/version"},
      {"/Dev8/x", "x"},
      {"/dev/x", "/dev/x"},
      {"demods/0", "demods/0"},
      {"/dev1/dev2/x", "dev2/x"},
      {"/dev1//dev2/x", "/dev2/x"},
      {"/qv/dev8/x", "dev8/x"},
      {"/dev8", "/dev8"},
      // A root after a line break is not at the start of the path.
      {"x\n/dev8/y", "x\n/dev8/y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stripDevicePrefix(c.input), c.expected) << c.input;
  }
}

TEST(NodePathText, HasDevicePrefix) {
  const PredicateCase cases[] = {
      {"/DEV8/x", true}, {"/qv/x", true}, {"/QV/", true}, {"/dev8", false}, {"/dev/x", false},
      {"dev8/x", false}, {"/qvx/", false}, {"x\n/dev8/y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasDevicePrefix(c.text), c.expected) << c.text;
  }
}

TEST(NodePathText, SharedExpressionsFindRootsAtTheStartOnly) {
  const PredicateCase deviceCases[] = {
      {"/DEV8/demods", true}, {"/dev8/", true},      {"/qv/about", false},
      {"save/dev8/", false},  {"/dev8", false},      {"x\n/dev8/y", false},
  };
  for (const auto& c : deviceCases) {
    EXPECT_EQ(devicePathRegex().search(c.text), c.expected) << c.text;
  }
  const PredicateCase rootCases[] = {
      {"/qv/about", true}, {"/QV/", true}, {"/Dev8/x", true}, {"x/qv/", false}, {"x\n/qv/y", false},
  };
  for (const auto& c : rootCases) {
    EXPECT_EQ(deviceOrServerRootRegex().search(c.text), c.expected) << c.text;
  }
}

TEST(NodePathText, IsDeviceId) {
  const PredicateCase cases[] = {
      {"dev8", true}, {"DEV8", true}, {"Dev1234", true}, {"dev", false}, {"dev8a", false},
      {" dev8", false}, {"xdev8", false}, {"", false}, {"de8", false}, {"dev-8", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDeviceId(c.text), c.expected) << c.text;
  }
}

TEST(NodePathText, AllAreDeviceIds) {
  EXPECT_TRUE(allAreDeviceIds({" dev8 ", "DEV9"}));
  EXPECT_TRUE(allAreDeviceIds({}));
  EXPECT_FALSE(allAreDeviceIds({"dev8", "x", "dev9"}));
  EXPECT_FALSE(allAreDeviceIds({""}));
}

TEST(NodePathText, IsDeviceIdList) {
  const PredicateCase cases[] = {
      {"dev8,dev9", true}, {"dev8, DEV9 ", true}, {"dev8", true}, {"", true},
      {"dev8,,dev9", false}, {"dev8,", false}, {",dev8", false}, {",", false}, {"dev8;dev9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDeviceIdList(c.text), c.expected) << c.text;
  }
}

TEST(NodePathText, ContainsComma) {
  EXPECT_TRUE(containsComma("dev8,dev9"));
  EXPECT_TRUE(containsComma(","));
  EXPECT_FALSE(containsComma("/dev8/demods"));
}

TEST(NodePathText, SplitTrimmedTokens) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {" /dev8/a , ,\n,/dev9/b", {"/dev8/a", "/dev9/b"}},
      {"", {}},
      {",\n,", {}},
      {"a\n\nb", {"a", "b"}},
      {"\tx y \r\n", {"x y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitTrimmedTokens(c.text), c.expected) << c.text;
  }
}

TEST(NodePathText, TokenizePath) {
  struct Case {
    std::string path;
    std::vector<std::string_view> expected;
  };
  const Case cases[] = {
      {"/dev1234/demods/", {"dev1234", "demods"}},
      {"dev1234//demods", {"dev1234", "demods"}},
      {"/dev1234/demods", {"dev1234", "demods"}},
      {"/dev8//demods/0/", {"dev8", "demods", "0"}},
      {"/DEV8/Demods", {"DEV8", "Demods"}},
      {"abc", {"abc"}},
      {"", {}},
      {"/", {}},
      {"///", {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string_view> segments = tokenizePath(c.path);
    EXPECT_EQ(segments, c.expected) << c.path;
    for (const std::string_view segment : segments) {
      EXPECT_GE(segment.data(), c.path.data());
      EXPECT_LE(segment.data() + segment.size(), c.path.data() + c.path.size());
    }
  }
}

TEST(NodePathText, PathIndexNodeKey) {
  const PathIndexNodeKey root;
  EXPECT_EQ(root.depth(), 0u);
  EXPECT_EQ(root.name(), "");
  EXPECT_EQ(root.path(), "");
  const PathIndexNodeKey device(root, "dev8");
  EXPECT_EQ(device.depth(), 1u);
  EXPECT_EQ(device.name(), "dev8");
  EXPECT_EQ(device.path(), "/dev8");
  const PathIndexNodeKey demods(device, "demods");
  EXPECT_EQ(demods.depth(), 2u);
  EXPECT_EQ(demods.name(), "demods");
  EXPECT_EQ(demods.path(), "/dev8/demods");
}

}  // namespace
}  // namespace quvane
