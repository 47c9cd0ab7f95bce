#pragma once

// The rules of a node-properties document and the items they make for a lookup key.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "quvane/foundation/compiled_regex.hpp"
#include "quvane/node_props/node_props_context.hpp"
#include "quvane/node_props/node_rule_extras.hpp"

namespace quvane {

/// Splits a node path or a match attribute at every '/', keeping empty pieces, and drops an empty
/// first piece ("/dev8/demods/" gives "dev8", "demods", "").
std::vector<std::string> splitNodePath(const std::string& path);

/// One rule of a node-properties document. Copies share the compiled patterns and the extras.
class NodeRule {
 public:
  /// The rule that matches no node path ("$-NO-MATCH-"), without data, extras or children.
  NodeRule();
  /// Builds the rule of a `branchRule`, `leafRule` or `defaultNodeRule` element at `level`.
  NodeRule(const NodePropsContextBase& context, size_t level, const boost::property_tree::ptree& element);

  /// The rule that the last component reaches, descending from `rule`; null when none does.
  static const NodeRule* match(const NodeRule& rule, const std::vector<std::string>& components);

  size_t level() const noexcept { return level_; }
  /// Empty when the match attribute has no piece for this rule's level.
  const CompiledRegex& levelRegex() const noexcept { return levelRegex_; }
  const CompiledRegex& fullRegex() const noexcept { return fullRegex_; }
  const std::map<std::string, std::string>& plainProperties() const noexcept { return plainProperties_; }
  const ExtrasData& extrasData() const noexcept { return extrasData_; }
  const std::shared_ptr<NodeRuleExtrasBase>& extras() const noexcept { return extras_; }
  const std::vector<NodeRule>& children() const noexcept { return children_; }

 private:
  void compile(const std::string& matchAttribute);

  size_t level_ = 0;
  CompiledRegex levelRegex_;
  CompiledRegex fullRegex_;
  std::map<std::string, std::string> plainProperties_;
  ExtrasData extrasData_;
  std::shared_ptr<NodeRuleExtrasBase> extras_;
  std::vector<NodeRule> children_;
};

/// What a node-properties object knows of one lookup key. Items are immutable once made.
class NodePropsItem {
 public:
  NodePropsItem(const NodeRule& rule, std::string key, const NodePropsContextBase& context);
  NodePropsItem(const NodePropsItem&) = delete;
  NodePropsItem& operator=(const NodePropsItem&) = delete;

  const std::string& path() const noexcept { return path_; }
  /// Groups of the rule's full pattern matched against the whole key; empty without a match.
  const NodeCaptures& captures() const noexcept { return captures_; }
  const std::map<std::string, std::string>& values() const noexcept { return values_; }
  const std::shared_ptr<NodePropsItemExtrasBase>& extras() const noexcept { return extras_; }

 private:
  std::string path_;
  NodeCaptures captures_;
  std::map<std::string, std::string> values_;
  std::shared_ptr<NodePropsItemExtrasBase> extras_;
};

}  // namespace quvane
