#pragma once

// A tree of node-path components with one value per path. A lookup costs one binary search per
// component; patterns may use '*' in a component.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quvane/foundation/node_path_text.hpp"
#include "quvane/foundation/typed_value.hpp"

namespace quvane {

struct IncludeHiddenTag {};
struct PathTokenViewTag {};
struct UseWildcardsTag {};
using IncludeHidden = utils::TypedValue<bool, IncludeHiddenTag>;
using PathTokenView = utils::TypedValue<std::string_view, PathTokenViewTag>;
using UseWildcards = utils::TypedValue<bool, UseWildcardsTag>;

namespace detail {

/// Whether `name` matches `pattern`, in which '*' stands for any run of characters (also none).
/// Bytes are compared exactly.
inline bool wildcardNameMatch(std::string_view name, std::string_view pattern) noexcept {
  size_t n = 0;
  size_t p = 0;
  size_t starPattern = std::string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') {
        ++p;
      }
      starPattern = p;
      starName = n;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace detail

template <typename T>
class PathIndexNode {
  using Children = std::vector<std::unique_ptr<PathIndexNode>>;

  /// Which children a range yields.
  struct ChildFilter {
    bool includeHidden = true;
    bool byName = false;
    std::string_view pattern;

    bool accepts(const PathIndexNode& child) const noexcept {
      return (includeHidden || !child.hidden_) && (!byName || detail::wildcardNameMatch(child.key_.name(), pattern));
    }
  };

 public:
  /// A forward range over some of a node's children, as node references in child order. Its
  /// iterators stand on their own; they stay valid while the node's children do not change.
  class Range {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = PathIndexNode;
      using difference_type = std::ptrdiff_t;
      using pointer = PathIndexNode*;
      using reference = PathIndexNode&;

      iterator() = default;

      reference operator*() const noexcept { return **at_; }
      pointer operator->() const noexcept { return at_->get(); }
      iterator& operator++() noexcept {
        ++at_;
        skipRejected();
        return *this;
      }
      iterator operator++(int) noexcept {
        iterator before = *this;
        ++*this;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.at_ == b.at_; }

     private:
      friend class Range;
      using Base = typename Children::iterator;

      iterator(Base at, Base end, ChildFilter filter) noexcept : at_(at), end_(end), filter_(filter) {
        skipRejected();
      }
      void skipRejected() noexcept {
        while (at_ != end_ && !filter_.accepts(**at_)) {
          ++at_;
        }
      }

      Base at_{};
      Base end_{};
      ChildFilter filter_;
    };

    iterator begin() const noexcept { return iterator(first_, last_, filter_); }
    iterator end() const noexcept { return iterator(last_, last_, filter_); }
    bool empty() const noexcept { return begin() == end(); }

   private:
    friend class PathIndexNode;
    using Base = typename Children::iterator;
    Range(Children& children, ChildFilter filter) noexcept
        : first_(children.begin()), last_(children.end()), filter_(filter) {}
    Range(Base first, Base last) noexcept : first_(first), last_(last) {}

    Base first_;
    Base last_;
    ChildFilter filter_;
  };

  /// The root: depth 0, empty name and path, a default value.
  PathIndexNode() = default;

  PathIndexNode(const PathIndexNode&) = delete;
  PathIndexNode& operator=(const PathIndexNode&) = delete;

  PathIndexNode* parent() const noexcept { return parent_; }
  const PathIndexNodeKey& key() const noexcept { return key_; }
  bool hidden() const noexcept { return hidden_; }
  void setHidden(bool hidden) noexcept { hidden_ = hidden; }
  T& value() noexcept { return value_; }
  const T& value() const noexcept { return value_; }

  /// The children in child order.
  Range derefRange() { return Range(children_, ChildFilter{}); }

  /// The children, without the hidden ones unless `includeHidden`.
  Range allChildren(IncludeHidden includeHidden) {
    return Range(children_, ChildFilter{.includeHidden = *includeHidden, .byName = false, .pattern = {}});
  }

  /// The children of `allChildren` whose name matches the pattern. The range refers to the
  /// pattern's text, which must outlive it.
  Range wildcardMatching(PathTokenView pattern, IncludeHidden includeHidden) {
    return Range(children_, ChildFilter{.includeHidden = *includeHidden, .byName = true, .pattern = *pattern});
  }

  /// The child of exactly that name, hidden or not: none or one.
  Range childrenNamed(std::string_view name) {
    const auto at = lowerBound(name);
    const bool found = at != children_.end() && (*at)->key_.name() == name;
    return Range(at, found ? std::next(at) : at);
  }

  /// The node of `path` below this one, made with default values where missing.
  PathIndexNode& emplacePath(std::string_view path) { return findOrCreate(path).first; }

