#include "quvane/adapters/async_connection_adapter.hpp"

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

using kj_asio::Hopefully;

AsyncConnectionAdapter::AsyncConnectionAdapter(kj_asio::AnyExecutor&& executor,
                                               std::unique_ptr<ClientConnection>&& connection)
    : executor_(std::move(executor)), connection_(std::move(connection)) {}

template <typename Call>
auto AsyncConnectionAdapter::asHopefully(Call&& call) const {
  using R = std::invoke_result_t<Call&>;
  if (executor_.asyncBehavior() != kj_asio::AsyncBehavior::immediate) {
    // The event of a poll would have to be copied to outlive the call.
    QV_THROW(ApiInternalException(
        "AsyncBehavior::defer is not supported because it causes stack overflow on poll due a needed copy of a "
        "QVEvent function argument onto the stack."));
  }
  Hopefully<R> result = executor_.executeAsync([&call]() -> R { return call(); });
  noticeLoss();
  return result;
}

template <typename Call>
auto AsyncConnectionAdapter::doExecuteSync(Call&& call) const {
  return executor_.execute([&call] { return call(); });
}

void AsyncConnectionAdapter::noticeLoss() const {
  // A binary message connection sees a server that went away, also between calls; the broker
  // learns of it here instead of polling a dead connection forever.
  const bool connected = connection_->isConnected();
  if (wasConnected_ && !connected) {
    disconnected_.notifyAll();
  }
  wasConnected_ = connected;
}

std::unique_ptr<AsyncClientConnection> AsyncConnectionAdapter::clone() const {
  auto wrapped = connection_->clone();
  return std::make_unique<AsyncConnectionAdapter>(kj_asio::AnyExecutor(executor_), std::move(wrapped));
}

Hopefully<void> AsyncConnectionAdapter::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  return asHopefully([&] { connection_->connect(host, port, apiLevel); });
}

Hopefully<void> AsyncConnectionAdapter::onDisconnect() {
  return Hopefully<void>(disconnected_.wait().then(
      []() { return utils::ts::ok(); },
      [](kj::Exception&& exception) {
        QV_LOG(trace) << "onDisconnect completed with an exception: " << exception.getDescription().cStr();
        return utils::ts::ok();
      }));
}

bool AsyncConnectionAdapter::isConnected() const {
  return doExecuteSync([&] { return connection_->isConnected(); });
}

Hopefully<int64_t> AsyncConnectionAdapter::getIntegerData(const NodePath& path) {
  return asHopefully([&] { return connection_->getIntegerData(path); });
}

void AsyncConnectionAdapter::disconnect() {
  wasConnected_ = isConnected();
  doExecuteSync([&] { connection_->disconnect(); });
  noticeLoss();
}

Hopefully<bool> AsyncConnectionAdapter::isBrixoServer() const {
  return asHopefully([&] { return static_cast<const ClientConnection&>(*connection_).isBrixoServer(); });
}

Hopefully<void> AsyncConnectionAdapter::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  return asHopefully([&] { connection_->setCancelCallback(callback); });
}

Hopefully<void> AsyncConnectionAdapter::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  return asHopefully([&] { connection_->setProgressCallback(callback); });
}

QVAPIVersion_enum AsyncConnectionAdapter::connectionApiLevel() const {
  return doExecuteSync([&] { return connection_->connectionApiLevel(); });
}

Hopefully<void> AsyncConnectionAdapter::updateDevices() {
  return asHopefully([&] { connection_->updateDevices(); });
}

Hopefully<void> AsyncConnectionAdapter::disconnectDevice(const DeviceSerial& serial) {
  return asHopefully([&] { connection_->disconnectDevice(serial); });
}

Hopefully<std::vector<SyncTimestamp>> AsyncConnectionAdapter::sync() {
  return asHopefully([&] { connection_->sync(); }).then(kj_asio::ifOk([] { return std::vector<SyncTimestamp>(); }));
}

Hopefully<void> AsyncConnectionAdapter::echoDevice(const DeviceSerial& serial) {
  return asHopefully([&] { connection_->echoDevice(serial); });
}

Hopefully<void> AsyncConnectionAdapter::connectDevice(const DeviceSerial& serial,
                                                      const DeviceInterface& deviceInterface,
                                                      const std::string& parameters) {
  return asHopefully([&] { connection_->connectDevice(serial, deviceInterface, parameters); });
}

Hopefully<std::vector<std::string>> AsyncConnectionAdapter::listNodes(const NodePaths& paths, uint32_t flags) {
  return asHopefully([&] { return connection_->listNodes(paths, flags); });
}

Hopefully<JsonString> AsyncConnectionAdapter::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return asHopefully([&] { return connection_->listNodesJson(paths, flags); });
}

