#include "quvane/poll/lazy_device_type.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "quvane/foundation/device_option.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/poll/poll_session.hpp"

namespace quvane {
namespace {

void reportUnknown(const DeviceType& type, const std::string& device, const std::string& typeText,
                   const std::vector<std::string>& optionNames) {
  if (type.type() == DeviceTypeEnum::None) {
    QV_LOG(debug) << "Unexpected empty device type received from the data server.";
    return;
  }
  if (type.type() == DeviceTypeEnum::Unknown) {
    QV_LOG(warning) << "The type of device " << device << " ('" << typeText << "') is unknown to Tessora"
                    << ". Consider upgrading to a newer Tessora version.";
    return;
  }
  if (type.options().size() == optionNames.size()) {
    return;
  }
  std::set<std::string> known;
  for (const DeviceOption option : type.options()) {
    known.insert(toString(option, type.family()));
  }
  std::vector<std::string> unknown;
  for (const auto& name : optionNames) {
    if (known.count(name) == 0) {
      unknown.push_back(name);
    }
  }
  std::sort(unknown.begin(), unknown.end());
  std::string joined;
  for (const auto& name : unknown) {
    joined += (joined.empty() ? "" : ", ") + name;
  }
  QV_LOG(warning) << "Unrecognized option(s) for device " << device << ": " << joined
                  << ". Consider upgrading to a newer Tessora version.";
}

}  // namespace

DeviceType fetchDeviceType(PollSession& session, const std::string& device) {
  if (device.empty()) {
    return DeviceType();
  }
  const std::string typeText = session.getString(NodePath("/" + device + "/features/devtype"));
  const std::string optionsText = session.getString(NodePath("/" + device + "/features/options"));
  const std::vector<std::string> optionNames = splitDeviceOptions(optionsText);
  DeviceType type(typeText, optionNames);
  reportUnknown(type, device, typeText, optionNames);
  return type;
}

const DeviceType& LazyDeviceType::get() {
  if (auto* pending = std::get_if<Pending>(&value_)) {
    DeviceType fetched = fetchDeviceType(*pending->session, pending->device);
    value_ = std::move(fetched);
  }
  return std::get<DeviceType>(value_);
}

}  // namespace quvane
