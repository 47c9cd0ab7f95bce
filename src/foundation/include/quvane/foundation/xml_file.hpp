#pragma once

// Reading of XML files with a bound on their nesting.

#include <cstddef>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

namespace quvane {

/// Parses an XML file with the given boost::property_tree::xml_parser flags. A file that cannot
/// be opened, or whose elements nest deeper than `maxNesting` levels, raises QVException; parse
/// errors raise boost's xml_parser_error.
boost::property_tree::ptree readXml(const boost::filesystem::path& path, int flags, std::size_t maxNesting);

}  // namespace quvane