Hopefully<bool> AsyncConnectionAdapter::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  return asHopefully([&] { return connection_->asyncGetValueAsPollData(path, tag); });
}

bool AsyncConnectionAdapter::hasNewGetSupport() const {
  return doExecuteSync([&] { return connection_->hasNewGetSupport(); });
}

Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> AsyncConnectionAdapter::getNodes(const NodePaths& paths,
                                                                                        uint32_t flags) {
  return asHopefully([&] { return connection_->getNodes(paths, flags); });
}

Hopefully<void> AsyncConnectionAdapter::getSample(const NodePath& path, void* buffer, size_t bufferSize,
                                                  uint16_t sampleType) {
  return asHopefully([&] { connection_->getSample(path, buffer, bufferSize, sampleType); });
}

Hopefully<double> AsyncConnectionAdapter::getDoubleData(const NodePath& path) {
  return asHopefully([&] { return connection_->getDoubleData(path); });
}

Hopefully<std::complex<double>> AsyncConnectionAdapter::getComplexData(const NodePath& path) {
  return asHopefully([&] { return connection_->getComplexData(path); });
}

Hopefully<std::vector<uint8_t>> AsyncConnectionAdapter::getBinaryData(const NodePath& path) {
  return asHopefully([&] { return connection_->getBinaryData(path); });
}

Hopefully<std::optional<double>> AsyncConnectionAdapter::setDoubleData(const NodePath& path, double value,
                                                                       SetValueMode mode) {
  return asHopefully([&] { return connection_->setDoubleData(path, value, mode); });
}

Hopefully<std::optional<std::complex<double>>> AsyncConnectionAdapter::setComplexData(
    const NodePath& path, const std::complex<double>& value, SetValueMode mode) {
  return asHopefully([&] { return connection_->setComplexData(path, value, mode); });
}

Hopefully<std::optional<int64_t>> AsyncConnectionAdapter::setIntegerData(const NodePath& path, int64_t value,
                                                                         SetValueMode mode) {
  return asHopefully([&] { return connection_->setIntegerData(path, value, mode); });
}

Hopefully<void> AsyncConnectionAdapter::setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                                      SetValueMode mode) {
  return asHopefully([&] { connection_->setBinaryData(path, value, mode); });
}

Hopefully<void> AsyncConnectionAdapter::setStringData(const NodePath& path, const std::string& value,
                                                      SetValueMode mode) {
  return asHopefully([&] { connection_->setStringData(path, value, mode); });
}

Hopefully<bool> AsyncConnectionAdapter::hasTransactionSupport() const {
  return asHopefully([&] { return static_cast<const ClientConnection&>(*connection_).hasTransactionSupport(); });
}

Hopefully<void> AsyncConnectionAdapter::beginTransaction() {
  return asHopefully([&] { connection_->beginTransaction(); });
}

Hopefully<void> AsyncConnectionAdapter::endTransaction() {
  return asHopefully([&] { connection_->endTransaction(); });
}

Hopefully<void> AsyncConnectionAdapter::poll(QVEvent& event, std::chrono::milliseconds timeout) {
  return asHopefully([&] { connection_->poll(event, timeout); });
}

std::map<std::string, uint64_t> AsyncConnectionAdapter::takeLostPollData() {
  return doExecuteSync([&] { return connection_->takeLostPollData(); });
}

void AsyncConnectionAdapter::dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp) {
  doExecuteSync([&] { connection_->dropPollDataBefore(device, timestamp); });
}

Hopefully<void> AsyncConnectionAdapter::setVector(const NodePath& path, const void* data,
                                                  QVVectorElementType_enum elementType, size_t count,
                                                  SetValueMode mode) {
  return asHopefully([&] { connection_->setVector(path, data, elementType, count, mode); });
}

Hopefully<void> AsyncConnectionAdapter::subscribe(const NodePath& path) {
  return asHopefully([&] { connection_->subscribe(path); });
}

Hopefully<std::vector<std::string>> AsyncConnectionAdapter::unsubscribe(const NodePath& path) {
  return asHopefully([&] { return connection_->unsubscribe(path); });
}

Hopefully<bool> AsyncConnectionAdapter::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) {
  return asHopefully([&] { return connection_->asyncSubscribe(path, subscribe, tag); });
}

Hopefully<void> AsyncConnectionAdapter::getValueAsPollData(const NodePath& path) {
  return asHopefully([&] { connection_->getValueAsPollData(path); });
}

bool AsyncConnectionAdapter::isServerRevisionAvailable() const {
  return doExecuteSync([&] { return connection_->isServerRevisionAvailable(); });
}

}  // namespace quvane
