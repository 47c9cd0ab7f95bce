#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

namespace quvane {

/// Parses an XML file with the given boost::property_tree::xml_parser flags. A file that cannot
/// be opened raises QVException; parse errors raise boost's xml_parser_error.
boost::property_tree::ptree readXml(const boost::filesystem::path& path, int flags);

}  // namespace quvane
