#include "quvane/capnp/conversions.hpp"

#include <algorithm>

#include <boost/format.hpp>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

void toCapnp(const Uuid& uuid, capnp::Data::Builder data) {
  if (data.size() != uuid.size()) {
    QV_THROW(QVException((boost::format("A UUID takes a Data field of %1% bytes, not %2%") % uuid.size() % data.size()).str()));
  }
  std::copy(uuid.begin(), uuid.end(), data.begin());
}

Uuid fromCapnp(capnp::Data::Reader data) {
  Uuid uuid{};
  if (data.size() != uuid.size()) {
    QV_THROW(QVException((boost::format("Cannot deserialize UUID from capnp. The capnp data is %1% bytes instead of %2%") %
                          data.size() % uuid.size())
                             .str(),
                         QV_ERROR_INVALID_ARGUMENT));
  }
  std::copy(data.begin(), data.end(), uuid.begin());
  return uuid;
}

quvane_capnp::InterfaceKind toCapnp(DeviceInterface deviceInterface) {
  using Kind = quvane_capnp::InterfaceKind;
  switch (deviceInterface.flags()) {
    case DeviceInterface::none: return Kind::NONE;
    case DeviceInterface::usb: return Kind::USB;
    case DeviceInterface::gbe: return Kind::GBE;
    case DeviceInterface::pcie: return Kind::PCIE;
    default: return Kind::OTHER;  // combinations and unknown flags
  }
}

WireProtocol fromCapnp(quvane_capnp::WireProtocol wireProtocol) {
  switch (static_cast<uint16_t>(wireProtocol)) {
    case 0: return WireProtocol::binmsg;
    case 1: return WireProtocol::capnp;
    default: QV_THROW(QVException("Unknown client wire protocol"));
  }
}

KernelDescriptor fromCapnp(quvane_capnp::KernelDescriptor::Reader descriptor) {
  KernelDescriptor kernel;
  kernel.host = descriptor.getHost().cStr();
  kernel.port = descriptor.getPort();
  kernel.uid = KernelUid(fromCapnp(descriptor.getUid()));
  kernel.wireProtocol = fromCapnp(descriptor.getWireProtocol());
  kernel.auxiliary = descriptor.getAuxiliary();
  return kernel;
}

std::complex<double> complexFromCapnp(quvane_capnp::Complex::Reader value) {
  return {value.getReal(), value.getImag()};
}

}  // namespace quvane
