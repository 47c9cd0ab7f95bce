#pragma once

// Shared by the tests that save every kind of node: whether what a save said names a node.

#include <cctype>
#include <string>

namespace quvane::test {

/// Whether the text names the path itself, not merely a longer path that begins with it.
inline bool namesNode(const std::string& text, const std::string& path) {
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 1)) {
    const size_t end = at + path.size();
    if (end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '/' ||
                                text[end] == '_')) {
      return true;
    }
  }
  return false;
}

}  // namespace quvane::test
