#include "quvane/node_props/node_props_context.hpp"

#include <filesystem>
#include <fstream>
#include <iomanip>
#include <istream>
#include <iterator>
#include <sstream>
#include <stdexcept>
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
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(filePath_, ignored);
  if (absolute.empty()) {
    absolute = filePath_;
  }
  QV_LOG(debug) << "Try to load node properties from file " << quoted(absolute.string());
  // A folder or another special file of that name counts as no file.
  std::error_code error;
  std::ifstream file;
  if (std::filesystem::is_regular_file(filePath_, error)) {
    file.open(filePath_);
  }
  if (file.is_open()) {
    QV_LOG(status) << "Using node properties from file " << quoted(fileName(filePath_));
    // A file that is no document of ours must not take every lookup down with it (every keyword
    // set of every module would fail): the compiled-in document stands in, and the log says why.
    try {
      const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
      pt::ptree fromFile;
      readDocument(text, "Node properties file " + quoted(fileName(filePath_)), fromFile);
      if (fromFile.count(rootElementName()) == 0) {
        throw std::runtime_error("it has no root element <" + rootElementName() + ">");
      }
      tree = std::move(fromFile);
      return;
    } catch (const std::exception& e) {
      QV_LOG(warning) << "The node properties file " << quoted(absolute.string()) << " cannot be read (" << e.what()
                      << "); the built-in document is used instead.";
    }
  }
  // At status, like the file's message, so that the log always tells which document is in use.
  QV_LOG(status) << "Using node properties from array (size: " << array_.size << ")";
  readDocument(std::string(array_.data, array_.size), "The built-in node properties document", tree);
}

}  // namespace quvane
