#include "quvane/module_awg/awg_device.hpp"

#include <limits>

#include "quvane/foundation/device_type.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/session/client_session.hpp"

namespace quvane {

std::pair<uint32_t, AwgDeviceType> fetchAwgDeviceType(const std::string& device, ClientSession& session,
                                                      SequencerType sequencerType) {
  const auto type = static_cast<uint32_t>(fetchDeviceType(session, device).type());
  return {type, toAwgDeviceType(type, sequencerType)};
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

// Only the EVRANO description depends on the device (its image limit grows with the option ME),
// so the others never read the lazy type.
#define QUVANE_AWG_GENERATION_BODY(Name, propsOf)                                                       \
  Name::Name(std::string device, ClientSession& session)                                               \
      : BasicAwgDevice(                                                                                \
            [&] {                                                                                      \
              LazyDeviceType lazy(session, device);                                                    \
              return makeProps(lazy);                                                                  \
            }(),                                                                                       \
            std::move(device), session) {}                                                             \
  AwgDeviceProps Name::makeProps(LazyDeviceType&) { return kadrel::propsOf(); }                        \
  std::shared_ptr<AwgDevice> Name::clone() const { return std::make_shared<Name>(device(), session()); }

QUVANE_AWG_GENERATION_BODY(TarvokAwg, tarvokAwgProps)
QUVANE_AWG_GENERATION_BODY(PelnokAwg, pelnokAwgProps)
QUVANE_AWG_GENERATION_BODY(SorvajQaAwg, sorvajQaAwgProps)
QUVANE_AWG_GENERATION_BODY(SorvajSgAwg, sorvajSgAwgProps)
QUVANE_AWG_GENERATION_BODY(SorvajQcSgAwg, sorvajQcSgAwgProps)
#undef QUVANE_AWG_GENERATION_BODY

AwgDeviceProps BelmirAwg::makeProps(LazyDeviceType& type) {
  return kadrel::belmirAwgProps(type.get().hasOption(DeviceOption::ME));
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
  QV_THROW(QVException(deviceName_ + " has no AWG core."));
}

}  // namespace quvane
