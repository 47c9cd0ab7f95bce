#include "quvane/nodes/path_index.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace quvane {
namespace {

using Index = PathIndexNode<int>;

static_assert(std::forward_iterator<Index::Range::iterator>);

std::vector<std::string> namesOf(const Index::Range& range) {
  std::vector<std::string> names;
  for (const Index& child : range) {
    names.push_back(child.key().name());
  }
  return names;
}

std::vector<std::string> childNames(Index& node) {
  std::vector<std::string> names;
  for (Index& child : node.derefRange()) {
    names.push_back(child.key().name());
  }
  return names;
}

std::vector<std::string> matches(Index& root, const std::string& pattern, bool wildcards,
                                 bool hidden = true) {
  std::vector<std::string> paths;
  root.findMatching(
      pattern, [&paths](Index& node) { paths.push_back(node.key().path()); }, IncludeHidden(hidden),
      UseWildcards(wildcards));
  return paths;
}

TEST(PathIndex, FindOrCreateMakesEveryLevel) {
  Index root;
  auto [node, created] = root.findOrCreate("/dev8/demods/0/sample");
  EXPECT_TRUE(created);
  EXPECT_EQ(node.key().depth(), 4U);
  EXPECT_EQ(node.key().path(), "/dev8/demods/0/sample");
  std::vector<std::string> chain;
  for (Index* n = &node; n != nullptr; n = n->parent()) {
    chain.push_back(n->key().path() + "@" + std::to_string(n->key().depth()));
    EXPECT_FALSE(n->hidden());
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"/dev8/demods/0/sample@4", "/dev8/demods/0@3", "/dev8/demods@2",
                                             "/dev8@1", "@0"}));

  node.value() = 42;
  auto [again, createdAgain] = root.findOrCreate("dev8/demods/0/sample/");
  EXPECT_FALSE(createdAgain);
  EXPECT_EQ(&again, &node);
  EXPECT_EQ(again.value(), 42);
  EXPECT_EQ(childNames(root), std::vector<std::string>{"dev8"});
}

TEST(PathIndex, PathWithoutComponentsIsTheRoot) {
  Index root;
  for (const char* path : {"", "/", "///"}) {
    auto [node, created] = root.findOrCreate(path);
    EXPECT_EQ(&node, &root);
    EXPECT_FALSE(created);
  }
  EXPECT_TRUE(childNames(root).empty());
}

TEST(PathIndex, ChildrenAreOrderedByBytesThenLength) {
  Index root;
  for (const char* name : {"b", "a", "ab", "B"}) {
    root.findOrCreate(name);
  }
  EXPECT_EQ(childNames(root), (std::vector<std::string>{"B", "a", "ab", "b"}));
}

TEST(PathIndex, ComponentsAreSplitOnRunsOfSlashes) {
  Index root;
  EXPECT_EQ(root.findOrCreate("/dev8//demods/0/").first.key().depth(), 3U);
}

TEST(PathIndex, FindMatchingWithoutWildcardsFindsExactNodesOnly) {
  Index root;
  EXPECT_TRUE(matches(root, "/dev8/demods/0/sample", false).empty());
  for (const char* path : {"/dev8/demods/0/sample", "/dev8/demods/1/sample", "/dev8/demods/1/rate"}) {
    root.findOrCreate(path);
  }
  EXPECT_EQ(matches(root, "/dev8/demods/0/sample", false), std::vector<std::string>{"/dev8/demods/0/sample"});
  EXPECT_TRUE(matches(root, "/dev8/demods/*/sample", false).empty());
  EXPECT_TRUE(matches(root, "/DEV8/demods/0/sample", false).empty());
  root.findOrCreate("/dev8/demods/*/sample");
  EXPECT_EQ(matches(root, "/dev8/demods/*/sample", false), std::vector<std::string>{"/dev8/demods/*/sample"});
}

TEST(PathIndex, FindMatchingWithWildcardsVisitsInChildOrder) {
  Index root;
  for (const char* path : {"/dev8/demods/1/sample", "/dev8/demods/0/sample", "/dev8/demods/0/rate",
                           "/dev8/demods/10/sample", "/dev9/demods/0/sample"}) {
    root.findOrCreate(path);
  }
  EXPECT_EQ(
      matches(root, "/dev8/demods/*/sample", true),
      (std::vector<std::string>{"/dev8/demods/0/sample", "/dev8/demods/1/sample", "/dev8/demods/10/sample"}));
  EXPECT_EQ(matches(root, "/*/demods/0/sample", true),
            (std::vector<std::string>{"/dev8/demods/0/sample", "/dev9/demods/0/sample"}));
}

