#include "quvane/awg/awg_device.hpp"

#include <limits>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {
namespace {

constexpr uint32_t kSmallElf = 0x10000000u;
constexpr uint32_t kLargeElf = 0x80000000u;

AwgDeviceProps propsOf(AwgDeviceType type, const AwgElfNodePaths& paths, uint32_t maxElfSize, uint32_t entryAddress,
                       uint32_t sampleFormat, bool noWaveformCache, std::string revisionPath) {
  return AwgDeviceProps{type,         paths.elfDataPath, paths.elfProgressPath, paths.enablePath,
                        maxElfSize,   entryAddress,      sampleFormat,          noWaveformCache,
                        std::move(revisionPath)};
}

const char* sequencerText(SequencerType type) {
  switch (type) {
    case 0: return "auto";
    case 1: return "QA";
    case 2: return "SG";
    default: return "unknown";
  }
}

constexpr const char* kFpgaRevision = "/$device$/system/fpgarevision";

}  // namespace

const AwgElfNodePaths& awgCorePaths() {
  static const AwgElfNodePaths paths{"/$device$/awgs/$index$/elf/data", "/$device$/awgs/$index$/elf/progress",
                                     "/$device$/awgs/$index$/enable"};
  return paths;
}

const AwgElfNodePaths& qaGeneratorPaths() {
  static const AwgElfNodePaths paths{"/$device$/qachannels/$index$/generator/elf/data",
                                     "/$device$/qachannels/$index$/generator/elf/progress",
                                     "/$device$/qachannels/$index$/generator/enable"};
  return paths;
}

const AwgElfNodePaths& sgChannelPaths() {
  static const AwgElfNodePaths paths{"/$device$/sgchannels/$index$/awg/elf/data",
                                     "/$device$/sgchannels/$index$/awg/elf/progress",
                                     "/$device$/sgchannels/$index$/awg/enable"};
  return paths;
}

AwgDeviceType toAwgDeviceType(uint32_t deviceType, SequencerType sequencerType) {
  switch (static_cast<DeviceTypeEnum>(deviceType)) {
    case DeviceTypeEnum::Catrel:
    case DeviceTypeEnum::CatrelLi:
    case DeviceTypeEnum::CatrelAwg:
    case DeviceTypeEnum::CatrelIa: return awg_type::kCatrelLi;
    case DeviceTypeEnum::Evrano4:
    case DeviceTypeEnum::Evrano8: return awg_type::kEvrano;
    case DeviceTypeEnum::CatrelQa: return awg_type::kCatrelQa;
    case DeviceTypeEnum::FenvikQa2:
    case DeviceTypeEnum::FenvikQa4: return awg_type::kFenvikQa;
    case DeviceTypeEnum::FenvikSg4:
    case DeviceTypeEnum::FenvikSg8: return awg_type::kFenvikSg;
    case DeviceTypeEnum::FenvikQc:
      return sequencerType == 2 ? awg_type::kFenvikQcSg : sequencerType == 1 ? awg_type::kFenvikQa : awg_type::kNone;
    default: return awg_type::kNone;
  }
}

std::pair<uint32_t, AwgDeviceType> fetchAwgDeviceType(const std::string& device, ClientSession& session,
                                                      SequencerType sequencerType) {
  const auto type = static_cast<uint32_t>(fetchDeviceType(session, device).type());
  return {type, toAwgDeviceType(type, sequencerType)};
}

std::string unsupportedDeviceMessage(uint32_t deviceType, SequencerType sequencerType) {
  return "Unsupported device or sequencer type (" + deviceTypeName(static_cast<DeviceTypeEnum>(deviceType)) +
         ", sequencer: " + sequencerText(sequencerType) + ").";
}

