#pragma once

// The XML settings file of one or more devices: a "settings" element with its format number and
// "head", one "deviceSettings" element per device with the device's identity and its setting
// values below "nodes". These functions build the parts; the device-settings module puts them
// together, keeping whatever else an existing file holds.

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "quvane/foundation/vector_element_type.h"

namespace boost::filesystem {
class path;
}  // namespace boost::filesystem

namespace quvane {

class ClientSession;
class CoreNodeTree;
class DeviceType;
class Version;

/// The number of the file format this version writes.
enum class SettingsFormat : uint32_t { current = 6 };

/// Adds the current setting nodes of `device` (lower case, such as "dev1234") to the tree; a path
/// the tree holds already keeps its node. Session failures propagate; a device text that is no
/// device id raises QVException before anything is asked.
void readDeviceSettings(ClientSession& session, CoreNodeTree& tree, const std::string& device);

/// The parsed file, or an empty tree when there is no file or it cannot be read or parsed (logged).
boost::property_tree::ptree fileToPtree(const boost::filesystem::path& path);

/// The "settings" element of the root, created when missing, with its format attribute and its
/// head (version, revision, time of writing) brought up to date.
boost::property_tree::ptree& settingsNodeWithFormat(boost::property_tree::ptree& root, const Version& version);

/// The device's type, serial and option list on a deviceSettings element.
void addDeviceAttributes(boost::property_tree::ptree& deviceSettings, const DeviceType& type,
                         const std::string& serial);

/// The "nodes" subtree of a deviceSettings element from the tree's entries of `device`.
void nodeTreeToPtree(boost::property_tree::ptree& deviceSettings, const CoreNodeTree& tree,
                     const std::string& device);

/// Writes the tree as indented XML. The file is replaced only once the whole text is on disk, so a
/// failed write leaves an existing file as it was; failures raise QVException.
void ptreeToFile(const boost::property_tree::ptree& root, const boost::filesystem::path& path);

/// Reads a settings file for loading (texts trimmed, whitespace collapsed). A file that cannot be
/// opened or does not parse raises QVException naming the file and, for a parse error, the line.
boost::property_tree::ptree readSettingsFile(const boost::filesystem::path& path);

/// The elements joined by ",", with the vectortype attribute of the element type.
template <typename T>
void putVectorValue(boost::property_tree::ptree& parent, const std::string& key, const std::vector<T>& values,
                    QVVectorElementType_enum type);

/// Raises QVException unless the text is one device id in lower case ("dev1234").
void requireSettingsDeviceId(const std::string& device);

/// A double as the file writes scalars: 17 significant digits (%.17g).
std::string formatSettingDouble(double value);

}  // namespace quvane
