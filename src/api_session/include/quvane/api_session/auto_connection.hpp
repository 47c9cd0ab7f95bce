#pragma once

// The connection of the automatic kind: it speaks no protocol itself. It first connects over the
// binary message protocol; when that fails with a client error, it replaces its connection by a
// broker connection (Cap'n Proto, with the data server as orchestrator) and tries once more. Every
// other operation goes to whichever connection is current. Used by one session at a time.

#include <memory>

#include "quvane/api_session/client_connection_factory.hpp"
#include "quvane/connection/client_connection.hpp"

namespace quvane {

class AutoConnection final : public ClientConnection {
 public:
  /// Takes the factory over and asks it for an unconnected binary-message connection.
  explicit AutoConnection(std::unique_ptr<ClientConnectionFactory> factory);
  /// The current connection first, then the factory.
  ~AutoConnection() override;

  /// A clone of the factory and of the current connection, whatever kind it is by now.
  std::unique_ptr<ClientConnection> clone() const override;
  /// Connects with fallback; when both protocols fail, a ClientException with the text and code of
  /// the binary-message failure.
  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;

  bool isConnected() const override { return current_->isConnected(); }
  int64_t getIntegerData(const NodePath& path) override { return current_->getIntegerData(path); }
  void disconnect() override { current_->disconnect(); }
  bool isBrixoServer() const override { return current_->isBrixoServer(); }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override { current_->setCancelCallback(callback); }
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override {
    current_->setProgressCallback(callback);
  }
  QVAPIVersion_enum connectionApiLevel() const override { return current_->connectionApiLevel(); }
  void updateDevices() override { current_->updateDevices(); }
  void disconnectDevice(const DeviceSerial& serial) override { current_->disconnectDevice(serial); }
  void sync() override { current_->sync(); }
  void echoDevice(const DeviceSerial& serial) override { current_->echoDevice(serial); }
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                     const std::string& parameters) override {
    current_->connectDevice(serial, deviceInterface, parameters);
  }
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override {
    return current_->listNodes(paths, flags);
  }
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override {
    return current_->listNodesJson(paths, flags);
  }
  bool hasNewGetSupport() const override { return current_->hasNewGetSupport(); }
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) override {
    return current_->getNodes(paths, flags);
  }
  void getSample(const NodePath& path, void* buffer, size_t bufferSize, uint16_t sampleType) override {
    current_->getSample(path, buffer, bufferSize, sampleType);
  }
  double getDoubleData(const NodePath& path) override { return current_->getDoubleData(path); }
  std::complex<double> getComplexData(const NodePath& path) override { return current_->getComplexData(path); }
  std::vector<uint8_t> getBinaryData(const NodePath& path) override { return current_->getBinaryData(path); }
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override {
    return current_->setDoubleData(path, value, mode);
  }
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>& value,
                                                     SetValueMode mode) override {
    return current_->setComplexData(path, value, mode);
  }
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) override {
    return current_->setIntegerData(path, value, mode);
  }
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override {
    current_->setBinaryData(path, value, mode);
  }
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override {
    current_->setStringData(path, value, mode);
  }
  bool hasTransactionSupport() const override { return current_->hasTransactionSupport(); }
  void beginTransaction() override { current_->beginTransaction(); }
  void endTransaction() override { current_->endTransaction(); }
  void poll(QVEvent& event, std::chrono::milliseconds timeout) override { current_->poll(event, timeout); }
  std::span<const uint8_t> pollKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) override {
    return current_->pollKeepingSamples(event, timeout);
  }
  std::map<std::string, uint64_t> takeLostPollData() override { return current_->takeLostPollData(); }
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType, size_t count,
                 SetValueMode mode) override {
    current_->setVector(path, data, elementType, count, mode);
  }
  void subscribe(const NodePath& path) override { current_->subscribe(path); }
  std::vector<std::string> unsubscribe(const NodePath& path) override { return current_->unsubscribe(path); }
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override {
    return current_->asyncSubscribe(path, subscribe, tag);
  }
  void getValueAsPollData(const NodePath& path) override { current_->getValueAsPollData(path); }
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override {
    return current_->asyncGetValueAsPollData(path, tag);
  }
  bool isServerRevisionAvailable() const override { return current_->isServerRevisionAvailable(); }

  /// The connection operations are handed to.
  ClientConnection& current() const noexcept { return *current_; }

 private:
  AutoConnection(std::unique_ptr<ClientConnectionFactory> factory, std::unique_ptr<ClientConnection> current);

  std::unique_ptr<ClientConnectionFactory> factory_;
  std::unique_ptr<ClientConnection> current_;
};

}  // namespace quvane
