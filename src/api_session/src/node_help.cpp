#include "node_help.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <utility>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/help_text.hpp"
#include "quvane/session/compare_natural.hpp"

namespace quvane::detail {
namespace {

constexpr size_t kHelpWidth = 80;

/// A member's text: strings as they are, other JSON values in their JSON form.
std::string memberText(const boost::json::object& node, std::string_view key) {
  const auto* value = node.if_contains(key);
  if (value == nullptr) return {};
  if (const auto* text = value->if_string()) return std::string(*text);
  return boost::json::serialize(*value);
}

void appendLine(std::string& help, std::string_view label, const std::string& text) {
  if (text.empty()) return;
  help += wrapLabelledText(text, kHelpWidth, 0, std::string(label));
  help += '\n';
}

void appendOptions(std::string& help, const boost::json::value& options) {
  const auto* object = options.if_object();
  if (object == nullptr || object->empty()) return;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : *object) {
    const auto* text = value.if_string();
    entries.emplace_back(std::string(key),
                         text != nullptr ? std::string(*text) : boost::json::serialize(value));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return compareNatural(a.first, b.first); });
  help += "Options:\n";
  for (const auto& [value, description] : entries) {
    help += wrapLabelledText(description, kHelpWidth, 2, value);
    help += '\n';
  }
}

}  // namespace

std::string formatNodeHelp(const std::string& json) {
  if (json.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  // A listing nests three levels (nodes, a node, its options); the limit is spelt out so that a
  // deeper answer gets its own message.
  boost::json::parse_options options;
  options.max_depth = 16;
  boost::system::error_code error;
  const boost::json::value document = boost::json::parse(json, error, boost::json::storage_ptr(), options);
  if (error == boost::json::error::too_deep) {
    QV_THROW(QVAPIException("The node listing for the help text nests more than " +
                            std::to_string(options.max_depth) + " levels deep."));
  }
  if (error || !document.is_object()) {
    QV_THROW(QVAPIException("The node listing for the help text is not a JSON object."));
  }
  std::string help;
  for (const auto& [key, value] : document.get_object()) {
    const auto* node = value.if_object();
    if (node == nullptr) continue;
    if (!help.empty()) help += '\n';
    const std::string path = memberText(*node, "Node");
    help += (path.empty() ? std::string(key) : path) + '\n';
    appendLine(help, "", memberText(*node, "Description"));
    appendLine(help, "Properties", memberText(*node, "Properties"));
    appendLine(help, "Type", memberText(*node, "Type"));
    appendLine(help, "Unit", memberText(*node, "Unit"));
    if (const auto* options = node->if_contains("Options")) appendOptions(help, *options);
  }
  return help;
}

}  // namespace quvane::detail
