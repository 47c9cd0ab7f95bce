#include "quvane/adapters/blocking_connection_adapter.hpp"

#include <algorithm>
#include <chrono>

#include "quvane/foundation/interruption.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {

BlockingConnectionAdapter::BlockingConnectionAdapter(kj_asio::AnyExecutor executor,
                                                     std::unique_ptr<AsyncClientConnection> connection,
                                                     std::chrono::milliseconds timeLimit)
    : executor_(std::move(executor)), connection_(std::move(connection)), timeLimit_(timeLimit) {}

BlockingConnectionAdapter::~BlockingConnectionAdapter() {
  try {
    executor_.execute([this] { connection_.reset(); });
  } catch (const std::exception& e) {
    // The loop is gone: the connection's KJ objects cannot be destroyed on any other thread, so
    // they are left behind rather than torn down where they would crash.
    QV_LOG(error) << "The asynchronous connection could not be closed on its event loop and is left open: "
                  << e.what();
    static_cast<void>(connection_.release());
  } catch (...) {
    QV_LOG(error) << "The asynchronous connection could not be closed on its event loop and is left open.";
    static_cast<void>(connection_.release());
  }
}

void BlockingConnectionAdapter::logBrokenCall(const std::string& name, const kj::Exception& failure) {
  // The caller sees only the time-out; what ended the call is told here.
  QV_LOG(warning) << "Execution of " << name << " ended without a result: " << failure.getDescription().cStr();
}

std::unique_ptr<ClientConnection> BlockingConnectionAdapter::clone() const {
  return std::make_unique<BlockingConnectionAdapter>(executor_, connection_->clone(), defaultTimeLimit);
}

void BlockingConnectionAdapter::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  wait("connect", timeLimit_, [&] { return connection_->connect(host, port, apiLevel); });
}

int64_t BlockingConnectionAdapter::getIntegerData(const NodePath& path) {
  return wait("getIntegerData", timeLimit_, [&] { return connection_->getIntegerData(path); });
}

void BlockingConnectionAdapter::disconnect() {
  onLoop([this] { connection_->disconnect(); });
}

bool BlockingConnectionAdapter::isBrixoServer() const {
  return wait("isBrixoServer", timeLimit_, [&] { return connection_->isBrixoServer(); });
}

void BlockingConnectionAdapter::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  wait("setCancelCallback", timeLimit_, [&] { return connection_->setCancelCallback(callback); });
}

void BlockingConnectionAdapter::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  wait("setProgressCallback", timeLimit_, [&] { return connection_->setProgressCallback(callback); });
}

void BlockingConnectionAdapter::updateDevices() {
  wait("updateDevices", timeLimit_, [&] { return connection_->updateDevices(); });
}

void BlockingConnectionAdapter::disconnectDevice(const DeviceSerial& serial) {
  wait("disconnectDevice", timeLimit_, [&] { return connection_->disconnectDevice(serial); });
}

void BlockingConnectionAdapter::sync() {
  wait("sync", timeLimit_, [&] { return connection_->sync().ignoreResult(); });
}

void BlockingConnectionAdapter::echoDevice(const DeviceSerial& serial) {
  wait("echoDevice", timeLimit_, [&] { return connection_->echoDevice(serial); });
}

void BlockingConnectionAdapter::connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                                              const std::string& parameters) {
  wait("connectDevice", timeLimit_, [&] { return connection_->connectDevice(serial, deviceInterface, parameters); });
}

std::vector<std::string> BlockingConnectionAdapter::listNodes(const NodePaths& paths, uint32_t flags) {
  return wait("listNodes", timeLimit_, [&] { return connection_->listNodes(paths, flags); });
}

JsonString BlockingConnectionAdapter::listNodesJson(const NodePaths& paths, uint32_t flags) {
  return wait("listNodesJson", timeLimit_, [&] { return connection_->listNodesJson(paths, flags); });
}

std::vector<std::unique_ptr<LazyNodeEvent>> BlockingConnectionAdapter::getNodes(const NodePaths& paths,
                                                                                uint32_t flags) {
  return wait("getNodes", timeLimit_, [&] { return connection_->getNodes(paths, flags); });
}

void BlockingConnectionAdapter::getSample(const NodePath& path, void* buffer, size_t bufferSize,
                                          uint16_t sampleType) {
  wait("getSample", timeLimit_, [&] { return connection_->getSample(path, buffer, bufferSize, sampleType); });
}

double BlockingConnectionAdapter::getDoubleData(const NodePath& path) {
  return wait("getDoubleData", timeLimit_, [&] { return connection_->getDoubleData(path); });
}

std::complex<double> BlockingConnectionAdapter::getComplexData(const NodePath& path) {
  return wait("getComplexData", timeLimit_, [&] { return connection_->getComplexData(path); });
}

std::vector<uint8_t> BlockingConnectionAdapter::getBinaryData(const NodePath& path) {
  return wait("getBinaryData", timeLimit_, [&] { return connection_->getBinaryData(path); });
}

std::optional<double> BlockingConnectionAdapter::setDoubleData(const NodePath& path, double value,
                                                               SetValueMode mode) {
  return wait("setDoubleData", timeLimit_, [&] { return connection_->setDoubleData(path, value, mode); });
}