TEST(PathIndex, FindMatchingVisitsOnlyNodesOfThePatternsDepth) {
  Index root;
  root.findOrCreate("/dev8/demods/0/sample");
  root.findOrCreate("/dev8/sigouts");
  EXPECT_EQ(matches(root, "/dev8/*", true), (std::vector<std::string>{"/dev8/demods", "/dev8/sigouts"}));
  EXPECT_TRUE(matches(root, "", true).empty());
  EXPECT_TRUE(matches(root, "/", false).empty());
}

TEST(PathIndex, HiddenNodesAndWildcards) {
  Index root;
  root.findOrCreate("/a/x");
  root.findOrCreate("/a/y").first.setHidden(true);
  EXPECT_EQ(matches(root, "/a/*", true, false), std::vector<std::string>{"/a/x"});
  EXPECT_EQ(matches(root, "/a/*", true, true), (std::vector<std::string>{"/a/x", "/a/y"}));
  // An exact component does not consult the hidden flag.
  EXPECT_EQ(matches(root, "/a/y", false, false), std::vector<std::string>{"/a/y"});

  Index& a = root.findOrCreate("/a").first;
  std::vector<std::string> visible;
  for (Index& child : a.allChildren(IncludeHidden(false))) {
    visible.push_back(child.key().name());
  }
  EXPECT_EQ(visible, std::vector<std::string>{"x"});
}

TEST(PathIndex, ChildRangesSkipHiddenAndUnmatchedChildrenAtEitherEnd) {
  Index root;
  for (const char* name : {"c", "a3", "b1", "a2", "a1"}) {
    root.findOrCreate(name);
  }
  root.findOrCreate("a1").first.setHidden(true);
  root.findOrCreate("c").first.setHidden(true);
  using Names = std::vector<std::string>;
  EXPECT_EQ(namesOf(root.derefRange()), (Names{"a1", "a2", "a3", "b1", "c"}));
  EXPECT_EQ(namesOf(root.allChildren(IncludeHidden(true))), (Names{"a1", "a2", "a3", "b1", "c"}));
  EXPECT_EQ(namesOf(root.allChildren(IncludeHidden(false))), (Names{"a2", "a3", "b1"}));
  EXPECT_EQ(namesOf(root.wildcardMatching(PathTokenView("a*"), IncludeHidden(true))), (Names{"a1", "a2", "a3"}));
  EXPECT_EQ(namesOf(root.wildcardMatching(PathTokenView("a*"), IncludeHidden(false))), (Names{"a2", "a3"}));
  EXPECT_EQ(namesOf(root.wildcardMatching(PathTokenView("*"), IncludeHidden(false))), (Names{"a2", "a3", "b1"}));
  EXPECT_TRUE(root.wildcardMatching(PathTokenView("c*"), IncludeHidden(false)).empty());
  EXPECT_FALSE(root.wildcardMatching(PathTokenView("c*"), IncludeHidden(true)).empty());
  EXPECT_TRUE(Index().derefRange().empty());
}

TEST(PathIndex, ChildIteratorsOutliveTheirRange) {
  Index root;
  for (const char* name : {"x", "y", "z"}) {
    root.findOrCreate(name);
  }
  root.findOrCreate("y").first.setHidden(true);
  Index::Range::iterator at = root.allChildren(IncludeHidden(false)).begin();
  const Index::Range::iterator end = root.allChildren(IncludeHidden(false)).end();
  EXPECT_EQ(at->key().name(), "x");
  const Index::Range::iterator before = at++;
  EXPECT_EQ(before->key().name(), "x");
  EXPECT_EQ((*at).key().path(), "/z");
  at->value() = 5;
  EXPECT_EQ(root.findOrCreate("z").first.value(), 5);
  EXPECT_EQ(++at, end);
}

Index& treeOf(Index& root, std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    root.emplacePath(path);
  }
  return root;
}

std::vector<std::string> visited(Index& root, const std::string& path, bool recursive, bool wildcards,
                                 bool hidden = false) {
  std::vector<std::string> paths;
  root.forEachMatching(
      path, [&paths](Index& node) { paths.push_back(node.key().path()); }, IncludeHidden(hidden), recursive,
      wildcards);
  return paths;
}

TEST(PathIndex, ChildrenNamedIsExactAndIgnoresTheHiddenFlag) {
  Index root;
  treeOf(root, {"dev1", "dev10", "Dev9", "dev9"});
  root.emplacePath("dev10").setHidden(true);
  using Names = std::vector<std::string>;
  EXPECT_EQ(namesOf(root.childrenNamed("dev10")), Names{"dev10"});
  EXPECT_EQ(namesOf(root.childrenNamed("DEV10")), Names{});
  EXPECT_EQ(namesOf(root.childrenNamed("*")), Names{});
  EXPECT_EQ(namesOf(root.childrenNamed("zzz")), Names{});
  EXPECT_EQ(childNames(root), (Names{"Dev9", "dev1", "dev10", "dev9"}));
  EXPECT_EQ(&root.emplacePath("/dev9/"), &root.emplacePath("dev9"));
  EXPECT_EQ(&root.emplacePath("/"), &root);
}

