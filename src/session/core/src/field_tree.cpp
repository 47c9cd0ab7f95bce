#include "quvane/session/field_tree.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/session/compare_natural.hpp"

namespace quvane {
namespace {

// MATLAB's longest field name.
constexpr size_t kMaxFieldNameLength = 63;

bool isLetter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Any text becomes a name MATLAB accepts as a struct field: letters, digits and underscores,
// starting with a letter.
std::string validFieldName(std::string name) {
  for (char& c : name) {
    if (!isLetter(c) && !isAsciiDigit(c) && c != '_') {
      c = '_';
    }
  }
  if (name.empty() || !isLetter(name.front())) {
    name = "x" + name;  // not insert(0, …): GCC 12 warns falsely about it in optimised builds
  }
  if (name.size() > kMaxFieldNameLength) {
    name.resize(kMaxFieldNameLength);
  }
  return name;
}

uint64_t branchIndex(const std::string& piece, const std::string& path) {
  const size_t firstSignificant = std::min(piece.find_first_not_of('0'), piece.size());
  uint64_t value = 0;
  for (size_t i = firstSignificant; i < piece.size(); ++i) {
    value = value * 10 + static_cast<uint64_t>(piece[i] - '0');
    if (value > kMaxBranchIndex) {
      QV_THROW(QVException("Path index " + piece + " in '" + path + "' exceeds the largest supported index " +
                           std::to_string(kMaxBranchIndex) + "."));
    }
  }
  return value;
}

}  // namespace

bool BranchNameLess::operator()(const std::string& a, const std::string& b) const noexcept {
  return compareNatural(a, b);
}

std::vector<BranchElement> pathToBranch(const std::string& path, bool splitIndices, bool replaceDots,
                                        std::vector<std::string>* pieces) {
  std::vector<BranchElement> elements;
  uint64_t pendingIndex = 0;
  bool pending = false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) {
      continue;
    }
    if (splitIndices && std::all_of(piece.begin(), piece.end(), isAsciiDigit)) {
      pendingIndex = branchIndex(piece, path);
      pending = true;
      continue;
    }
    if (pieces != nullptr) pieces->push_back(piece);
    if (replaceDots) {
      std::replace(piece.begin(), piece.end(), '.', '_');
    }
    elements.emplace_back(validFieldName(std::move(piece)), pendingIndex);
    pendingIndex = 0;
    pending = false;
  }
  if (pending) {
    if (pieces != nullptr) pieces->emplace_back("value");
    elements.emplace_back("value", pendingIndex);
  }
  return elements;
}

template <typename Node>
MATTree<Node>& MATTree<Node>::operator()(const std::string& name, uint64_t index) {
  if ((flags_ & kCellField) != 0) {
    QV_THROW(QVException("Field access to a cell field. Field access is not allowed for cell fields."));
  }
  auto& entries = children_[name];
  if (entries.empty()) {
    setField(name, index + 1);
  } else if (entries.size() > index) {
    return *entries[index];
  } else {
    growField(name, index + 1);
  }
  MATTree& entry = *children_[name][index];
  entry.flags_ = kPlaceholder;
  return entry;
}

template <typename Node>
MATTree<Node>& MATTree<Node>::addBranch(MATTree& node, const std::vector<BranchElement>& elements) {
  MATTree* current = &node;
  for (const BranchElement& element : elements) {
    current = &(*current)(element.first, element.second);
  }
  return *current;
}

template <typename Node>
std::vector<std::pair<std::string, size_t>> MATTree<Node>::children() const {
  if ((flags_ & kPlaceholder) != 0) {
    QV_THROW(QVException("Field does not exist. Access to a non-existent branch of the tree."));
  }
  std::vector<std::pair<std::string, size_t>> result;
  result.reserve(children_.size());
  for (const auto& [name, entries] : children_) {
    result.emplace_back(name, entries.size());
  }
  return result;
}

