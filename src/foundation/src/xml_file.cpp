#include "quvane/foundation/xml_file.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

boost::property_tree::ptree readXml(const boost::filesystem::path& path, int flags) {
  boost::filesystem::ifstream stream(path);
  if (!stream.good()) {
    QV_THROW(QVException("Failed to open file '" + path.string() + "' for reading."));
  }
  boost::property_tree::ptree tree;
  boost::property_tree::read_xml(stream, tree, flags);
  // The parser accepts a text without any node (an empty file); that is no XML document.
  if (tree.empty()) {
    QV_THROW(boost::property_tree::xml_parser::xml_parser_error("unexpected end of data", path.string(), 0));
  }
  return tree;
}

}  // namespace quvane
