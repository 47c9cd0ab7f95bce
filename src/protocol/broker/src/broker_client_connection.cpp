#include "quvane/broker/broker_client_connection.hpp"

#include <string_view>

#include "quvane/adapters/fair_queue.hpp"
#include "quvane/broker/broker.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/capnp/orchestrator_schema.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/kj_asio/rpc_client.hpp"

namespace quvane {

using utils::ts::ExceptionOr;
using kj_asio::Hopefully;
using kj_asio::ifOk;

namespace {

// The orchestrator probe's method: past any an orchestrator could come to have.
constexpr uint16_t kProbeMethod = 0xffff;

// The link dropped under a session that was up: the caller must tell a lost server from one never
// connected, as with the binary protocol.
std::string closedLink(const std::string& address) {
  return "The data server at " + address + " closed the connection.";
}

std::string endedLink(const std::string& address, const std::string& why) {
  return "The link to the data server at " + address + " " + why + (why.ends_with('.') ? "" : ".");
}

// Exceptions that the peer sent back; any other failure of a call is the link's own.
bool isRemoteFailure(const kj::Exception& failure) {
  return std::string_view(failure.getDescription().cStr()).starts_with("remote exception: ");
}

}  // namespace

BrokerClientConnection::BrokerClientConnection(kj::Network& network, kj::Timer& timer, uint64_t pathBytes)
    : network_(network), timer_(timer), pathBytes_(pathBytes) {}

BrokerClientConnection::~BrokerClientConnection() {
  *orchestratorProbe_ = kj::READY_NOW;
  *orchestrator_ = nullptr;
  *orchestratorWatch_ = kj::READY_NOW;
  broker_.reset();
  rpcClient_->reset();
}

std::unique_ptr<AsyncClientConnection> BrokerClientConnection::clone() const {
  return std::make_unique<BrokerClientConnection>(network_, timer_, pathBytes_);
}

bool BrokerClientConnection::isConnected() const { return live_->load(); }

bool BrokerClientConnection::linkLost() const { return broker_ != nullptr && !isConnected(); }

void BrokerClientConnection::ensureConnection() const {
  if (isConnected()) {
    return;
  }
  if (linkLost()) {
    QV_THROW(ApiConnectionException(broker_->lostLink().value_or(closedLink(address_))));
  }
  // The code of a binary-message connection that is not connected.
  QV_THROW(ApiConnectionException("Broker not connected to a data server/orchestrator."));
}

Hopefully<void> BrokerClientConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  apiLevel_ = apiLevel;
  // A second connect starts from nothing: the old Broker's manager would talk to a dropped link.
  disconnect();
  capnp::ReaderOptions options;
  options.traversalLimitInWords = traversalLimitWords;
  options.nestingLimit = nestingLimit;
  const std::string address = host + ":" + std::to_string(port);
  using Step = kj::Promise<ExceptionOr<void>>;
  return Hopefully<void>(
      kj_asio::RpcClient::launch(network_, host, port, options, helloSize)
          .then(
              [this, address](std::unique_ptr<kj_asio::RpcClient>&& client) -> Step {
                *rpcClient_ = std::move(client);
                auto queue = std::make_unique<FairQueue>(timer_, pathBytes_);
                FairQueue& made = *queue;
                return BrokerConnectionManager::create(**rpcClient_, address, network_, timer_, made, apiLevel_)
                    .then(ifOk([this, address, queue = std::move(queue)](
                                   std::unique_ptr<BrokerConnectionManager>&& manager) mutable {
                      broker_ = std::make_unique<Broker>(std::move(queue), std::move(manager), timer_);
                      broker_->onLinkLost([live = live_]() { live->store(false); });
                      address_ = address;
                      orchestratorEnd_.reset();
                      live_->store(true);
                      *orchestratorWatch_ = (*rpcClient_)
                                                ->onDisconnect()
                                                .then([this, address](ExceptionOr<void>&&) {
                                                  QV_LOG(info) << "Lost the link to the orchestrator at " << address;
                                                  broker_->loseLink(orchestratorEnd_
                                                                        ? endedLink(address, *orchestratorEnd_)
                                                                        : closedLink(address));
                                                })
                                                .eagerlyEvaluate(nullptr);
                      *orchestrator_ = (*rpcClient_)->bootstrap();
                      *orchestratorProbe_ = probeOrchestrator().eagerlyEvaluate(nullptr);
                      QV_LOG(debug) << "Broker successfully connected to Orchestrator at " << address;
                    }));
              },
              [address](kj::Exception&& exception) -> Step {
                QV_LOG(error) << "Failed to connect to Orchestrator, " << exception.getDescription().cStr();
                return ExceptionOr<void>(kj_asio::connectFailure(address, exception));
              }));
}

