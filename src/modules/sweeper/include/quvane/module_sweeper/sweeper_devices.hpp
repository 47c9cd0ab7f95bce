#pragma once

// The devices of a sweep: device lists from the "device" text or from a node path, their types,
// their set of instrument families, and the messages that refuse a family set.

#include <set>
#include <string>
#include <vector>

#include "quvane/foundation/device_family.hpp"
#include "quvane/foundation/device_type.hpp"

namespace quvane {

class ClientSession;

/// Family flags in ascending numeric order.
using DeviceFamilySet = std::set<DeviceFamily>;

/// Split at every ","; each entry, trimmed, must be a device id, and is returned untrimmed.
/// QVAPIException "One or more device serials in device list '<text>' is ill-formed" otherwise.
std::vector<std::string> splitDevices(const std::string& text);
/// The lower-case device of the path; for a path with a device wildcard, the sorted distinct
/// devices under which the session lists it. QVAPIException "Ill-formed path: <path>." without one.
std::vector<std::string> devicesFromPath(const std::string& path, ClientSession& session);
[[noreturn]] void throwIllFormedPath(const std::string& path);
/// In list order; errors of the session propagate.
std::vector<DeviceType> fetchDeviceTypes(const std::vector<std::string>& devices, ClientSession& session);
DeviceFamilySet deviceFamilies(const std::vector<DeviceType>& types);
/// "{CATREL,FENVIK}".
std::string familySetText(const DeviceFamilySet& families);
/// "The sweep cannot sweep ULVARD devices." or "The sweep cannot sweep simultaneously a set of
/// {CATREL,FENVIK} devices."
std::string unsupportedFamiliesText(const DeviceFamilySet& families);
/// QVAPIException saying that the family set cannot change, or which families cannot be swept
/// when there were none, and that a new sweep must be made.
[[noreturn]] void throwUnsupportedFamiliesChange(const DeviceFamilySet& oldFamilies,
                                                 const DeviceFamilySet& newFamilies);

/// BRIXO, CATREL, DORNIK, EVRANO or ZARIZU.
bool isGeneralSweeperFamily(DeviceFamily family);
/// FENVIK or GOSTEL.
bool isFenvikSweeperFamily(DeviceFamily family);

}  // namespace quvane
