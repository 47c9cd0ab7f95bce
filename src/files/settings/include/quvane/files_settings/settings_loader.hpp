#pragma once

// Loading a settings file into one device: find the device's element, check it against the device,
// switch off automatic functions and control loops, then write every setting the device lists and
// the file holds, in the device's listing order, the last one synchronously.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional/optional.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

#include "quvane/foundation/vector_element_type.h"

namespace quvane {

class ClientSession;
class DeviceType;

/// The child `key` of "settings" whose attribute `attribute` reads `value` ("unknown" when the
/// attribute is missing); in a file without "settings", the root's child `key`, whatever its
/// attributes. Empty when there is none.
boost::optional<const boost::property_tree::ptree&> findSettingsNode(const boost::property_tree::ptree& root,
                                                                     const std::string& key,
                                                                     const std::string& attribute,
                                                                     const std::string& value);

/// Loads a deviceSettings element into `device` (lower case, such as "dev1234"). Mismatches and
/// paths missing from the file are logged as warnings, and so is every setting of the file that
/// the device does not list, and every number setting whose text is no number (other than the
/// nan of a string setting); `fileName` names the file in those warnings. A file whose structure
/// or vector and complex values do not convert raises QVException before anything is written;
/// only paths that the device lists below its own tree are written.
void applySettingsTree(ClientSession& session, const boost::property_tree::ptree& deviceSettings,
                       const std::string& device, const std::string& fileName);

/// A vector's bytes as the set sends them.
struct VectorSetting {
  QVVectorElementType_enum type = QV_VECTOR_ELEMENT_TYPE_UINT8;
  std::vector<uint8_t> bytes;
  std::size_t count = 0;
};

/// The vector of a file text and element type code (0 to 8); conversion failures raise QVException
/// naming the token.
VectorSetting parseVectorText(uint32_t type, const std::string& text);

/// Writes the vector of a file text to `path`; a type code above 8 is logged and writes nothing.
void setVectorFromText(uint32_t type, ClientSession& session, const std::string& path, const std::string& text);

/// The doubles of a comma-separated text, empty tokens dropped.
std::vector<double> parseDoubleList(const std::string& text);

/// The key below "nodes" of a listed path: lower case, the device's part dropped, "." between
/// the levels and "ch" before each level that starts with a digit (/DEV1/DEMODS/0/RATE ->
/// demods.ch0.rate).
std::string settingsKeyOfPath(const std::string& path, const std::string& device);

/// The expression that selects the paths switched off before a load into a device of the type
/// (matched case-insensitively against whole paths).
std::string switchOffExpression(const DeviceType& type);

}  // namespace quvane
