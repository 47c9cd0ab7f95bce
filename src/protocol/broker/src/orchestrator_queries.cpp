#include "quvane/broker/orchestrator_queries.hpp"

#include <string>

#include <boost/uuid/uuid_io.hpp>

#include "quvane/capnp/link_failure.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

using utils::ts::ExceptionOr;
using Answer = ExceptionOr<KernelDescriptor>;

namespace {

/// The answer, or the RPC's own failure: the orchestrator is gone or refused the call.
template <typename Results>
kj_asio::Hopefully<KernelDescriptor> answerOf(kj::Promise<capnp::Response<Results>>&& call, const std::string& address) {
  return kj_asio::Hopefully<KernelDescriptor>(call.then(
      [](capnp::Response<Results>&& response) { return parseKernelResponse(response.hasResult(), response.getResult()); },
      [peer = "orchestrator at " + address](kj::Exception&& exception) {
        return Answer(ApiConnectionException(linkFailureText(exception, peer)));
      }));
}

}  // namespace

kj_asio::Hopefully<KernelDescriptor> askKernelOfDevice(OrchestratorLink& orchestrator, const DeviceSerial& serial,
                                                       DeviceInterface deviceInterface) {
  auto request = orchestrator.client.getKernelInfoRequest();
  request.initDevice().setSerial(serial.toString());
  auto interfaceRecord = request.initInterface();
  interfaceRecord.setFlag(false);
  interfaceRecord.setInterface(toCapnp(deviceInterface));
  return answerOf(request.send(), orchestrator.address);
}

kj_asio::Hopefully<KernelDescriptor> askOwnKernel(OrchestratorLink& orchestrator) {
  return answerOf(orchestrator.client.getSelfKernelInfoRequest().send(), orchestrator.address);
}

Answer parseKernelResponse(bool hasResult, quvane_capnp::KernelInfoResult::Reader result) {
  if (!hasResult) {
    QV_LOG(debug) << "Orchestrator returned an empty response, which is not allowed";
    return Answer(ApiInternalException("Received non-conformant response from orchestrator."));
  }
  if (result.isError()) {
    return Answer(ApiServerException(QV_ERROR_COMMAND, result.getError().getMessage().cStr()));
  }
  // A descriptor that cannot be read is this call's failure: thrown out of the continuation it
  // would break the promise instead, and a blocking caller would only see its time-out.
  try {
    KernelDescriptor kernel = fromCapnp(result.getKernel());
    const std::string address = kernel.host + ":" + std::to_string(kernel.port);
    if (kernel.host.empty() || kernel.port == 0) {
      QV_THROW(QVException("The orchestrator named a data server without a usable address: '" + address + "'",
                           QV_ERROR_INVALID_ARGUMENT));
    }
    QV_LOG(info) << "Orchestrator named the data server at " << address << " (kernel "
                 << boost::uuids::to_string(*kernel.uid) << ")";
    return kernel;
  } catch (...) {
    return Answer(utils::ts::captureException());
  }
}

}  // namespace quvane
