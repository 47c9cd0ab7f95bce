#pragma once

// A blocking ClientConnection (in practice one over the binary message protocol) presented as an
// AsyncClientConnection. Nothing becomes asynchronous: each wrapped call runs at once on the
// calling thread, inside the operation, and its outcome is handed back as a settled promise.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "quvane/async_connection/async_client_connection.hpp"
#include "quvane/connection/client_connection.hpp"
#include "quvane/kj_asio/executors.hpp"
#include "quvane/kj_asio/cross_thread_value.hpp"

namespace quvane {

class AsyncConnectionAdapter final : public AsyncClientConnection {
 public:
  /// The executor must run work at once (AsyncBehavior::immediate); others are refused at each
  /// asynchronous operation.
  AsyncConnectionAdapter(kj_asio::AnyExecutor&& executor, std::unique_ptr<ClientConnection>&& connection);

  std::unique_ptr<AsyncClientConnection> clone() const override;
  kj_asio::Hopefully<void> connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  /// Settles when a call of this adapter finds the wrapped connection lost, or at `disconnect`
  /// or destruction; never with a failure.
  kj_asio::Hopefully<void> onDisconnect() override;
  bool isConnected() const override;
  kj_asio::Hopefully<int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override;
  kj_asio::Hopefully<bool> isBrixoServer() const override;
  kj_asio::Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  kj_asio::Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum connectionApiLevel() const override;
  kj_asio::Hopefully<void> updateDevices() override;
  kj_asio::Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  /// Reports no timestamps.
  kj_asio::Hopefully<std::vector<SyncTimestamp>> sync() override;
  kj_asio::Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  kj_asio::Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                                         const std::string& parameters) override;
  kj_asio::Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) override;
  kj_asio::Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) override;
  kj_asio::Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool hasNewGetSupport() const override;
  kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                          uint32_t flags) override;
  kj_asio::Hopefully<void> getSample(const NodePath& path, void* buffer, size_t bufferSize,
                                     uint16_t sampleType) override;
  kj_asio::Hopefully<double> getDoubleData(const NodePath& path) override;
  kj_asio::Hopefully<std::complex<double>> getComplexData(const NodePath& path) override;
  kj_asio::Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath& path) override;
  kj_asio::Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                          SetValueMode mode) override;
  kj_asio::Hopefully<std::optional<std::complex<double>>> setComplexData(const NodePath& path,
                                                                         const std::complex<double>& value,
                                                                         SetValueMode mode) override;
  kj_asio::Hopefully<std::optional<int64_t>> setIntegerData(const NodePath& path, int64_t value,
                                                            SetValueMode mode) override;
  kj_asio::Hopefully<void> setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                         SetValueMode mode) override;
  kj_asio::Hopefully<void> setStringData(const NodePath& path, const std::string& value,
                                         SetValueMode mode) override;
  kj_asio::Hopefully<bool> hasTransactionSupport() const override;
  kj_asio::Hopefully<void> beginTransaction() override;
  kj_asio::Hopefully<void> endTransaction() override;
  /// The event is filled in place before this returns.
  kj_asio::Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  std::map<std::string, uint64_t> takeLostPollData() override;
  void dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp) override;
  kj_asio::Hopefully<void> setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                                     size_t count, SetValueMode mode) override;
  kj_asio::Hopefully<void> subscribe(const NodePath& path) override;
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override;
  kj_asio::Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  kj_asio::Hopefully<void> getValueAsPollData(const NodePath& path) override;
  bool isServerRevisionAvailable() const override;
  bool supportsDirectPoll() const override { return true; }

 private:
  /// Runs `call` on the wrapped connection at once and hands back its outcome.
  template <typename Call>
  auto asHopefully(Call&& call) const;
  /// Runs `call` through the executor's synchronous route and returns its value.
  template <typename Call>
  auto doExecuteSync(Call&& call) const;
  /// Settles the waits when the wrapped connection has gone from connected to not connected
  /// since the last call.
  void noticeLoss() const;

  mutable kj_asio::AnyExecutor executor_;
  std::unique_ptr<ClientConnection> connection_;
  mutable kj_asio::KjSignal disconnected_;
  mutable bool wasConnected_ = false;
};

}  // namespace quvane
