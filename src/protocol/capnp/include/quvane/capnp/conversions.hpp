#pragma once

// Conversions between the records of the Cap'n Proto schemas and the system's own types: UUIDs,
// device interfaces, wire protocols, kernel descriptors and complex numbers.

#include <complex>
#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>
#include <capnp/blob.h>

#include "quvane/capnp/orchestrator_schema.hpp"
#include "quvane/capnp/session_schema.hpp"
#include "quvane/connection/wire_protocol.hpp"
#include "quvane/foundation/device_interface.hpp"
#include "quvane/foundation/typed_value.hpp"

namespace quvane {

using Uuid = boost::uuids::uuid;

struct KernelUidTag {};
using KernelUid = utils::TypedValue<Uuid, KernelUidTag>;

/// Where a kernel listens and how it is spoken to, as the orchestrator reports it.
struct KernelDescriptor {
  std::string host;
  uint16_t port = 0;
  KernelUid uid;
  WireProtocol wireProtocol = WireProtocol::binmsg;
  uint16_t auxiliary = 0;
};

/// Writes the UUID's 16 bytes, in the order of its text form, into a Data field of 16 bytes.
void toCapnp(const Uuid& uuid, capnp::Data::Builder data);
/// The UUID of a 16-byte Data field; QVException 0x801F for any other size.
Uuid fromCapnp(capnp::Data::Reader data);

/// The orchestrator's interface kind for the system's interface flags.
quvane_capnp::InterfaceKind toCapnp(DeviceInterface deviceInterface);
/// QVException "Unknown client wire protocol" for a value other than 0 and 1.
WireProtocol fromCapnp(quvane_capnp::WireProtocol wireProtocol);
/// The system's kernel record; fields outside the received sections read as 0 or empty.
KernelDescriptor fromCapnp(quvane_capnp::KernelDescriptor::Reader descriptor);

/// (real, imag); a part beyond the struct's data section reads as 0. Never fails.
std::complex<double> complexFromCapnp(quvane_capnp::Complex::Reader value);

}  // namespace quvane
