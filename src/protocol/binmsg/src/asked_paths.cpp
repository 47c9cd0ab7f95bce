#include "quvane/binmsg/asked_paths.hpp"

#include <algorithm>
#include <cstddef>

#include "quvane/foundation/text.hpp"

namespace quvane::binmsg {

template <typename Change>
void AskedPaths::forEach(std::string_view expressions, Change&& change) {
  std::size_t begin = 0;
  while (begin <= expressions.size()) {
    const std::size_t comma = std::min(expressions.find(',', begin), expressions.size());
    std::string expression = lowerAscii(expressions.substr(begin, comma - begin));
    while (expression.size() > 1 && expression.back() == '/') expression.pop_back();
    if (!expression.empty()) change(std::move(expression));
    begin = comma + 1;
  }
}

void AskedPaths::add(std::string_view expressions) {
  forEach(expressions, [this](std::string expression) {
    auto [entry, added] = asked_.try_emplace(std::move(expression));
    if (added && containsWildcard(entry->first)) entry->second.pattern = makeWildcardRegex(entry->first, true);
    ++entry->second.count;
  });
}

void AskedPaths::release(std::string_view expressions) {
  forEach(expressions, [this](const std::string& expression) {
    const auto found = asked_.find(expression);
    if (found != asked_.end() && --found->second.count == 0) asked_.erase(found);
  });
}

void AskedPaths::erase(std::string_view expressions) {
  forEach(expressions, [this](const std::string& expression) { asked_.erase(expression); });
}

bool AskedPaths::covers(std::string_view path) const {
  const std::string lower = lowerAscii(path);
  // The node itself or a branch above it, then the patterns.
  for (std::size_t end = lower.size(); end != 0 && end != std::string::npos; end = lower.rfind('/', end - 1)) {
    if (asked_.contains(std::string_view(lower).substr(0, end))) return true;
  }
  if (asked_.contains("/")) return true;
  for (const auto& [expression, asked] : asked_) {
    if (asked.pattern && regexMatch(lower, *asked.pattern)) return true;
  }
  return false;
}

std::optional<std::string> AskedPaths::nearest(std::string_view path) const {
  const std::string lower = lowerAscii(path);
  std::optional<std::string> best;
  std::size_t fewest = lower.size() + 1;
  bool tie = false;
  for (const auto& [expression, asked] : asked_) {
    if (asked.pattern || expression.size() != lower.size()) continue;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < lower.size(); ++i) differing += expression[i] != lower[i];
    if (differing < fewest) {
      fewest = differing;
      best = expression;
      tie = false;
    } else if (differing == fewest) {
      tie = true;
    }
  }
  return tie ? std::nullopt : best;
}

}  // namespace quvane::binmsg
