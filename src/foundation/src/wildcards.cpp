#include "quvane/foundation/wildcards.hpp"

#include <cctype>
#include <cstring>
#include <string>

namespace quvane {
namespace {

constexpr std::string_view kComponentWildcard = "[^\\/]+";
constexpr std::string_view kAnything = ".*";

bool isRegexMeta(char c) { return c != '\0' && std::strchr("\\^$.|?*+()[]{}", c) != nullptr; }

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool containsWildcard(std::string_view path) { return path.find('*') != std::string_view::npos; }

bool isWildcardAll(std::string_view path) { return path == "*" || path == "/*"; }

bool hasDeviceWildcard(std::string_view path) {
  if (isWildcardAll(path)) {
    return true;
  }
  if (path.empty() || path.front() != '/') {
    return false;
  }
  const std::size_t star = path.find('*');
  if (star == std::string_view::npos) {
    return false;
  }
  const std::size_t slash = path.find('/', star + 1);
  return slash != std::string_view::npos && path.find('*', star + 1) > slash;
}

bool isValidPathPattern(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  for (std::size_t i = begin; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '/' && c != '_' && c != '*' && std::isalpha(c) == 0 && std::isdigit(c) == 0) {
      return false;
    }
  }
  return true;
}

WildcardRegex makeWildcardRegex(std::string_view pattern, bool subtree) {
  std::string expression;
  expression.reserve(pattern.size() * 2 + kAnything.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      const bool last = i + 1 == pattern.size();
      expression += subtree && last ? kAnything : kComponentWildcard;
      continue;
    }
    // Only '*' has a meaning in a path pattern; everything else is matched literally.
    if (isRegexMeta(c)) {
      expression += '\\';
    }
    expression += c;
  }
  if (subtree && (pattern.empty() || pattern.back() != '*')) {
    expression += kAnything;
  }
  return WildcardRegex(expression, CompiledRegex::kIgnoreCase);
}

bool regexMatch(std::string_view text, const CompiledRegex& regex) { return regex.matchesWhole(text); }

}  // namespace quvane
