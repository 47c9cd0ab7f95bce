#include "test_orchestrator.hpp"

#include <capnp/rpc-twoparty.h>
#include <kj/debug.h>

#include "quvane/capnp/hellos.hpp"
#include "quvane/capnp/orchestrator_schema.hpp"

namespace quvane::test {

struct TestOrchestrator::Impl {
  class Service;

  Impl(kj::Network& network, kj::WaitScope& waitScope)
      : listener(network.parseAddress("127.0.0.1", 0).wait(waitScope)->listen()), tasks(errors) {
    startServer();
    tasks.add(acceptLoop());
  }

  void startServer();
  kj::Promise<void> acceptLoop() {
    return listener->accept().then([this](kj::Own<kj::AsyncIoStream>&& stream) {
      auto& connection = *stream;
      tasks.add(connection.write(orchestratorHello().data(), orchestratorHello().size())
                    .then([this, stream = kj::mv(stream)]() mutable { server->accept(kj::mv(stream)); }));
      return acceptLoop();
    });
  }

  void fill(quvane_capnp::KernelInfoResult::Builder result, const OrchestratorAnswer& answer) {
    switch (answer.kind) {
      case OrchestratorAnswer::Kind::noKernel:
      case OrchestratorAnswer::Kind::noResult: return;
      case OrchestratorAnswer::Kind::error: result.initError().setMessage(answer.message); return;
      case OrchestratorAnswer::Kind::kernel: break;
    }
    auto kernel = result.initKernel();
    kernel.setHost(answer.host);
    kernel.setPort(answer.port);
    auto uid = kernel.initUid(answer.uid.size());
    std::copy(answer.uid.begin(), answer.uid.end(), uid.begin());
    kernel.setWireProtocol(static_cast<quvane_capnp::WireProtocol>(answer.wireProtocol));
  }

  struct Errors final : kj::TaskSet::ErrorHandler {
    void taskFailed(kj::Exception&& exception) override { KJ_LOG(WARNING, exception); }
  } errors;
  kj::Own<kj::ConnectionReceiver> listener;
  kj::Own<capnp::TwoPartyServer> server;
  OrchestratorAnswer self;
  std::map<std::string, OrchestratorAnswer> devices;
  std::vector<OrchestratorQuery> queries;
  std::size_t refused = 0;
  kj::TaskSet tasks;
};

class TestOrchestrator::Impl::Service final : public quvane_capnp::Orchestrator::Server {
 public:
  explicit Service(Impl& impl) : impl_(impl) {}

  kj::Promise<void> getKernelInfo(GetKernelInfoContext context) override {
    auto params = context.getParams();
    OrchestratorQuery query{"getKernelInfo", params.getDevice().getSerial().cStr(),
                            static_cast<uint16_t>(params.getInterface().getInterface()),
                            params.getInterface().getFlag()};
    impl_.queries.push_back(query);
    const auto found = impl_.devices.find(query.serial);
    const OrchestratorAnswer answer = found != impl_.devices.end()
                                          ? found->second
                                          : OrchestratorAnswer::error("Device " + query.serial + " is unknown.");
    if (answer.kind != OrchestratorAnswer::Kind::noResult) {
      impl_.fill(context.getResults().initResult(), answer);
    }
    return kj::READY_NOW;
  }

  DispatchCallResult dispatchCall(uint64_t interfaceId, uint16_t methodId,
                                  capnp::CallContext<capnp::AnyPointer, capnp::AnyPointer> context) override {
    if (interfaceId == capnp::typeId<quvane_capnp::Orchestrator>() && methodId > 1) ++impl_.refused;
    return quvane_capnp::Orchestrator::Server::dispatchCall(interfaceId, methodId, kj::mv(context));
  }

  kj::Promise<void> getSelfKernelInfo(GetSelfKernelInfoContext context) override {
    impl_.queries.push_back(OrchestratorQuery{"getSelfKernelInfo", "", 0, false});
    if (impl_.self.kind != OrchestratorAnswer::Kind::noResult) {
      impl_.fill(context.getResults().initResult(), impl_.self);
    }
    return kj::READY_NOW;
  }

 private:
  Impl& impl_;
};

void TestOrchestrator::Impl::startServer() {
  server = kj::heap<capnp::TwoPartyServer>(kj::heap<Service>(*this));
}

TestOrchestrator::TestOrchestrator(kj::Network& network, kj::WaitScope& waitScope)
    : impl_(std::make_unique<Impl>(network, waitScope)) {}

TestOrchestrator::~TestOrchestrator() = default;

uint16_t TestOrchestrator::port() const { return static_cast<uint16_t>(impl_->listener->getPort()); }
void TestOrchestrator::answerSelf(OrchestratorAnswer answer) { impl_->self = std::move(answer); }
void TestOrchestrator::answerDevice(const std::string& serial, OrchestratorAnswer answer) {
  impl_->devices[serial] = std::move(answer);
}
const std::vector<OrchestratorQuery>& TestOrchestrator::queries() const { return impl_->queries; }
std::size_t TestOrchestrator::queriesOf(const std::string& method) const {
  std::size_t count = 0;
  for (const auto& query : impl_->queries) count += query.method == method ? 1 : 0;
  return count;
}
std::size_t TestOrchestrator::refusedCalls() const { return impl_->refused; }
void TestOrchestrator::dropConnections() { impl_->startServer(); }

}  // namespace quvane::test