TEST(PathIndex, CollectMatchingWritesNodesOfThePathsDepth) {
  Index root;
  treeOf(root, {"/dev1/demods/0", "/dev1/demods/1", "/dev2/demods/0", "/dev2/sigouts"});
  std::vector<Index*> found;
  root.collectMatching("/*/demods", std::back_inserter(found), IncludeHidden(false), true);
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0]->key().path(), "/dev1/demods");
  EXPECT_EQ(found[1]->key().path(), "/dev2/demods");
  found.clear();
  root.collectMatching("", std::back_inserter(found), IncludeHidden(false), true);
  root.collectMatching("/*/demods", std::back_inserter(found), IncludeHidden(false), false);
  EXPECT_TRUE(found.empty());
}

struct VisitCase {
  const char* path;
  bool recursive;
  bool wildcards;
  std::vector<std::string> expected;
};

TEST(PathIndex, ForEachMatchingVisitsRoutesAndOptionallyWhatLiesBelow) {
  Index root;
  treeOf(root, {"/dev1/demods/0/rate", "/dev1/demods/1", "/dev1/sigouts", "/dev2/demods"});
  root.emplacePath("/dev1/demods/1").setHidden(true);
  const std::vector<VisitCase> cases = {
      {"/dev1/demods", true, false, {"/dev1", "/dev1/demods", "/dev1/demods/0", "/dev1/demods/0/rate"}},
      {"/dev1/demods", false, false, {"/dev1", "/dev1/demods"}},
      {"/*/demods", false, true, {"/dev1", "/dev1/demods", "/dev2", "/dev2/demods"}},
      {"/*/demods", false, false, {}},
      {"/dev1/missing", true, false, {"/dev1"}},
      {"/nothing/demods", true, false, {}},
      {"", true, false,
       {"/dev1", "/dev1/demods", "/dev1/demods/0", "/dev1/demods/0/rate", "/dev1/sigouts", "/dev2",
        "/dev2/demods"}},
      {"", false, false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visited(root, c.path, c.recursive, c.wildcards), c.expected) << c.path;
  }
  EXPECT_EQ(visited(root, "/dev1/demods/*", false, true, true), (std::vector<std::string>{
                                                                   "/dev1", "/dev1/demods", "/dev1/demods/0",
                                                                   "/dev1/demods/1"}));
}

TEST(PathIndex, RemoveSubtreeTakesOnlyThatNodeAndWhatLiesBelow) {
  Index root;
  treeOf(root, {"/dev1/demods/0", "/dev10/demods", "/dev2"});
  root.emplacePath("/dev1").removeSubtree();
  EXPECT_EQ(childNames(root), (std::vector<std::string>{"dev10", "dev2"}));
  EXPECT_EQ(visited(root, "", true, false), (std::vector<std::string>{"/dev10", "/dev10/demods", "/dev2"}));
  root.emplacePath("/dev10/demods").removeSubtree();
  EXPECT_TRUE(childNames(root.emplacePath("dev10")).empty());
}

struct WildcardCase {
  const char* pattern;
  const char* name;
  bool matches;
};

void PrintTo(const WildcardCase& c, std::ostream* os) {
  *os << '"' << c.pattern << "\" on \"" << c.name << '"';
}

class WildcardNameTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardNameTest, Matches) {
  EXPECT_EQ(detail::wildcardNameMatch(GetParam().name, GetParam().pattern), GetParam().matches)
      << GetParam().pattern << " against " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, WildcardNameTest,
    ::testing::Values(WildcardCase{"dem*", "demods", true}, WildcardCase{"dem*", "dem", true},
                      WildcardCase{"*s", "demods", true}, WildcardCase{"*s", "s", true},
                      WildcardCase{"d*o*s", "demods", true}, WildcardCase{"Demods", "demods", false},
                      WildcardCase{"*", "anything", true}, WildcardCase{"*", "", true},
                      WildcardCase{"**x", "abx", true}, WildcardCase{"a*b*c", "aXbYbZc", true},
                      WildcardCase{"a*b*c", "aXbYbZ", false}, WildcardCase{"*ab", "aab", true},
                      WildcardCase{"abc", "ab", false}, WildcardCase{"ab", "abc", false},
                      WildcardCase{"", "", true}, WildcardCase{"", "a", false}));

}  // namespace
}  // namespace quvane
