#include "quvane/foundation/node_path.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

TEST(NodePath, KeepsValidTextsUnchanged) {
  const std::string texts[] = {"/dev1234/demods/0/sample", "/qv/about/revision", "/dev*",
                               "/DEV1234/DEMODS/0/RATE", "demods/0/rate", "*", "/"};
  for (const auto& text : texts) {
    EXPECT_EQ(NodePath(text).string(), text);
    EXPECT_EQ(NodePath(text).toString(), text);
  }
}

TEST(NodePath, EmptyTextAndDefaultAreTheRoot) {
  EXPECT_EQ(NodePath("").string(), "/");
  EXPECT_EQ(NodePath().string(), "/");
  EXPECT_EQ(NodePath(""), NodePath());
}

TEST(NodePath, RefusesTextsThatCannotBeAPath) {
  const std::string texts[] = {"/dev1/a b", " /dev1", "/dev1/a,/dev1/b", std::string("/dev1\0x", 7),
                               "/dev1/\n", "/dev1/\xC3\xA4"};
  for (const auto& text : texts) {
    EXPECT_THROW(NodePath{text}, QVIllegalPathException) << text;
  }
}

TEST(NodePath, MessageShowsControlBytesEscaped) {
  try {
    NodePath path("/dev1/\x01");
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Illegal character in node path '/dev1/\\x01'.");
  }
}

TEST(NodePath, TakesWhatAnEventCarriesAndRefusesLongerNamingTheBound) {
  const std::string longest = "/" + std::string(maxNodePathBytes - 1, 'p');
  EXPECT_EQ(NodePath(longest).string(), longest);
  for (const size_t size : {maxNodePathBytes + 1, size_t{200000}}) {
    const std::string text = "/" + std::string(size - 1, 'p');
    try {
      NodePath path(text);
      FAIL() << size;
    } catch (const QVException& e) {
      EXPECT_EQ(e.code(), QV_ERROR_LENGTH);
      EXPECT_EQ(std::string(e.what()), "The node path '" + text.substr(0, 50) + "...' is too long (" +
                                           std::to_string(size) + " bytes, max allowed is 255 bytes).");
    }
  }
  // A list is bounded path by path.
  const std::string two = longest + "," + longest;
  EXPECT_EQ(NodePaths(two).size(), 2u);
  EXPECT_THROW(NodePaths(longest + "p," + longest), QVAPIException);
}

TEST(NodePaths, JoinsWithCommaAndGivesRootForNone) {
  EXPECT_EQ(NodePaths().joined(), "/");
  EXPECT_EQ(NodePaths(std::vector<NodePath>{}).joined(), "/");
  NodePaths paths(std::vector<NodePath>{NodePath("/dev1/a"), NodePath("/dev2/b")});
  EXPECT_EQ(paths.joined(), "/dev1/a,/dev2/b");
  paths.push_back(NodePath("/qv"));
  EXPECT_EQ(paths.joined(), "/dev1/a,/dev2/b,/qv");
  EXPECT_EQ(paths.size(), 3u);
}

TEST(NodePaths, SplitsCommaSeparatedText) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"/dev1/demods/0/rate", {"/dev1/demods/0/rate"}},
      {"/dev1/a, /dev2/b", {"/dev1/a", "/dev2/b"}},
      {"/dev1/a,,/dev2/b,", {"/dev1/a", "/dev2/b"}},
      {"", {}},
      {" , ", {}},
  };
  for (const auto& c : cases) {
    const NodePaths paths(c.text);
    std::vector<std::string> texts;
    for (const auto& path : paths) {
      texts.push_back(path.string());
    }
    EXPECT_EQ(texts, c.paths) << c.text;
  }
  EXPECT_THROW(NodePaths("/dev1/a b,/dev2"), QVIllegalPathException);
}

}  // namespace
}  // namespace quvane