namespace detail {

AwgDevice::AwgDevice(AwgDeviceProps props, std::string device, ClientSession& session)
    : props_(std::move(props)), session_(&session), device_(std::move(device)) {}

AwgDevice::~AwgDevice() = default;

bool BasicAwgDevice::doIsFifoPlay() const { return false; }

double BasicAwgDevice::doGetSampleRate() const { return std::numeric_limits<double>::quiet_NaN(); }

bool BasicAwgDevice::doResolveCores(AwgCompilerState& state, bool /*throwOnError*/) {
  state.devices = {device()};
  state.coreCount = 1;
  state.cores.push_back(clone());
  state.coreIndices.push_back(state.index);
  return true;
}

#define QUVANE_AWG_GENERATION_BODY(Name, type, paths, maxElf, entry, format, noCache)                   \
  Name::Name(std::string device, ClientSession& session)                                               \
      : BasicAwgDevice(                                                                                \
            [&] {                                                                                      \
              LazyDeviceType lazy(session, device);                                                    \
              return makeProps(lazy);                                                                  \
            }(),                                                                                       \
            std::move(device), session) {}                                                             \
  AwgDeviceProps Name::makeProps(LazyDeviceType&) {                                                    \
    return propsOf(type, paths(), maxElf, entry, format, noCache, kFpgaRevision);                      \
  }                                                                                                    \
  std::shared_ptr<AwgDevice> Name::clone() const { return std::make_shared<Name>(device(), session()); }

QUVANE_AWG_GENERATION_BODY(TarvokAwg, awg_type::kCatrelLi, awgCorePaths, kSmallElf, 0xD0000000u, 0, false)
QUVANE_AWG_GENERATION_BODY(PelnokAwg, awg_type::kCatrelQa, awgCorePaths, kSmallElf, 0xD0000000u, 0, false)
QUVANE_AWG_GENERATION_BODY(SorvajQaAwg, awg_type::kFenvikQa, qaGeneratorPaths, kLargeElf, 0, 2, false)
QUVANE_AWG_GENERATION_BODY(SorvajSgAwg, awg_type::kFenvikSg, sgChannelPaths, kLargeElf, 0, 1, true)
QUVANE_AWG_GENERATION_BODY(SorvajQcSgAwg, awg_type::kFenvikQcSg, sgChannelPaths, kLargeElf, 0, 1, true)
#undef QUVANE_AWG_GENERATION_BODY

AwgDeviceProps BelmirAwg::makeProps(LazyDeviceType& type) {
  const uint32_t maxElf = type.get().hasOption(DeviceOption::ME) ? kLargeElf : kSmallElf;
  return propsOf(awg_type::kEvrano, awgCorePaths(), maxElf, 0x80000000u, 1, true, "/$device$/system/slaverevision");
}

}  // namespace detail

AwgDeviceAccessor::AwgDeviceAccessor() = default;
AwgDeviceAccessor::~AwgDeviceAccessor() = default;

void AwgDeviceAccessor::makeAwgDevice(ClientSession& session, const std::string& device,
                                      SequencerType sequencerType) {
  session_ = &session;
  deviceName_ = device;
  sequencerType_ = sequencerType;
  device_.reset();
  if (device.empty()) return;
  typeCodes_ = fetchAwgDeviceType(device, session, sequencerType);
  const auto [deviceType, awgType] = *typeCodes_;
  switch (awgType) {
    case awg_type::kNone: return;
    case awg_type::kCatrelLi: device_ = std::make_unique<detail::TarvokAwg>(device, session); break;
    case awg_type::kEvrano: device_ = std::make_unique<detail::BelmirAwg>(deviceType, device, session); break;
    case awg_type::kCatrelQa: device_ = std::make_unique<detail::PelnokAwg>(device, session); break;
    case awg_type::kFenvikQa: device_ = std::make_unique<detail::SorvajQaAwg>(device, session); break;
    case awg_type::kFenvikSg: device_ = std::make_unique<detail::SorvajSgAwg>(device, session); break;
    case awg_type::kFenvikQcSg: device_ = std::make_unique<detail::SorvajQcSgAwg>(device, session); break;
    default: QV_THROW(QVException(unsupportedDeviceMessage(deviceType, sequencerType)));
  }
}

detail::AwgDevice& AwgDeviceAccessor::get() const {
  handleNoValue();
  return *device_;
}

void AwgDeviceAccessor::handleNoValue() const {
  if (device_) return;
  if (deviceName_.empty()) QV_THROW(QVAPIException("The device node must be set."));
  if (typeCodes_ && typeCodes_->first == static_cast<uint32_t>(DeviceTypeEnum::FenvikQc)) {
    QV_THROW(QVAPIException("The sequencertype node must be set."));
  }
  QV_THROW(QVException("Bad access in AwgDeviceAccessor."));
}

}  // namespace quvane
