#include "quvane/foundation/node_path_text.hpp"

#include <optional>
#include <utility>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "quvane/foundation/text.hpp"

namespace quvane {
namespace {

// "^" anchors at the start of the text only, never after an embedded line break,
// so a text counts as a device path only when it begins with the root.
constexpr uint32_t kPathRegexOptions = CompiledRegex::kIgnoreCase | CompiledRegex::kAnchorsAtTextEnds;

// Built during static initialisation (or on an earlier first use) and never destroyed, so that
// code running at exit may still use them.
[[maybe_unused]] const bool regexesBuilt = (devicePathRegex(), deviceOrServerRootRegex(), true);

}  // namespace

const CompiledRegex& devicePathRegex() {
  static const CompiledRegex* const instance = new CompiledRegex("^/dev[0-9]+/", kPathRegexOptions);
  return *instance;
}

const CompiledRegex& deviceOrServerRootRegex() {
  static const CompiledRegex* const instance = new CompiledRegex("^(/dev[0-9]+/|/qv/)", kPathRegexOptions);
  return *instance;
}

std::string canonicalUpperPath(const std::string& path) {
  std::string text = boost::algorithm::trim_copy(path);
  if (text.empty()) {
    return text;
  }
  if (text.find_first_not_of('/') == std::string::npos) {
    return {};
  }
  if (text.front() != '/') {
    text.insert(text.begin(), '/');
  }
  if (text.back() == '/') {
    text.pop_back();
  }
  boost::algorithm::to_upper(text);
  return text;
}

std::string firstPathComponent(const std::string& path) {
  if (path.size() <= 1) {
    return {};
  }
  const std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::string makeDevicePath(const std::string& deviceId, const std::string& path) {
  if (!path.empty() && path.front() == '/') {
    return "/" + deviceId + path;
  }
  return "/" + deviceId + "/" + path;
}

bool isDemodPath(const std::string& path) {
  return boost::algorithm::to_upper_copy(path).find("/DEMODS/") != std::string::npos;
}

std::string stripDevicePrefix(const std::string& path) {
  const std::optional<RegexSpan> match = deviceOrServerRootRegex().find(path);
  if (!match) {
    return path;
  }
  std::string text = path;
  text.erase(match->position, match->length);
  return text;
}

bool hasDevicePrefix(const std::string& path) { return deviceOrServerRootRegex().search(path); }

bool isDeviceId(std::string_view text) {
  if (text.size() < 4) {
    return false;
  }
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (lower(text[0]) != 'd' || lower(text[1]) != 'e' || lower(text[2]) != 'v') {
    return false;
  }
  for (std::size_t i = 3; i < text.size(); ++i) {
    if (!isAsciiDigit(text[i])) {
      return false;
    }
  }
  return true;
}

bool allAreDeviceIds(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (!isDeviceId(boost::algorithm::trim_copy(text))) {
      return false;
    }
  }
  return true;
}

bool isDeviceIdList(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  while (!text.empty()) {
    const std::size_t comma = text.find(',', begin);
    pieces.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) {
      break;
    }
    begin = comma + 1;
  }
  return allAreDeviceIds(pieces);
}

bool containsComma(std::string_view text) { return text.find(',') != std::string_view::npos; }

std::vector<std::string> splitTrimmedTokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    std::size_t end = text.find_first_of(",\n", begin);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::string token = boost::algorithm::trim_copy(text.substr(begin, end - begin));
    if (!token.empty()) {
      tokens.push_back(std::move(token));
    }
    begin = end + 1;
  }
  return tokens;
}

std::vector<std::string_view> tokenizePath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t begin = path.find_first_not_of('/');
  while (begin != std::string_view::npos) {
    const std::size_t end = path.find('/', begin);
    segments.push_back(path.substr(begin, end == std::string_view::npos ? end : end - begin));
    begin = end == std::string_view::npos ? end : path.find_first_not_of('/', end);
  }
  return segments;
}

PathIndexNodeKey::PathIndexNodeKey(const PathIndexNodeKey& parent, std::string segment)
    : depth_(parent.depth_ + 1), name_(std::move(segment)), path_(parent.path_ + "/" + name_) {}

}  // namespace quvane
