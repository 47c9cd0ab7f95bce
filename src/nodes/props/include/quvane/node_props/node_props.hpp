#pragma once

// Node properties: what a document says of a node path (help, unit, options, keywords, value
// preprocessor).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

namespace quvane {

class NodePropsContextBase;
class NodePropsItem;
class NodeRule;
class ValuePreprocessor;

/// Receives one offered option value: its decimal text, the keywords that select it on the device
/// type and its description. Returns true to receive the next value.
using OptionCallback = std::function<bool(const std::string& value, const std::vector<std::string>& keywords,
                                          const std::string& description)>;

/// Answers questions about node paths from a node-properties document: documentation, units,
/// options and keywords per device type, and the value preprocessor of a path.
///
/// One object may be queried from several threads at once: the item cache and the preprocessor
/// registry are guarded by a lock. Copies share the context, the rules' patterns and extras and the
/// items made so far; each copy has its own lock and registry.
class NodeProps {
 public:
  /// Builds the rules from the context's document. A load error leaves the constructor; an error
  /// while building rules is logged and leaves the rules built before it.
  explicit NodeProps(std::shared_ptr<NodePropsContextBase> context);
  NodeProps(const NodeProps& other);
  NodeProps& operator=(const NodeProps& other);
  ~NodeProps();

  /// Registers a preprocessor that lives until the process ends; not owned, not checked for duplicates.
  void addValuePreprocessor(const ValuePreprocessor* preprocessor);

  /// The item of the path; valid as long as this object. The first lookup of a key that no rule
  /// matches is reported by the context.
  const NodePropsItem& getItem(const std::string& path) const;
  /// The item's value under the key; empty when there is none.
  std::string getItemValue(const std::string& path, const std::string& key) const;
  /// The property for the device type, falling back to its family and then to the generic value.
  std::string getProperty(const std::string& path, const std::string& name,
                          const std::string& deviceType) const;
  /// Whether the path is documented (its description is not the default rule's "[empty]").
  bool existingNode(const std::string& path) const;
  /// The first documented of "/path", prefix + "/path" and "common/path"; else the path unchanged.
  std::string resolveNodePath(const std::string& path, const std::string& prefix) const;
  /// Whether some key of the (lower-cased) path's item begins with the name.
  bool hasProperty(const std::string& path, const std::string& name) const;
  /// The preprocessor that the path's properties name for the device type; the default
  /// preprocessor when they name none. Never null.
  const ValuePreprocessor* getValuePreprocessor(const std::string& path, const std::string& deviceType) const;

  /// Calls the callback for every value that the device type is offered, in ascending order.
  void forEachOption(const std::string& path, const std::string& deviceType, const OptionCallback& callback,
                     const std::string& prefix) const;
  /// The keywords of the list that select `value` on the device type.
  std::vector<std::string> keywordsForValue(const std::string& resolvedPath, const std::string& deviceType,
                                            const std::vector<std::string>& keywords,
                                            const std::string& value) const;
  /// One child per offered value, named by its decimal text: the description with its keywords.
  boost::property_tree::ptree getOptionsPTree(const std::string& path, const std::string& deviceType) const;
  /// The value that the keyword selects (exact comparison), or none.
  std::optional<int> resolveKeywordValue(const std::string& path, const std::string& deviceType,
                                         const std::string& keyword, const std::string& prefix) const;

  const std::vector<NodeRule>& rules() const noexcept;
  const NodeRule& defaultRule() const noexcept;

 private:
  struct State;

  // Items are never removed, so the pointer stays valid as long as this object.
  const NodePropsItem* lookupItem(const std::string& path, bool reportMissing) const;

  std::unique_ptr<State> state_;
};

}  // namespace quvane