template <typename Node>
const std::shared_ptr<Node>& MATTree<Node>::get_value() const {
  if ((flags_ & kPlaceholder) != 0) {
    QV_THROW(QVException("Field does not exist. Access to a non-existent branch of the tree."));
  }
  if (!value_ || value_->empty()) {
    QV_THROW(QVException("Empty field. Tried to read from an empty field."));
  }
  return value_;
}

template <typename Node>
void MATTree<Node>::confirm() noexcept {
  for (MATTree* node = this; node != nullptr && (node->flags_ & kPlaceholder) != 0; node = node->parent_) {
    node->flags_ = static_cast<uint8_t>(node->flags_ & ~kPlaceholder);
  }
}

template <typename Node>
void MATTree<Node>::setField(const std::string& name, size_t count) {
  confirm();
  flags_ = 0;
  auto& entries = children_[name];
  if (!entries.empty()) {
    QV_LOG(warning) << "MATTree: Field " << name << " did already exist and was replaced by the new structure.";
    entries.clear();
  }
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    entries.push_back(std::make_unique<MATTree>(name, this));
  }
}

template <typename Node>
void MATTree<Node>::growField(const std::string& name, size_t count) {
  auto& entries = children_[name];
  entries.reserve(count);
  while (entries.size() < count) {
    entries.push_back(std::make_unique<MATTree>(name, this));
  }
}

template <typename Node>
bool MATTree<Node>::hasValue() const noexcept {
  return (flags_ & kPlaceholder) == 0 && value_ && !value_->empty();
}

template class MATTree<QvNode>;

MATTree<QvNode>& insertNode(MATTree<QvNode>& root, const std::string& path, std::shared_ptr<QvNode> node) {
  MATTree<QvNode>& leaf = MATTree<QvNode>::addBranch(root, pathToBranch(path, true, true));
  leaf.confirm();
  leaf.setValue(std::move(node));
  return leaf;
}

namespace {

/// Field names of path elements within one field tree: two different elements under one parent
/// whose names come out the same get names of their own, as MATLAB makes names unique (a_b, a_b_1).
class UniqueFieldNames {
 public:
  /// The field name of the element `piece` (its valid name `name`) of `path` under `parent`.
  std::string of(const void* parent, const std::string& piece, const std::string& name, const std::string& path) {
    if (const auto given = given_.find({parent, piece}); given != given_.end()) return given->second;
    std::string unique = name;
    if (const auto owner = owners_.find({parent, name}); owner != owners_.end()) {
      for (size_t k = 1; owners_.contains({parent, unique}); ++k) {
        const std::string suffix = "_" + std::to_string(k);
        unique = name.substr(0, kMaxFieldNameLength - std::min(kMaxFieldNameLength, suffix.size())) + suffix;
      }
      QV_LOG(warning) << "Node paths " << owner->second << " and " << path << " give the same field name '" << name
                      << "'; the field of " << path << " is named '" << unique << "'.";
    }
    owners_.emplace(std::make_pair(parent, unique), path);
    given_.emplace(std::make_pair(parent, piece), unique);
    return unique;
  }

 private:
  using Key = std::pair<const void*, std::string>;
  std::map<Key, std::string> owners_;  // a field name under a parent: the first path that has it
  std::map<Key, std::string> given_;   // a path element under a parent: its field name
};

}  // namespace

std::unique_ptr<MATTree<QvNode>> nodeMapToFieldTree(const CoreNodeTree& map) {
  auto root = std::make_unique<MATTree<QvNode>>("root");
  UniqueFieldNames names;
  for (const auto& [path, node] : map) {
    std::vector<std::string> pieces;
    const std::vector<BranchElement> elements = pathToBranch(path, true, true, &pieces);
    MATTree<QvNode>* current = root.get();
    for (size_t i = 0; i < elements.size(); ++i) {
      current = &(*current)(names.of(current, pieces[i], elements[i].first, path), elements[i].second);
    }
    current->confirm();
    current->setValue(node);
  }
  return root;
}

}  // namespace quvane