Hopefully<void> BrokerClientConnection::onDisconnect() {
  if (*rpcClient_ == nullptr) {
    return ExceptionOr<void>(ApiConnectionException("Not connected to an orchestrator."));
  }
  return (*rpcClient_)->onDisconnect();
}

kj::Promise<void> BrokerClientConnection::probeOrchestrator() {
  return timer_.afterDelay(Broker::probeInterval.count() * kj::MILLISECONDS).then([this]() {
    // A method no orchestrator has is refused by its dispatcher: a round trip that asks it nothing.
    // Whatever refusal it sends is an answer; a failure of the link itself is not.
    auto answered = orchestrator_->typelessRequest(capnp::typeId<quvane_capnp::Orchestrator>(), kProbeMethod, nullptr)
                        .send()
                        .then([](auto&&) {},
                              [](kj::Exception&& failure) {
                                if (!isRemoteFailure(failure)) kj::throwFatalException(kj::mv(failure));
                              });
    return timer_.timeoutAfter(Broker::probeTimeLimit.count() * kj::MILLISECONDS, kj::mv(answered))
        .then([this]() { return probeOrchestrator(); },
              [this](kj::Exception&& failure) {
                // A link whose RPC system stopped reading (a message it could not take) stays open:
                // it is ended here, as a silent one is.
                orchestratorEnd_ = failure.getType() == kj::Exception::Type::OVERLOADED
                                       ? "gave no answer for " + std::to_string(Broker::probeTimeLimit.count()) + " ms"
                                       : "failed: " + std::string(failure.getDescription().cStr());
                QV_LOG(info) << "The orchestrator's link is ended: it " << *orchestratorEnd_;
                (*rpcClient_)->abandon();
              });
  });
}

void BrokerClientConnection::disconnect() {
  live_->store(false);
  *orchestratorProbe_ = kj::READY_NOW;
  *orchestrator_ = nullptr;
  *orchestratorWatch_ = kj::READY_NOW;
  broker_.reset();
  rpcClient_->reset();
}

template <typename T, typename Call>
Hopefully<T> BrokerClientConnection::byPath(const NodePath& path, Call call) {
  ensureConnection();
  return broker_->askOwner<T>(path, [call = std::move(call)](const ConnectionRef& connection) mutable {
    return call(connection.get());
  });
}

std::exception_ptr BrokerClientConnection::lostWhileWaiting() {
  return broker_ == nullptr ? nullptr : broker_->lostWhileWaiting();
}

Hopefully<int64_t> BrokerClientConnection::getIntegerData(const NodePath& path) {
  return byPath<int64_t>(path, [path](AsyncClientConnection& c) { return c.getIntegerData(path); });
}

Hopefully<bool> BrokerClientConnection::isBrixoServer() const {
  ensureConnection();
  return broker_->isBrixoServer();
}

Hopefully<void> BrokerClientConnection::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  ensureConnection();
  return broker_->setCancelCallback(callback);
}

Hopefully<void> BrokerClientConnection::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  ensureConnection();
  return broker_->setProgressCallback(callback);
}

Hopefully<void> BrokerClientConnection::updateDevices() {
  ensureConnection();
  return broker_->updateDevices();
}

Hopefully<void> BrokerClientConnection::disconnectDevice(const DeviceSerial& serial) {
  ensureConnection();
  return broker_->disconnectDevice(serial);
}

Hopefully<std::vector<SyncTimestamp>> BrokerClientConnection::sync() {
  ensureConnection();
  return broker_->sync();
}

Hopefully<void> BrokerClientConnection::echoDevice(const DeviceSerial& serial) {
  ensureConnection();
  return broker_->echoDevice(serial);
}

Hopefully<void> BrokerClientConnection::connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                                                      const std::string& parameters) {
  ensureConnection();
  return broker_->connectDevice(serial, deviceInterface, parameters);
}

Hopefully<std::vector<std::string>> BrokerClientConnection::listNodes(const NodePaths& paths, uint32_t flags) {
  ensureConnection();
  return broker_->listNodes(paths, flags);
}

Hopefully<JsonString> BrokerClientConnection::listNodesJson(const NodePaths& paths, uint32_t flags) {
  ensureConnection();
  return broker_->listNodesJson(paths, flags);
}

Hopefully<bool> BrokerClientConnection::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  return byPath<bool>(path, [path, tag](AsyncClientConnection& c) { return c.asyncGetValueAsPollData(path, tag); });
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> BrokerClientConnection::getNodes(const NodePaths& paths,
                                                                                       uint32_t flags) {
  ensureConnection();
  return broker_->getNodes(paths, flags);
}

