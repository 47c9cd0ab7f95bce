#include "quvane/node_props/expressions.hpp"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include "quvane/test/log_capture.hpp"
#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "test_documents.hpp"

namespace quvane {
namespace {

using test::countOf;
using test::TextDocument;
using test::withDefaultRule;

// Child elements named "label" are plain properties; their texts may hold expressions.
using test::isLabel;

const std::string kRules = R"xml(
  <branchRule match="/dev([0-9]+)">
    <branchRule match="/dev[0-9]+/demods">
      <branchRule match="/dev[0-9]+/demods/([0-9]+)">
        <leafRule match="/dev([0-9]+)/demods/([0-9]+)/rate">
          <label>${p1}</label>
          <desc lang="en">rate</desc>
        </leafRule>
        <leafRule match="/dev([0-9]+)/demods/([0-9]+)/order">
          <label>${p0}|${p2}|${p1+p2}</label>
        </leafRule>
        <leafRule match="/dev([0-9]+)/demods/([0-9]+)/harmonic">
          <label>no expression</label>
        </leafRule>
        <leafRule match="/dev([0-9]+)/demods/([0-9]+)/syntax">
          <label>a ${1+} b ${p2}</label>
        </leafRule>
        <leafRule match="/dev([0-9]+)/demods/([0-9]+)/empty">
          <label>keep ${} as it is</label>
        </leafRule>
      </branchRule>
    </branchRule>
  </branchRule>
  <leafRule match="/plain"><label>${p1}</label></leafRule>
  <branchRule match="/text">
    <leafRule match="/text/(.*)"><label>${p1}</label></leafRule>
  </branchRule>)xml";

class Expressions : public ::testing::Test {
 protected:
  std::string label(const std::string& path) { return props_.getItemValue(path, "label"); }

  TextDocument document_{withDefaultRule(kRules), {}, isLabel};
  NodeProps props_ = document_.props();
};

TEST_F(Expressions, ParametersAreThePathAndItsGroups) {
  EXPECT_EQ(label("/dev8/demods/3/order"), "/dev8/demods/3/order|3|11");
  EXPECT_EQ(label("/dev8/demods/3/rate"), "8");
  EXPECT_EQ(props_.getItemValue("/dev8/demods/3/rate", "desc"), "rate");
}

TEST_F(Expressions, GroupsAreReadWithBaseZero) {
  EXPECT_EQ(label("/dev010/demods/010/order"), "/dev010/demods/010/order|8|16");
}

TEST_F(Expressions, EmptyBracesAreNoExpression) {
  EXPECT_EQ(label("/dev1/demods/0/empty"), "keep ${} as it is");
}

TEST_F(Expressions, SyntaxErrorBecomesErrorMarkerWithOneMessage) {
  test::LogCapture capture;
  EXPECT_EQ(label("/dev1/demods/4/syntax"), "a [ERROR] b 4");
  EXPECT_EQ(countOf(capture.text(), "[error] Error evaluating '1+': "), 1u) << capture.text();
}

TEST_F(Expressions, TextGroupsBecomeStringParameters) {
  EXPECT_EQ(label("/text/abc"), "abc");
  // A parameter changes its type in both directions.
  EXPECT_EQ(label("/dev9/demods/1/rate"), "9");
  EXPECT_EQ(label("/text/xyz"), "xyz");
}

TEST_F(Expressions, ParametersAreSetOnlyForItemsWithExpressions) {
  EXPECT_EQ(label("/dev5/demods/1/rate"), "5");
  // No expression: p1 is not set to 6.
  EXPECT_EQ(label("/dev6/demods/2/harmonic"), "no expression");
  // The whole match is the only group here; p1 keeps the value it had.
  EXPECT_EQ(label("/plain"), "5");
}

TEST_F(Expressions, ExpressionThatReproducesItselfIsBounded) {
  test::LogCapture capture;
  EXPECT_EQ(label("/text/${p1}"), "${p1}");
  EXPECT_EQ(countOf(capture.text(), "[warning] Stopped expanding expressions of label after " +
                                        std::to_string(kMaxExpressionReplacements) + " replacements"),
            1u)
      << capture.text();
}

TEST_F(Expressions, ExpressionThatGrowsIsBounded) {
  // Each replacement adds one expression to the text.
  EXPECT_EQ(label("/text/${p1}${p1}").size(), std::string("${p1}").size() * (kMaxExpressionReplacements + 1));
}

TEST(ExpandExpressions, ReplacesLeftToRightInEveryEntry) {
  const NodeCaptures none;
  const auto result = expandExpressions({{"a", "${1+2} and ${2*3}"}, {"b", "none"}, {"c", "${\"x\"}"}}, none);
  EXPECT_EQ(result.at("a"), "3 and 6");
  EXPECT_EQ(result.at("b"), "none");
  EXPECT_EQ(result.at("c"), "x");
}

TEST(ParserStateKeeper, IsOneInstance) {
  EXPECT_EQ(ParserStateKeeper::instance().get(), ParserStateKeeper::instance().get());
  EXPECT_EQ(ParserStateKeeper::instance()->evaluate("2^10"), "1024");
}

}  // namespace
}  // namespace quvane
