#include "quvane/node_props/node_props_context.hpp"

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <istream>
#include <iterator>
#include <sstream>
#include <streambuf>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text_nesting.hpp"
#include "quvane/node_props/node_rule.hpp"

namespace quvane {
namespace {

namespace pt = boost::property_tree;

constexpr int kXmlFlags = pt::xml_parser::no_comments | pt::xml_parser::trim_whitespace;
// The built-in documents nest 11 levels (rules in rules along a node path); 50 leaves room for a
// document of one's own while the reader and the rules, which recurse per level, stay shallow.
constexpr std::size_t kNestingLimit = 50;

// Parses a document whose nesting was checked first; `source` names it in the refusal.
void readDocument(const std::string& text, const std::string& source, pt::ptree& tree) {
  if (xmlNestingDepth(text, kNestingLimit) > kNestingLimit) {
    QV_THROW(QVException(source + " nests its elements more than " + std::to_string(kNestingLimit) +
                         " levels deep; it is not read."));
  }
  std::istringstream stream(text);
  pt::read_xml(stream, tree, kXmlFlags);
}

// A path as the messages write it: in double quotes, with '&' before a '"' or '&' inside.
std::string quoted(const std::string& text) {
  std::ostringstream out;
  out << std::quoted(text, '"', '&');
  return out.str();
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

GenericNodePropsContext::GenericNodePropsContext(std::string filePath, NodePropsArray array,
                                                 PathNormalizer pathNormalizer,
                                                 PlainPropertyFilter plainPropertyFilter)
    : filePath_(std::move(filePath)),
      array_(array),
      pathNormalizer_(std::move(pathNormalizer)),
      plainPropertyFilter_(std::move(plainPropertyFilter)) {}

std::string GenericNodePropsContext::rootElementName() const { return "nodeProps"; }

std::shared_ptr<NodeRuleExtrasBase> GenericNodePropsContext::makeRuleExtras(size_t, const pt::ptree&) const {
  return std::make_shared<GenericNodeRuleExtras>(plainPropertyFilter_);
}

std::shared_ptr<NodePropsItemExtrasBase> GenericNodePropsContext::makeItemExtras(const NodeRule& rule,
                                                                                 const std::string&,
                                                                                 const NodeCaptures&) const {
  return std::make_shared<GenericNodePropsItemExtras>(rule.extras());
}

std::string GenericNodePropsContext::normalizePath(const std::string& path) const {
  return pathNormalizer_ ? pathNormalizer_(path) : path;
}

void GenericNodePropsContext::reportMissingEntry(const std::string& key) const {
  QV_LOG(warning) << "No entry for " << key << " in " << quoted(fileName(filePath_));
}

void GenericNodePropsContext::load(pt::ptree& tree) const {
  if (logging::LogRecord record{logging::Severity::debug}) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(filePath_, ignored);
    if (absolute.empty()) {
      absolute = filePath_;
    }
    record.stream() << "Try to load node properties from file " << quoted(absolute.string());
  }
  // A folder or another special file of that name counts as no file.
  std::error_code error;
  std::ifstream file;
  if (std::filesystem::is_regular_file(filePath_, error)) {
    file.open(filePath_);
  }
  if (!file.is_open()) {
    // At status, like the file's message, so that the log always tells which document is in use.
    QV_LOG(status) << "Using node properties from array (size: " << array_.size << ")";
    readDocument(std::string(array_.data, array_.size), "The built-in node properties document", tree);
    return;
  }
  QV_LOG(status) << "Using node properties from file " << quoted(fileName(filePath_));
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  readDocument(text, "Node properties file " + quoted(fileName(filePath_)), tree);
}

}  // namespace quvane
