#include "quvane/foundation/xml_file.hpp"

#include <iterator>
#include <sstream>
#include <string>

#include <boost/filesystem/fstream.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/text_nesting.hpp"

namespace quvane {

boost::property_tree::ptree readXml(const boost::filesystem::path& path, int flags, std::size_t maxNesting) {
  boost::filesystem::ifstream stream(path, std::ios::binary);
  if (!stream.good()) {
    QV_THROW(QVException("Failed to open file '" + path.string() + "' for reading."));
  }
  const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (xmlNestingDepth(text, maxNesting) > maxNesting) {
    QV_THROW(QVException("File '" + path.string() + "' nests its elements more than " + std::to_string(maxNesting) +
                         " levels deep; it is not read."));
  }
  std::istringstream in(text);
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(in, tree, flags);
  // The parser accepts a text without any node (an empty file); that is no XML document.
  if (tree.empty()) {
    QV_THROW(boost::property_tree::xml_parser::xml_parser_error("unexpected end of data", path.string(), 0));
  }
  return tree;
}

}  // namespace quvane
