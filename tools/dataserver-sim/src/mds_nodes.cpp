// The nodes of multi-device synchronisation: per-server group nodes whose lock lasts while
// keep-alive writes go on, and per-instrument sync nodes whose ready bits answer start codes and
// whose trigger activity follows the cabling table /qv/sim/mds/cabling ("devA>devB,devB>devA").

#include <chrono>

#include "node_tree.hpp"

namespace quvane::sim {
namespace {

constexpr int kGroups = 4;
constexpr int64_t kReady = 4;
constexpr int64_t kOscSyncPulse = 2;
constexpr int64_t kOscSyncStart = 15;

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// The device name of "/devX/...".
std::string deviceOf(const std::string& path) { return path.substr(1, path.find('/', 1) - 1); }

}  // namespace

void NodeTree::addMdsDevices() {
  for (const char* name : {"dev3001", "dev3002"}) devices_.push_back(Device{name, "BRIXOLI", "", 60e6, true, std::nullopt});
  for (const char* name : {"dev4001", "dev4002", "dev4003"}) {
    devices_.push_back(Device{name, "CATRELLI", "", 1.8e9, true, std::nullopt});
  }
  for (const char* name : {"dev5001", "dev5002", "dev5003", "dev5004"}) {
    devices_.push_back(Device{name, "EVRANO", "", 1.8e9, true, std::nullopt});
  }
}

void NodeTree::addMdsNodes() {
  for (int g = 0; g < kGroups; ++g) {
    const std::string group = "/qv/mds/groups/" + std::to_string(g) + "/";
    add(group + "locked", settingInteger(0, 0, 1, "Non-zero while a session holds the group"));
    add(group + "keepalive", settingInteger(0, 0, 1, "1 takes the group and keeps holding it"));
    add(group + "status", settingInteger(0, INT64_MIN, INT64_MAX, "Synchronisation status of the group"));
    add(group + "devices", text(NodeKind::stringValue, "", true));
  }
  add("/qv/sim/mds/cabling", text(NodeKind::stringValue, "", true));
  add("/qv/sim/mds/stuck", text(NodeKind::stringValue, "", true));
  add("/qv/sim/mds/unlocked", text(NodeKind::stringValue, "", true));
  add("/qv/sim/mds/lease", settingInteger(5000, 0, 600000, "Lock lifetime without keep-alive, ms"));
  for (const Device& device : devices_) {
    if (device.name == "qv") continue;
    const std::string root = "/" + device.name + "/";
    if (find(root + "features/devtype") == nullptr) {
      add(root + "features/devtype", text(NodeKind::stringValue, device.type, false));
      add(root + "features/options", text(NodeKind::stringValue, device.options, false));
      add(root + "features/serial", text(NodeKind::stringValue, device.name, false));
      add(root + "system/properties/timebase", readOnly(settingDouble(1.0 / device.clockbase, "s")));
      Node time;
      time.kind = NodeKind::integerValue;
      add(root + "status/time", time);
    }
    for (const char* leaf : {"start", "ready", "index", "measure", "trigdelay", "trigger", "timestamp", "enable",
                             "source", "drive", "epsilonlow", "epsilonhigh", "dspreset", "oscresetmask",
                             "oscreset"}) {
      add(root + "raw/mds/" + leaf, settingInteger(0, INT64_MIN, INT64_MAX));
    }
    add(root + "raw/mds/syncvalid", settingInteger(1, 0, 1));
    add(root + "raw/mds/armed", settingInteger(1, 0, 1));
    add(root + "raw/system/mds/mode", settingInteger(0, 0, 1));
    add(root + "raw/system/mds/timestamp", settingInteger(0, INT64_MIN, INT64_MAX));
    for (const char* leaf : {"extclk", "syncenable", "syncreset"}) add(root + "system/" + leaf, settingInteger(0, 0, 1));
    add(root + "system/synctime", settingDouble(0.0, "s"));
    add(root + "system/clocks/referenceclock/status", settingInteger(0, 0, 2));
    add(root + "system/clocks/referenceclock/source", settingInteger(0, 0, 1));
    add(root + "system/boardrevisions/0", text(NodeKind::stringValue, "1.4", true));
  }
}

std::optional<int64_t> NodeTree::mdsGetInteger(const std::string& path) const {
  if (path.rfind("/qv/mds/groups/", 0) == 0 && path.ends_with("/locked")) {
    return at(path).number > steadySeconds() ? 1 : 0;
  }
  return std::nullopt;
}

std::optional<int64_t> NodeTree::mdsSetInteger(const std::string& path, int64_t value) {
  if (path.rfind("/qv/mds/groups/", 0) == 0) {
    if (path.ends_with("/keepalive") && value != 0) {
      const double lease = static_cast<double>(at("/qv/sim/mds/lease").integer) / 1000.0;
      at(path.substr(0, path.size() - 9) + "locked").number = steadySeconds() + lease;
    } else if (path.ends_with("/locked") && value == 0) {
      at(path).number = 0.0;
    }
    return std::nullopt;
  }
  const std::string device = deviceOf(path);
  if (path.ends_with("/raw/mds/start")) {
    const bool stuck = at("/qv/sim/mds/stuck").text == device;
    at(path).integer = value;
    at("/" + device + "/raw/mds/ready").integer = stuck ? 3 : (value != 0 ? kReady : 0);
    if (value == kOscSyncStart) {
      for (const Device* other : instruments()) {
        if (Node* trigger = find("/" + other->name + "/raw/mds/trigger")) trigger->integer |= kOscSyncPulse;
      }
    }
    return value;
  }
  if (path.ends_with("/raw/mds/trigger")) {
    if (value == 0) {
      at(path).integer = 0;
      return value;
    }
    // A pulse leaves the device on its trigger output and shows as activity where the cable ends.
    const std::string& cabling = at("/qv/sim/mds/cabling").text;
    const std::string from = device + ">";
    for (std::size_t begin = 0; begin < cabling.size();) {
      std::size_t end = cabling.find(',', begin);
      if (end == std::string::npos) end = cabling.size();
      const std::string link = cabling.substr(begin, end - begin);
      if (link.rfind(from, 0) == 0) {
        if (Node* target = find("/" + link.substr(from.size()) + "/raw/mds/trigger")) target->integer |= value;
      }
      begin = end + 1;
    }
    return value;
  }
  if (path.ends_with("/system/extclk") && at("/qv/sim/mds/unlocked").text == device) {
    at(path).integer = 0;
    return 0;
  }
  return std::nullopt;
}

}  // namespace quvane::sim
