#pragma once

// Small text operations on node paths (/dev1234/demods/0/rate, /qv/about/version) and on lists
// of paths or device ids.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quvane/foundation/compiled_regex.hpp"

namespace quvane {

/// "^/dev[0-9]+/", case-insensitive: a path that begins with a device root.
const CompiledRegex& devicePathRegex();
/// "^(/dev[0-9]+/|/qv/)", case-insensitive: a device root or the data server's own root.
const CompiledRegex& deviceOrServerRootRegex();

/// Trimmed, one leading '/', no trailing '/', upper case; "" for a text of slashes only.
std::string canonicalUpperPath(const std::string& path);
/// The text after the first character up to the next '/'.
std::string firstPathComponent(const std::string& path);
/// "/" + deviceId + path, with a '/' between them unless the path begins with one.
std::string makeDevicePath(const std::string& deviceId, const std::string& path);
/// True when "/demods/" occurs in the text, in any case.
bool isDemodPath(const std::string& path);
/// The path without a leading device root or "/qv/" (both slashes included).
std::string stripDevicePrefix(const std::string& path);
/// True when the path begins with a device root or "/qv/".
bool hasDevicePrefix(const std::string& path);
/// True when the whole text is "dev" followed by digits, in any case.
bool isDeviceId(std::string_view text);
/// True when every entry, trimmed, is a device id (also for no entries).
bool allAreDeviceIds(const std::vector<std::string>& texts);
/// True when every comma-separated entry is a device id; "" counts as an empty list.
bool isDeviceIdList(const std::string& text);
bool containsComma(std::string_view text);
/// The non-empty trimmed tokens of a text separated by ',' and newlines.
std::vector<std::string> splitTrimmedTokens(const std::string& text);

/// The components of a path: the maximal runs of characters other than '/', byte for byte and
/// in order. The views point into `path`, which must outlive them.
std::vector<std::string_view> tokenizePath(std::string_view path);

/// Identity of one node of a path-index tree.
class PathIndexNodeKey {
 public:
  /// The root: depth 0, empty name and path.
  PathIndexNodeKey() = default;
  /// A child of `parent` named `segment`.
  PathIndexNodeKey(const PathIndexNodeKey& parent, std::string segment);

  uint64_t depth() const noexcept { return depth_; }
  const std::string& name() const noexcept { return name_; }
  const std::string& path() const noexcept { return path_; }

 private:
  uint64_t depth_ = 0;
  std::string name_;
  std::string path_;
};

}  // namespace quvane
