#pragma once

#include <string>

namespace quvane::detail {

/// The help text of a node listing in JSON (an object of node objects with the members "Node",
/// "Description", "Properties", "Type", "Unit" and, for enumerated nodes, "Options"): per node its
/// path, the description word-wrapped at 80 columns, the properties, type and unit, and each option
/// value with its description, nodes separated by an empty line. An empty listing gives no text.
std::string formatNodeHelp(const std::string& json);

}  // namespace quvane::detail