Hopefully<void> BrokerClientConnection::getSample(const NodePath& path, void* buffer, size_t bufferSize,
                                                  uint16_t sampleType) {
  return byPath<void>(path, [path, buffer, bufferSize, sampleType](AsyncClientConnection& c) {
    return c.getSample(path, buffer, bufferSize, sampleType);
  });
}

Hopefully<double> BrokerClientConnection::getDoubleData(const NodePath& path) {
  return byPath<double>(path, [path](AsyncClientConnection& c) { return c.getDoubleData(path); });
}

Hopefully<std::complex<double>> BrokerClientConnection::getComplexData(const NodePath& path) {
  return byPath<std::complex<double>>(path, [path](AsyncClientConnection& c) { return c.getComplexData(path); });
}

Hopefully<std::vector<uint8_t>> BrokerClientConnection::getBinaryData(const NodePath& path) {
  return byPath<std::vector<uint8_t>>(path, [path](AsyncClientConnection& c) { return c.getBinaryData(path); });
}

Hopefully<std::optional<double>> BrokerClientConnection::setDoubleData(const NodePath& path, double value,
                                                                       SetValueMode mode) {
  return byPath<std::optional<double>>(
      path, [path, value, mode](AsyncClientConnection& c) { return c.setDoubleData(path, value, mode); });
}

Hopefully<std::optional<std::complex<double>>> BrokerClientConnection::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return byPath<std::optional<std::complex<double>>>(
      path, [path, value, mode](AsyncClientConnection& c) { return c.setComplexData(path, value, mode); });
}

Hopefully<std::optional<int64_t>> BrokerClientConnection::setIntegerData(const NodePath& path, int64_t value,
                                                                         SetValueMode mode) {
  return byPath<std::optional<int64_t>>(
      path, [path, value, mode](AsyncClientConnection& c) { return c.setIntegerData(path, value, mode); });
}

Hopefully<void> BrokerClientConnection::setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                                      SetValueMode mode) {
  return byPath<void>(path,
                      [path, value, mode](AsyncClientConnection& c) { return c.setBinaryData(path, value, mode); });
}

Hopefully<void> BrokerClientConnection::setStringData(const NodePath& path, const std::string& value,
                                                      SetValueMode mode) {
  return byPath<void>(path,
                      [path, value, mode](AsyncClientConnection& c) { return c.setStringData(path, value, mode); });
}

Hopefully<bool> BrokerClientConnection::hasTransactionSupport() const {
  ensureConnection();
  return broker_->hasTransactionSupport();
}

Hopefully<void> BrokerClientConnection::beginTransaction() {
  ensureConnection();
  return broker_->beginTransaction();
}

Hopefully<void> BrokerClientConnection::endTransaction() {
  ensureConnection();
  return broker_->endTransaction();
}

// After a lost link the Broker hands out what arrived before it, then the loss.
Hopefully<void> BrokerClientConnection::poll(QVEvent& event, std::chrono::milliseconds timeout) {
  if (broker_ == nullptr) ensureConnection();
  return broker_->poll(event, timeout);
}

Hopefully<std::span<const uint8_t>> BrokerClientConnection::pollKeepingSamples(QVEvent& event,
                                                                              std::chrono::milliseconds timeout) {
  if (broker_ == nullptr) ensureConnection();
  return broker_->pollKeepingSamples(event, timeout);
}

std::map<std::string, uint64_t> BrokerClientConnection::takeLostPollData() {
  return broker_ == nullptr ? std::map<std::string, uint64_t>{} : broker_->takeLostPollData();
}

void BrokerClientConnection::dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp) {
  if (broker_ != nullptr) broker_->filterOldPollData(SyncTimestamp{device, timestamp});
}

Hopefully<void> BrokerClientConnection::setVector(const NodePath& path, const void* data,
                                                  QVVectorElementType_enum elementType, size_t count,
                                                  SetValueMode mode) {
  return byPath<void>(path, [path, data, elementType, count, mode](AsyncClientConnection& c) {
    return c.setVector(path, data, elementType, count, mode);
  });
}

Hopefully<void> BrokerClientConnection::subscribe(const NodePath& path) {
  ensureConnection();
  return broker_->subscribe(path);
}

Hopefully<std::vector<std::string>> BrokerClientConnection::unsubscribe(const NodePath& path) {
  ensureConnection();
  return broker_->unsubscribe(path);
}

Hopefully<bool> BrokerClientConnection::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) {
  return byPath<bool>(path,
                      [path, subscribe, tag](AsyncClientConnection& c) { return c.asyncSubscribe(path, subscribe, tag); });
}

Hopefully<void> BrokerClientConnection::getValueAsPollData(const NodePath& path) {
  return byPath<void>(path, [path](AsyncClientConnection& c) { return c.getValueAsPollData(path); });
}

}  // namespace quvane
