#pragma once

// A ClientConnection double that records the calls a client session makes, for the behaviours the
// simulated data server cannot show (no transaction support, no revision node, failing connects).

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "quvane/connection/client_connection.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::test {

struct FakeCall {
  std::string operation;
  std::string path;
  SetValueMode mode = SetValueMode::plain;
  std::string value;
};

struct FakeServer {
  bool connected = false;
  bool transactionSupport = true;
  bool revisionAvailable = true;
  bool brixo = false;
  bool newGet = true;
  int64_t revision = 230241338;
  /// Thrown by connect when set.
  std::function<void()> connectFailure;
  /// Thrown by the read of the revision when set.
  std::function<void()> revisionFailure;
  std::map<std::string, double> doubles;
  std::map<std::string, std::string> texts;
  std::vector<FakeCall> calls;
  int connects = 0;

  std::vector<std::string> operations() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.operation);
    return names;
  }
};

class FakeConnection : public ClientConnection {
 public:
  explicit FakeConnection(std::shared_ptr<FakeServer> server) : server_(std::move(server)) {}

  std::unique_ptr<ClientConnection> clone() const override {
    return std::make_unique<FakeConnection>(server_);
  }

  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum level) override {
    record("connect", host + ":" + std::to_string(port) + "/" + std::to_string(level));
    ++server_->connects;
    if (server_->connectFailure) server_->connectFailure();
    server_->connected = true;
    level_ = level;
  }
  bool isConnected() const override { return server_->connected; }
  int64_t getIntegerData(const NodePath& path) override {
    record("getInteger", path.string());
    if (path.string() != "/qv/about/revision") return 0;
    if (server_->revisionFailure) server_->revisionFailure();
    return server_->revision;
  }
  void disconnect() override {
    record("disconnect", "");
    server_->connected = false;
  }
  bool isBrixoServer() const override { return server_->brixo; }
  void setCancelCallback(std::weak_ptr<CancelCallback>) override {}
  void setProgressCallback(std::weak_ptr<ProgressCallback>) override {}
  QVAPIVersion_enum connectionApiLevel() const override { return level_; }
  void updateDevices() override { record("updateDevices", ""); }
  void disconnectDevice(const DeviceSerial& serial) override {
    record("disconnectDevice", serial.toString());
  }
  void sync() override { record("sync", ""); }
  void echoDevice(const DeviceSerial& serial) override { record("echoDevice", serial.toString()); }
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                     const std::string& parameters) override {
    record("connectDevice", serial.toString(), SetValueMode::plain,
           std::to_string(deviceInterface.flags()) + "|" + parameters);
  }
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override {
    record("listNodes", paths.joined(), SetValueMode::plain, std::to_string(flags));
    return listed;
  }
  JsonString listNodesJson(const NodePaths& paths, uint32_t) override {
    record("listNodesJson", paths.joined());
    return JsonString("{}");
  }
  bool hasNewGetSupport() const override { return server_->newGet; }
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t) override {
    record("getNodes", paths.joined());
    return {};
  }
  void getSample(const NodePath& path, void* buffer, size_t size, uint16_t type) override {
    record("getSample", path.string(), SetValueMode::plain,
           std::to_string(size) + "/" + std::to_string(type));
    std::memset(buffer, 0, size);
  }
  double getDoubleData(const NodePath& path) override {
    record("getDouble", path.string());
    const auto found = server_->doubles.find(path.string());
    if (found == server_->doubles.end()) QV_THROW(ApiNotFoundException(path.string()));
    return found->second;
  }
  std::complex<double> getComplexData(const NodePath& path) override {
    record("getComplex", path.string());
    return {};
  }
  std::vector<uint8_t> getBinaryData(const NodePath& path) override {
    record("getBytes", path.string());
    const auto found = server_->texts.find(path.string());
    if (found == server_->texts.end()) QV_THROW(ApiNotFoundException(path.string()));
    return {found->second.begin(), found->second.end()};
  }
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override {
    record("setDouble", path.string(), mode, std::to_string(value));
    return std::nullopt;
  }
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>& value,
                                                     SetValueMode mode) override {
    record("setComplex", path.string(), mode,
           std::to_string(value.real()) + "," + std::to_string(value.imag()));
    return std::nullopt;
  }
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) override {
    record("setInteger", path.string(), mode, std::to_string(value));
    return std::nullopt;
  }
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override {
    record("setBytes", path.string(), mode, std::string(value.begin(), value.end()));
  }
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override {
    record("setString", path.string(), mode, value);
  }
  bool hasTransactionSupport() const override { return server_->transactionSupport; }
  void beginTransaction() override { record("beginTransaction", ""); }
  void endTransaction() override { record("endTransaction", ""); }
  void poll(QVEvent& event, std::chrono::milliseconds) override {
    event.valueType = 0;
    event.count = 0;
  }
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum type, size_t count,
                 SetValueMode mode) override {
    std::string bytes;
    if (type == QV_VECTOR_ELEMENT_TYPE_UINT32) {
      bytes.assign(static_cast<const char*>(data), count * 4);
    }
    record("setVector", path.string(), mode,
           std::to_string(type) + "/" + std::to_string(count) + "/" + bytes);
  }
  void subscribe(const NodePath& path) override { record("subscribe", path.string()); }
  std::vector<std::string> unsubscribe(const NodePath& path) override {
    record("unsubscribe", path.string());
    return {};
  }
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t) override {
    record(subscribe ? "asyncSubscribe" : "asyncUnsubscribe", path.string());
    return true;
  }
  void getValueAsPollData(const NodePath& path) override { record("getAsPollData", path.string()); }
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t) override {
    record("asyncGetAsPollData", path.string());
    return true;
  }
  bool isServerRevisionAvailable() const override { return server_->revisionAvailable; }

  std::vector<std::string> listed;

 private:
  void record(std::string operation, std::string path, SetValueMode mode = SetValueMode::plain,
              std::string value = {}) {
    server_->calls.push_back({std::move(operation), std::move(path), mode, std::move(value)});
  }

  std::shared_ptr<FakeServer> server_;
  QVAPIVersion_enum level_ = QV_API_LEVEL1;
};

}  // namespace quvane::test