std::optional<std::complex<double>> BlockingConnectionAdapter::setComplexData(const NodePath& path,
                                                                              const std::complex<double>& value,
                                                                              SetValueMode mode) {
  return wait("setComplexData", timeLimit_, [&] { return connection_->setComplexData(path, value, mode); });
}

std::optional<int64_t> BlockingConnectionAdapter::setIntegerData(const NodePath& path, int64_t value,
                                                                 SetValueMode mode) {
  return wait("setIntegerData", timeLimit_, [&] { return connection_->setIntegerData(path, value, mode); });
}

void BlockingConnectionAdapter::setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                              SetValueMode mode) {
  wait("setBinaryData", timeLimit_, [&] { return connection_->setBinaryData(path, value, mode); });
}

void BlockingConnectionAdapter::setStringData(const NodePath& path, const std::string& value, SetValueMode mode) {
  wait("setStringData", timeLimit_, [&] { return connection_->setStringData(path, value, mode); });
}

bool BlockingConnectionAdapter::hasTransactionSupport() const {
  return wait("hasTransactionSupport", timeLimit_, [&] { return connection_->hasTransactionSupport(); });
}

void BlockingConnectionAdapter::beginTransaction() {
  wait("beginTransaction", timeLimit_, [&] { return connection_->beginTransaction(); });
}

void BlockingConnectionAdapter::endTransaction() {
  wait("endTransaction", timeLimit_, [&] { return connection_->endTransaction(); });
}

namespace {

// The event loop's thread cannot ask the caller's host whether to stop: a probed caller polls in
// slices and asks between them. A slice that receives nothing leaves the event empty.
template <typename Poll>
auto pollInSlices(QVEvent& event, std::chrono::milliseconds timeout, Poll&& poll) {
  if (!utils::interruption::probed()) {
    return poll(timeout);
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    auto result = poll(std::clamp(left, std::chrono::milliseconds(0), utils::interruption::kSlice));
    if (event.valueType != QV_VALUE_TYPE_NONE || event.count != 0 || Clock::now() >= deadline) {
      return result;
    }
    utils::interruption::throwIfRequested();
  }
}

}  // namespace

template <typename Poll>
auto BlockingConnectionAdapter::pollOnLoop(Poll&& poll) {
  std::map<std::string, uint64_t> lost;
  auto result = executor_.execute([&] {
    return poll().release().then([&](auto&& settled) {
      lost = connection_->takeLostPollData();
      return std::move(settled);
    });
  });
  std::lock_guard lock(lostMutex_);
  for (const auto& [path, count] : lost) lostTaken_[path] += count;
  lostTakenIsLatest_ = true;
  return std::move(result).unwrap();
}

void BlockingConnectionAdapter::poll(QVEvent& event, std::chrono::milliseconds timeout) {
  pollInSlices(event, timeout, [&](std::chrono::milliseconds slice) {
    pollOnLoop([&] { return connection_->poll(event, slice); });
    return 0;
  });
}

std::span<const uint8_t> BlockingConnectionAdapter::pollKeepingSamples(QVEvent& event,
                                                                      std::chrono::milliseconds timeout) {
  return pollInSlices(event, timeout, [&](std::chrono::milliseconds slice) {
    return pollOnLoop([&] { return connection_->pollKeepingSamples(event, slice); });
  });
}

std::map<std::string, uint64_t> BlockingConnectionAdapter::takeLostPollData() {
  {
    std::lock_guard lock(lostMutex_);
    if (std::exchange(lostTakenIsLatest_, false)) return std::exchange(lostTaken_, {});
  }
  std::map<std::string, uint64_t> lost = onLoop([this] { return connection_->takeLostPollData(); });
  std::lock_guard lock(lostMutex_);
  for (auto& [path, count] : std::exchange(lostTaken_, {})) lost[path] += count;
  return lost;
}

void BlockingConnectionAdapter::dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp) {
  onLoop([&] { connection_->dropPollDataBefore(device, timestamp); });
}

void BlockingConnectionAdapter::setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                                          size_t count, SetValueMode mode) {
  wait("setVector", timeLimit_, [&] { return connection_->setVector(path, data, elementType, count, mode); });
}

void BlockingConnectionAdapter::subscribe(const NodePath& path) {
  wait("subscribe", timeLimit_, [&] { return connection_->subscribe(path); });
}

std::vector<std::string> BlockingConnectionAdapter::unsubscribe(const NodePath& path) {
  return wait("unsubscribe", timeLimit_, [&] { return connection_->unsubscribe(path); });
}

bool BlockingConnectionAdapter::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) {
  return wait("asyncSubscribe", timeLimit_, [&] { return connection_->asyncSubscribe(path, subscribe, tag); });
}

void BlockingConnectionAdapter::getValueAsPollData(const NodePath& path) {
  wait("getValueAsPollData", timeLimit_, [&] { return connection_->getValueAsPollData(path); });
}

bool BlockingConnectionAdapter::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  return wait("asyncGetValueAsPollData", timeLimit_,
              [&] { return connection_->asyncGetValueAsPollData(path, tag); });
}

}  // namespace quvane
