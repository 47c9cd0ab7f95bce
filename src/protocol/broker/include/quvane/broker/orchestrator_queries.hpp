#pragma once

// The broker's two questions to the orchestrator: which data server (kernel) serves a device, and
// which kernel is the orchestrator's own. Each answer is read into a KernelDescriptor or into the
// failure that replaces it; nothing is cached, each query is one call.

#include <string>

#include "quvane/capnp/conversions.hpp"
#include "quvane/capnp/orchestrator_schema.hpp"
#include "quvane/foundation/device_interface.hpp"
#include "quvane/foundation/device_serial.hpp"
#include "quvane/kj_asio/hopefully.hpp"

namespace quvane {

/// The orchestrator a query goes to: its capability and its address (host:port), which a failed
/// query names.
struct OrchestratorLink {
  quvane_capnp::Orchestrator::Client client;
  std::string address;
};

/// GetKernelInfo for the device, its serial sent in upper case, the interface as its code.
kj_asio::Hopefully<KernelDescriptor> askKernelOfDevice(OrchestratorLink& orchestrator, const DeviceSerial& serial,
                                                       DeviceInterface deviceInterface);

/// GetSelfKernelInfo.
kj_asio::Hopefully<KernelDescriptor> askOwnKernel(OrchestratorLink& orchestrator);

/// The descriptor of an answer (both answers share one layout), or the failure it stands for: a
/// missing result, an error answer, and also a descriptor that cannot be converted or names no
/// usable address. Logs every address it accepts at info.
utils::ts::ExceptionOr<KernelDescriptor> parseKernelResponse(bool hasResult,
                                                              quvane_capnp::KernelInfoResult::Reader result);

}  // namespace quvane
