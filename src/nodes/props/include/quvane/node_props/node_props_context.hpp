#pragma once

// Where a node-properties document comes from and what is specific to it.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "quvane/foundation/compiled_regex.hpp"
#include "quvane/node_props/node_rule_extras.hpp"

namespace quvane {

class NodeRule;

/// Capture groups of a rule's full pattern matched against a lookup key.
using NodeCaptures = RegexCaptures;

/// A document compiled into the program; the text needs no terminating NUL.
struct NodePropsArray {
  const char* data = nullptr;
  size_t size = 0;
};

/// Everything about a node-properties document that is specific to it: where it comes from, its
/// root element, the extras of rules and items, lookup keys and the report of missing entries.
class NodePropsContextBase {
 public:
  virtual ~NodePropsContextBase() = default;
  virtual std::string rootElementName() const = 0;
  virtual std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras(
      size_t level, const boost::property_tree::ptree& element) const = 0;
  virtual std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(const NodeRule& rule,
                                                                  const std::string& key,
                                                                  const NodeCaptures& captures) const = 0;
  virtual std::string normalizePath(const std::string& path) const = 0;
  virtual void reportMissingEntry(const std::string& key) const = 0;
  /// Reads the document into the tree; a document that is not well-formed raises the XML
  /// reader's error.
  virtual void load(boost::property_tree::ptree& tree) const = 0;
};

/// Reads the file `filePath` (relative to the working directory unless absolute) when it can be
/// opened, and the compiled-in document otherwise.
class GenericNodePropsContext : public NodePropsContextBase {
 public:
  using PathNormalizer = std::function<std::string(const std::string&)>;

  GenericNodePropsContext(std::string filePath, NodePropsArray array, PathNormalizer pathNormalizer = {},
                          PlainPropertyFilter plainPropertyFilter = {});

  std::string rootElementName() const override;
  std::shared_ptr<NodeRuleExtrasBase> makeRuleExtras(
      size_t level, const boost::property_tree::ptree& element) const override;
  std::shared_ptr<NodePropsItemExtrasBase> makeItemExtras(const NodeRule& rule, const std::string& key,
                                                          const NodeCaptures& captures) const override;
  std::string normalizePath(const std::string& path) const override;
  void reportMissingEntry(const std::string& key) const override;
  void load(boost::property_tree::ptree& tree) const override;

  const std::string& filePath() const noexcept { return filePath_; }

 private:
  std::string filePath_;
  NodePropsArray array_;
  PathNormalizer pathNormalizer_;
  PlainPropertyFilter plainPropertyFilter_;
};

}  // namespace quvane
