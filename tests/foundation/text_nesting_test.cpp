#include "quvane/foundation/text_nesting.hpp"

#include <string>

#include <gtest/gtest.h>

namespace quvane {
namespace {

std::string nestedXml(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

TEST(XmlNestingDepth, CountsElementsButNotMarkupThatOpensNone) {
  const struct {
    const char* text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"plain text", 0},
      {"<?xml version=\"1.0\"?><a/>", 0},
      {"<a><b/><c x=\"1\"/></a>", 1},
      {"<a><b><c>1</c></b><b/></a>", 3},
      {"<a><!-- <b><c><d> --></a>", 1},
      {"<a><![CDATA[<b><c>]]></a>", 1},
      {"<!DOCTYPE a [<!ENTITY x \"<b>\">]><a/>", 0},
      {"<a x=\"/>\"><b/></a>", 1},
      {"<a x='<b><c>'>t</a>", 1},
      {"<a></a><a><b></b></a>", 2},
      // Unclosed elements still count, so malformed text is never counted short.
      {"<a><b><c>", 3},
      {"<a y=\"unterminated", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xmlNestingDepth(c.text, 100), c.depth);
  }
}

TEST(XmlNestingDepth, StopsOneLevelPastTheLimit) {
  EXPECT_EQ(xmlNestingDepth(nestedXml(64), 64), 64U);
  EXPECT_EQ(xmlNestingDepth(nestedXml(65), 64), 65U);
  EXPECT_EQ(xmlNestingDepth(nestedXml(100000), 64), 65U);
}

TEST(JsonNestingDepth, CountsArraysAndObjectsOutsideStrings) {
  const struct {
    const char* text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"1", 0},
      {"{}", 1},
      {"{\"a\":[1,{\"b\":[]}]}", 4},
      {"[\"[[[\", \"{{\"]", 1},
      {"[\"\\\"[[\"]", 1},
      {"[[[]],[]]", 3},
      {"[[[", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jsonNestingDepth(c.text, 100), c.depth);
  }
  EXPECT_EQ(jsonNestingDepth(std::string(100000, '['), 32), 33U);
}

}  // namespace
}  // namespace quvane
