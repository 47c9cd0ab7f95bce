#include "quvane/foundation/help_text.hpp"

#include <gtest/gtest.h>

namespace quvane {
namespace {

struct WrapCase {
  const char* text;
  size_t width;
  size_t indent;
  const char* label;
  const char* expected;
};

TEST(HelpText, WrapLabelledText) {
  const WrapCase cases[] = {
      {"one two three four five six seven", 10, 0, "", "one two\nthree four\nfive six seven"},
      // After a break, the next break needs a space seen after the one that caused it.
      {"aaa bbb ccc ddd", 5, 0, "", "aaa\nbbb ccc ddd"},
      {"Enable the output.", 80, 2, "0", "  0: Enable the output."},
      {"\"off\": Switch the output off.", 80, 2, "0", "  0 = \"off\": Switch the output off."},
      {"\"off\", \"disabled\": Switch the output off.", 80, 2, "0",
       "  0 = \"off\", \"disabled\": Switch the output off."},
      {"\"off\": Line one.\nLine two.", 80, 2, "0", "  0 = \"off\": Line one.\nLine two."},
      {"alpha beta gamma delta epsilon zeta", 12, 2, "10",
       "  10: alpha\n      beta\n      gamma\n      delta\n      epsilon zeta"},
      // Not quoted keywords: an empty pair of quotes, a missing ": ", or no quotes at all.
      {"\"\": Nothing.", 80, 0, "1", "1: \"\": Nothing."},
      {"\"off\" Switch off.", 80, 0, "1", "1: \"off\" Switch off."},
      {"off: Switch off.", 80, 0, "1", "1: off: Switch off."},
      // No spaces, or a width above the length: unchanged apart from the label.
      {"averylongwordwithoutanyspaces", 5, 0, "", "averylongwordwithoutanyspaces"},
      {"averylongwordwithoutanyspaces", 5, 2, "3", "  3: averylongwordwithoutanyspaces"},
      {"short text here", 80, 0, "", "short text here"},
      {"", 80, 0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapLabelledText(c.text, c.width, c.indent, c.label), c.expected)
        << c.text << " / " << c.width << " / " << c.indent << " / " << c.label;
  }
}

TEST(HelpText, HangingIndentWiderThanTheWidthEnds) {
  // The spaces of an inserted indent are never break points; otherwise this would not end.
  const std::string label(82, 'L');
  const std::string indent = "\n" + std::string(84, ' ');
  EXPECT_EQ(wrapLabelledText("ab cd ef gh", 80, 0, label),
            label + ":" + indent + "ab" + indent + "cd" + indent + "ef gh");
  EXPECT_EQ(wrapLabelledText("ab cd ef gh ij", 1, 2, "x"),
            " \n     x:\n     ab\n     cd\n     ef\n     gh ij");
}

}  // namespace
}  // namespace quvane
