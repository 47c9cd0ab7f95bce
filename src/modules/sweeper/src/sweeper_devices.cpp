#include "quvane/module_sweeper/sweeper_devices.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/foundation/wildcards.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {

std::vector<std::string> splitDevices(const std::string& text) {
  std::vector<std::string> devices;
  boost::split(devices, text, boost::is_any_of(","), boost::token_compress_off);
  const bool wellFormed = !devices.empty() && std::all_of(devices.begin(), devices.end(), [](const std::string& d) {
    return isDeviceId(boost::trim_copy(d));
  });
  if (!wellFormed) {
    QV_THROW(QVAPIException("One or more device serials in device list '" + text + "' is ill-formed"));
  }
  return devices;
}

void throwIllFormedPath(const std::string& path) { QV_THROW(QVAPIException("Ill-formed path: " + path + ".")); }

std::vector<std::string> devicesFromPath(const std::string& path, ClientSession& session) {
  if (hasDeviceWildcard(path)) {
    std::set<std::string> devices;
    for (const std::string& listed : session.listNodes(NodePaths(std::vector<NodePath>{NodePath(path)}), 2)) {
      std::string device = extractDeviceFromPath(listed);
      if (!device.empty()) devices.insert(std::move(device));
    }
    if (devices.empty()) throwIllFormedPath(path);
    return {devices.begin(), devices.end()};
  }
  std::string device = extractDeviceFromPath(path);
  if (device.empty()) throwIllFormedPath(path);
  return {std::move(device)};
}

std::vector<DeviceType> fetchDeviceTypes(const std::vector<std::string>& devices, ClientSession& session) {
  std::vector<DeviceType> types;
  types.reserve(devices.size());
  for (const std::string& device : devices) {
    types.push_back(fetchDeviceType(session, device));
  }
  return types;
}

DeviceFamilySet deviceFamilies(const std::vector<DeviceType>& types) {
  DeviceFamilySet families;
  for (const DeviceType& type : types) families.insert(type.family());
  return families;
}

std::string familySetText(const DeviceFamilySet& families) {
  std::string text = "{";
  for (const DeviceFamily family : families) {
    if (text.size() > 1) text += ",";
    text += toString(family);
  }
  return text + "}";
}

std::string unsupportedFamiliesText(const DeviceFamilySet& families) {
  if (families.size() == 1) {
    return "The sweep cannot sweep " + toString(*families.begin()) + " devices.";
  }
  return "The sweep cannot sweep simultaneously a set of " + familySetText(families) + " devices.";
}

void throwUnsupportedFamiliesChange(const DeviceFamilySet& oldFamilies, const DeviceFamilySet& newFamilies) {
  std::string text = oldFamilies.empty()
                         ? unsupportedFamiliesText(newFamilies)
                         : "The sweep does not support changing the set of device families from " +
                               familySetText(oldFamilies) + " to " + familySetText(newFamilies) + ".";
  QV_THROW(QVAPIException(text + " A new sweep must be instantiated."));
}

bool isGeneralSweeperFamily(DeviceFamily family) {
  switch (family) {
    case DeviceFamily::Brixo:
    case DeviceFamily::Catrel:
    case DeviceFamily::Dornik:
    case DeviceFamily::Evrano:
    case DeviceFamily::Zarizu:
      return true;
    default:
      return false;
  }
}

bool isFenvikSweeperFamily(DeviceFamily family) {
  return family == DeviceFamily::Fenvik || family == DeviceFamily::Gostel;
}

}  // namespace quvane
