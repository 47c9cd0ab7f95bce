#include <string>

#include "quvane/module_awg/awg_device.hpp"
#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/foundation/placeholders.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

constexpr const char* kChannelGrouping = "/$device$/system/awg/channelgrouping";

std::string forDevice(const std::string& pathTemplate, const std::string& device) {
  return Placeholders("device", device).expand(pathTemplate);
}

bool isEvrano(uint32_t deviceType) {
  return deviceType == static_cast<uint32_t>(DeviceTypeEnum::Evrano4) ||
         deviceType == static_cast<uint32_t>(DeviceTypeEnum::Evrano8);
}

std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (std::size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', begin)) {
    parts.push_back(text.substr(begin, comma - begin));
    begin = comma + 1;
  }
  parts.push_back(text.substr(begin));
  if (parts.size() == 1 && parts.front().empty()) parts.clear();
  return parts;
}

}  // namespace

uint64_t getNumCombinedCores(uint32_t deviceType) {
  if (!isEvrano(deviceType)) QV_THROW(QVException(unsupportedDeviceMessage(deviceType, 0)));
  return deviceType == static_cast<uint32_t>(DeviceTypeEnum::Evrano4) ? 2 : 4;
}

uint64_t getMasterIndex(uint32_t deviceType) {
  if (!isEvrano(deviceType)) QV_THROW(QVException(unsupportedDeviceMessage(deviceType, 0)));
  return deviceType == static_cast<uint32_t>(DeviceTypeEnum::Evrano4) ? 0 : 3;
}

bool readFifoPlay(const std::string& device, ClientSession& session) {
  const std::string path = forDevice("/$device$/raw/system/awg/fifoplay", device);
  if (session.listNodes(NodePaths(path), 0).empty()) return false;
  return session.getInt(NodePath(path)) != 0;
}

namespace detail {

BelmirAwg::BelmirAwg(uint32_t /*deviceType*/, std::string device, ClientSession& session)
    : AwgDevice(
          [&] {
            LazyDeviceType lazy(session, device);
            return makeProps(lazy);
          }(),
          device, session),
      fifoPlay_(readFifoPlay(device, session)) {}

double BelmirAwg::doGetSampleRate() const {
  return session().getDouble(NodePath(forDevice("/$device$/system/clocks/sampleclock/freq", device())));
}

bool BelmirAwg::doResolveCores(AwgCompilerState& state, bool throwOnError) {
  const int64_t grouping = session().getInt(NodePath(forDevice(kChannelGrouping, state.device)));
  if (grouping != -1) {
    resolveSingleDeviceCores(state, grouping);
    return true;
  }
  if (!handleError(state, throwOnError)) return false;
  if (throwOnError) setGroupChannelGrouping(state.devices);
  resolveGroupCores(state);
  return true;
}

void BelmirAwg::resolveSingleDeviceCores(AwgCompilerState& state, int64_t grouping) {
  state.devices = {device()};
  uint64_t g = static_cast<uint64_t>(grouping);
  if (g > 2) {
    QV_LOG(warning) << "Invalid channel grouping value: " << grouping;
    g = 0;
  }
  state.coreCount = uint64_t{1} << g;
  const auto copy = std::make_shared<BelmirAwg>(*this);
  for (uint64_t i = 0; i < state.coreCount; ++i) {
    state.cores.push_back(copy);
    state.coreIndices.push_back(i + state.coreCount * state.index);
  }
}

bool BelmirAwg::handleError(AwgCompilerState& state, bool throwOnError) {
  const Placeholders group("group", std::to_string(state.mdsGroup));
  state.devices = splitAtCommas(session().getString(NodePath(group.expand("/QV/MDS/GROUPS/$group$/DEVICES"))));
  const auto refuse = [&](const char* text) {
    if (throwOnError) QV_THROW(QVException(text));
    return false;
  };
  if (state.devices.size() == 1) return refuse("Not enough synchronized devices found.");
  if (state.devices.empty()) return refuse("No synchronized devices found.");
  // The names become the first element of node paths: only a device serial may, never text that
  // reads as a path of its own. Empty names are left to the compatibility check.
  for (const std::string& name : state.devices) {
    if (name.empty() || isDeviceId(name)) continue;
    if (throwOnError) {
      QV_THROW(QVAPIException("The device '" + name + "' in multi-device group " + std::to_string(state.mdsGroup) +
                              " is not a device serial (such as dev1234)."));
    }
    return false;
  }
  if (session().getInt(NodePath(group.expand("/QV/MDS/GROUPS/$group$/STATUS"))) != 2) {
    return refuse("MDS devices not synchronized.");
  }
  for (const std::string& name : state.devices) {
    if (fetchAwgDeviceType(name, session(), 0).second != props().type ||
        readFifoPlay(name, session()) != fifoPlay_) {
      return refuse("Devices to be synchronized are incompatible.");
    }
  }
  return true;
}

void BelmirAwg::setGroupChannelGrouping(const std::vector<std::string>& devices) {
  for (const std::string& name : devices) session().setInt(NodePath(forDevice(kChannelGrouping, name)), -1);
}

void BelmirAwg::resolveGroupCores(AwgCompilerState& state) {
  state.coreCount = 0;
  for (std::size_t p = 0; p < state.devices.size(); ++p) {
    const std::string& name = state.devices[p];
    const uint32_t type = fetchAwgDeviceType(name, session(), 0).first;
    const uint64_t n = getNumCombinedCores(type);
    state.coreCount += n;
    const auto object = std::make_shared<BelmirAwg>(type, name, session());
    for (uint64_t j = 0; j < n; ++j) {
      state.cores.push_back(object);
      state.coreIndices.push_back(j);
    }
    if (p == 0) state.masterCore = getMasterIndex(type);
  }
}

}  // namespace detail
}  // namespace quvane
