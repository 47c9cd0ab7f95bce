#include "quvane/foundation/text_nesting.hpp"

#include <algorithm>

namespace quvane {

namespace {

// Position just past `end` searched from `from`, or the text's end when it is missing.
std::size_t pastNext(std::string_view text, std::string_view end, std::size_t from) {
  const std::size_t at = text.find(end, from);
  return at == std::string_view::npos ? text.size() : at + end.size();
}

}  // namespace

// Follows the XML reader's own reading of markup, so that a construct it skips is skipped here
// and everything else that opens an element counts; where the two could differ on malformed
// text the reader fails before it recurses further.
std::size_t xmlNestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      i = pastNext(text, "-->", i + 4);
    } else if (rest.starts_with("<![CDATA[")) {
      i = pastNext(text, "]]>", i + 9);
    } else if (rest.starts_with("<?")) {
      i = pastNext(text, "?>", i + 2);
    } else if (rest.starts_with("<!DOCTYPE")) {
      // The internal subset in brackets may hold '>'.
      int brackets = 0;
      for (i += 9; i < text.size(); ++i) {
        if (text[i] == '[') {
          ++brackets;
        } else if (text[i] == ']') {
          --brackets;
        } else if (text[i] == '>' && brackets <= 0) {
          break;
        }
      }
      ++i;
    } else if (rest.starts_with("<!")) {
      i = pastNext(text, ">", i + 2);
    } else if (rest.starts_with("</")) {
      depth = depth > 0 ? depth - 1 : 0;
      i = pastNext(text, ">", i + 2);
    } else {
      bool selfClosing = false;
      for (++i; i < text.size() && text[i] != '>'; ++i) {
        if (text[i] == '"' || text[i] == '\'') {
          const std::size_t close = text.find(text[i], i + 1);
          i = close == std::string_view::npos ? text.size() - 1 : close;
        }
        selfClosing = text[i] == '/';
      }
      ++i;
      if (!selfClosing) {
        deepest = std::max(deepest, ++depth);
        if (deepest > limit) return deepest;
      }
    }
  }
  return deepest;
}

std::size_t jsonNestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace quvane
