#include "quvane/foundation/help_text.hpp"

#include <boost/regex.hpp>

namespace quvane {

std::string wrapLabelledText(const std::string& text, size_t width, size_t indent, const std::string& label) {
  std::string wrapped = text;
  size_t hangingIndent = indent;
  if (!label.empty()) {
    // Option descriptions that start with their quoted keywords read as an assignment.
    static const boost::regex quotedKeywords(R"(^("[^"]+")(, "[^"]+")*: [\S\s]*)", boost::regex::ECMAScript);
    const bool keywords = boost::regex_match(text, quotedKeywords);
    wrapped = std::string(indent, ' ') + label + (keywords ? " = " : ": ") + text;
    hangingIndent = indent + label.size() + 2;
  }

  const std::string lineBreak = "\n" + std::string(hangingIndent, ' ');
  size_t column = 0;
  size_t breakPoint = 0;  // 0: none
  size_t breakColumn = 0;
  size_t indentEnd = 0;  // end of the indent inserted by the latest break
  // The index deliberately does not skip the inserted indent: the walk goes on at the same index
  // of the longer text, which keeps the last word of a wrapped line with the next. The spaces of
  // that indent are never break points, though: breaking there would only add blank lines, and
  // with an indent wider than the width it would never end.
  for (size_t i = 0; i < wrapped.size(); ++i, ++column) {
    if (wrapped[i] != ' ' || i < indentEnd) {
      continue;
    }
    if (column > width && breakPoint != 0) {
      wrapped.replace(breakPoint, 1, lineBreak);
      column -= breakColumn;
      indentEnd = breakPoint + lineBreak.size();
      breakPoint = 0;
    } else {
      breakPoint = i;
      breakColumn = column;
    }
  }
  return wrapped;
}

}  // namespace quvane
