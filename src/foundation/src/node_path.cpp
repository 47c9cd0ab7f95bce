#include "quvane/foundation/node_path.hpp"

#include <cstdio>
#include <utility>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"

namespace quvane {
namespace {

bool isPathCharacter(unsigned char c) { return c > 0x20 && c < 0x7F && c != ','; }

// The offending text as it can be shown in a message: control and non-ASCII bytes as \xHH.
std::string printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void refuseOverlongNodePath(std::string_view text) {
  if (text.size() <= maxNodePathBytes) {
    return;
  }
  QV_THROW(QVAPIException("The node path '" + printable(std::string(text.substr(0, 50))) + "...' is too long (" +
                              std::to_string(text.size()) + " bytes, max allowed is " +
                              std::to_string(maxNodePathBytes) + " bytes).",
                          QV_ERROR_LENGTH));
}

NodePath::NodePath() : text_("/") {}

NodePath::NodePath(std::string text) : text_(std::move(text)) {
  if (text_.empty()) {
    text_ = "/";
    return;
  }
  refuseOverlongNodePath(text_);
  for (const char c : text_) {
    if (!isPathCharacter(static_cast<unsigned char>(c))) {
      QV_THROW(QVIllegalPathException("Illegal character in node path '" + printable(text_) + "'."));
    }
  }
}

NodePaths::NodePaths(std::vector<NodePath> paths) {
  for (auto& path : paths) {
    push_back(std::move(path));
  }
}

NodePaths::NodePaths(const std::string& text) {
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find(',', begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::size_t first = begin;
    std::size_t last = end;
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    if (last > first) {
      push_back(NodePath(text.substr(first, last - first)));
    }
    begin = end + 1;
  }
}

void NodePaths::push_back(NodePath path) {
  if (paths_.empty()) {
    joined_ = path.string();
  } else {
    joined_ += ',';
    joined_ += path.string();
  }
  paths_.push_back(std::move(path));
}

}  // namespace quvane
