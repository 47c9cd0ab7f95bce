#pragma once

// The field tree of node paths: the nodes of many paths arranged as nested struct fields, one
// level per path element, a numeric element indexing the struct array of the name after it
// (/dev1234/demods/1/sample lies at dev1234.demods(2).sample). The MATLAB front end and the MAT
// writer both build their structs from it, so a polled tree and a saved tree have one layout.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quvane {

class QvNode;
class CoreNodeTree;

/// The largest index a numeric path element may give. A larger one is refused instead of making
/// a struct array of that many elements.
inline constexpr uint64_t kMaxBranchIndex = (uint64_t{1} << 20) - 1;

/// One element of a path: a field name and the index into its struct array.
using BranchElement = std::pair<std::string, uint64_t>;

/// The branch elements of a path. Names are made valid MATLAB field names: with `replaceDots`
/// every "." becomes "_"; any other character that a field name cannot hold becomes "_", a name
/// that does not start with a letter gets the prefix "x", and names are cut to 63 characters.
/// `pieces`, when given, receives each element's path text before it was made a name.
std::vector<BranchElement> pathToBranch(const std::string& path, bool splitIndices, bool replaceDots,
                                        std::vector<std::string>* pieces = nullptr);

/// Orders branch names as `compareNatural` does: runs of decimal digits by their numeric value.
struct BranchNameLess {
  bool operator()(const std::string& a, const std::string& b) const noexcept;
};

/// One level of a field tree. The root is named "root".
template <typename Node>
class MATTree {
 public:
  static constexpr uint8_t kCellField = 1;
  static constexpr uint8_t kPlaceholder = 2;

  using Children = std::map<std::string, std::vector<std::unique_ptr<MATTree>>, BranchNameLess>;

  explicit MATTree(std::string name, MATTree* parent = nullptr) : name_(std::move(name)), parent_(parent) {}

  const std::string& name() const noexcept { return name_; }
  uint8_t flags() const noexcept { return flags_; }

  /// The child for (name, index), created with the entries before it when missing.
  MATTree& operator()(const std::string& name, uint64_t index);
  /// The node reached by applying the elements one after another from `node`.
  static MATTree& addBranch(MATTree& node, const std::vector<BranchElement>& elements);

  /// Child names in map order, each with its number of entries.
  std::vector<std::pair<std::string, size_t>> children() const;
  /// The branches themselves, in map order.
  const Children& branches() const noexcept { return children_; }
  const std::shared_ptr<Node>& get_value() const;
  /// True when the node holds a value with data (what `get_value` would return).
  bool hasValue() const noexcept;
  void setValue(std::shared_ptr<Node> value) { value_ = std::move(value); }
  void setField(const std::string& name, size_t count);
  void growField(const std::string& name, size_t count);
  /// Clears the placeholder mark of this node and of its ancestors while it is set.
  void confirm() noexcept;

 private:
  std::string name_;
  Children children_;
  std::shared_ptr<Node> value_;
  uint8_t flags_ = 0;
  MATTree* parent_;
};

extern template class MATTree<QvNode>;

/// Inserts a node under its path (indices split, dots replaced) and returns its leaf.
MATTree<QvNode>& insertNode(MATTree<QvNode>& root, const std::string& path, std::shared_ptr<QvNode> node);
/// The field tree of a path-to-node map; the nodes are shared, not copied. Paths whose field names
/// come out the same get unique names (a_b, a_b_1), with a warning naming both paths.
std::unique_ptr<MATTree<QvNode>> nodeMapToFieldTree(const CoreNodeTree& map);

}  // namespace quvane