  /// The node of `path` below this one, made with default values where missing, and whether the last
  /// node was made. A path without components gives this node.
  std::pair<PathIndexNode&, bool> findOrCreate(std::string_view path) {
    PathIndexNode* node = this;
    bool created = false;
    for (const std::string_view component : tokenizePath(path)) {
      const auto at = node->lowerBound(component);
      if (at != node->children_.end() && (*at)->key_.name() == component) {
        node = at->get();
        created = false;
      } else {
        std::unique_ptr<PathIndexNode> child(new PathIndexNode(*node, component));
        node = node->children_.insert(at, std::move(child))->get();
        created = true;
      }
    }
    return {*node, created};
  }

  /// Calls `action` with every node below this one whose components match those of `path`, depth
  /// first in child order. A component holding '*' matches by wildcard when `useWildcards`; any other
  /// component matches the child of exactly that name. A path without components matches nothing.
  template <typename Action>
  void findMatching(std::string_view path, Action&& action, IncludeHidden includeHidden,
                    UseWildcards useWildcards) {
    const std::vector<std::string_view> components = tokenizePath(path);
    if (!components.empty()) {
      matchFrom(components, 0, action, includeHidden, *useWildcards);
    }
  }

  /// Writes a pointer to every node that `findMatching` finds to the output iterator.
  template <typename Output>
  void collectMatching(std::string_view path, Output output, IncludeHidden includeHidden, bool wildcards) {
    findMatching(
        path, [&output](PathIndexNode& node) { *output++ = &node; }, includeHidden, UseWildcards(wildcards));
  }

  /// Calls `visitor` on every node along each route that matches the components of `path`, each
  /// before the nodes below it; when `recursive`, also on every node below the last ones matched
  /// (below this one for a path without components).
  template <typename Visitor>
  void forEachMatching(std::string_view path, Visitor&& visitor, IncludeHidden includeHidden, bool recursive,
                       bool wildcards) {
    const std::vector<std::string_view> components = tokenizePath(path);
    visitFrom(components, 0, visitor, includeHidden, recursive, wildcards);
  }

  /// Calls `visitor` on every node below this one, depth first, each before its children.
  template <typename Visitor>
  void forEachDescendant(Visitor&& visitor, IncludeHidden includeHidden) {
    for (PathIndexNode& child : allChildren(includeHidden)) {
      visitor(child);
      child.forEachDescendant(visitor, includeHidden);
    }
  }

  /// Removes this node with everything below it, children before their parent. Not for the root.
  void removeSubtree() {
    while (!children_.empty()) {
      children_.front()->removeSubtree();
    }
    if (parent_ != nullptr) {
      Children& siblings = parent_->children_;
      siblings.erase(parent_->lowerBound(key_.name()));  // destroys this node
    }
  }

 private:
  PathIndexNode(PathIndexNode& parent, std::string_view name)
      : parent_(&parent), key_(parent.key_, std::string(name)) {}

  typename Children::iterator lowerBound(std::string_view name) {
    return std::lower_bound(children_.begin(), children_.end(), name,
                            [](const std::unique_ptr<PathIndexNode>& child, std::string_view n) {
                              return std::string_view(child->key_.name()) < n;
                            });
  }

  PathIndexNode* childNamed(std::string_view name) {
    const auto at = lowerBound(name);
    return at != children_.end() && (*at)->key_.name() == name ? at->get() : nullptr;
  }

  template <typename Action>
  void matchFrom(const std::vector<std::string_view>& components, size_t level, Action& action,
                 IncludeHidden includeHidden, bool useWildcards) {
    const std::string_view component = components[level];
    const bool last = level + 1 == components.size();
    const auto visitCandidate = [&](PathIndexNode& candidate) {
      if (last) {
        action(candidate);
      } else {
        candidate.matchFrom(components, level + 1, action, includeHidden, useWildcards);
      }
    };
    if (useWildcards && component.find('*') != std::string_view::npos) {
      for (PathIndexNode& candidate : wildcardMatching(PathTokenView(component), includeHidden)) {
        visitCandidate(candidate);
      }
    } else if (PathIndexNode* candidate = childNamed(component)) {
      visitCandidate(*candidate);
    }
  }

  template <typename Visitor>
  void visitFrom(const std::vector<std::string_view>& components, size_t level, Visitor& visitor,
                 IncludeHidden includeHidden, bool recursive, bool useWildcards) {
    if (level == components.size()) {
      if (recursive) {
        forEachDescendant(visitor, includeHidden);
      }
      return;
    }
    const std::string_view component = components[level];
    const auto visitCandidate = [&](PathIndexNode& candidate) {
      visitor(candidate);
      candidate.visitFrom(components, level + 1, visitor, includeHidden, recursive, useWildcards);
    };
    if (useWildcards && component.find('*') != std::string_view::npos) {
      for (PathIndexNode& candidate : wildcardMatching(PathTokenView(component), includeHidden)) {
        visitCandidate(candidate);
      }
    } else if (PathIndexNode* candidate = childNamed(component)) {
      visitCandidate(*candidate);
    }
  }

  PathIndexNode* parent_ = nullptr;
  // Sorted by name: bytes compared over the shorter length, then the shorter name first.
  Children children_;
  PathIndexNodeKey key_;
  bool hidden_ = false;
  T value_{};
};

}  // namespace quvane
