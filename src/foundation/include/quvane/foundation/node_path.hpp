#pragma once

// Node paths as every layer passes them around: /dev1234/demods/0/sample, /qv/about/revision,
// patterns such as /dev*/demods/*/rate, and comma-separated lists of them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quvane {

/// The most bytes a node path has: what the path field of a polled event carries, and so what a
/// session asks a server for under both protocols.
inline constexpr std::size_t maxNodePathBytes = 255;

/// Raises a length error (QV_ERROR_LENGTH) that names the bound for a path of more bytes.
void refuseOverlongNodePath(std::string_view text);

/// One node path, held as the text it was made from. The text is checked when the path is made:
/// at most `maxNodePathBytes` of printable ASCII without blanks and without ','. The empty text
/// names the root, "/".
class NodePath {
 public:
  /// The root, "/".
  NodePath();
  /// Raises QVIllegalPathException for a text that cannot be a node path, and the error of
  /// `refuseOverlongNodePath` for one that is too long.
  explicit NodePath(std::string text);

  /// The path as it was given ("/" for the root).
  const std::string& string() const noexcept { return text_; }
  std::string toString() const { return text_; }

  bool operator==(const NodePath& other) const noexcept = default;
  auto operator<=>(const NodePath& other) const noexcept = default;

 private:
  std::string text_;
};

/// An ordered list of node paths with its joined text: the paths joined with ",", "/" for none.
class NodePaths {
 public:
  using const_iterator = std::vector<NodePath>::const_iterator;

  NodePaths() = default;
  explicit NodePaths(std::vector<NodePath> paths);
  /// From a comma-separated text; blanks around each entry are dropped and empty entries skipped.
  /// An entry that is not a node path raises as `NodePath` does.
  explicit NodePaths(const std::string& text);

  const std::vector<NodePath>& paths() const noexcept { return paths_; }
  const_iterator begin() const noexcept { return paths_.begin(); }
  const_iterator end() const noexcept { return paths_.end(); }
  std::size_t size() const noexcept { return paths_.size(); }
  bool empty() const noexcept { return paths_.empty(); }
  const NodePath& operator[](std::size_t index) const { return paths_[index]; }

  void push_back(NodePath path);

  /// The paths joined with ",", or "/" for an empty list.
  const std::string& joined() const noexcept { return joined_; }

 private:
  // Kept up to date by every change, so that const lists can be shared between threads.
  std::vector<NodePath> paths_;
  std::string joined_ = "/";
};

}  // namespace quvane
