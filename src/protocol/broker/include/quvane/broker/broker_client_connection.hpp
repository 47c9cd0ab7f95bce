#pragma once

// The asynchronous connection through which one session reaches every data server behind one
// orchestrator. It connects to the orchestrator over Cap'n Proto RPC and, once the orchestrator's
// own data server is reached, holds a Broker; operations on one node path go to the data server
// that serves the path, all others to the Broker. It counts as connected while it has a Broker
// whose link lasts: the orchestrator's link, which is probed once a second, and the streams of
// its data servers. Runs on the KJ loop that owns its network and timer; no lock.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <capnp/capability.h>
#include <kj/async-io.h>
#include <kj/timer.h>

#include "quvane/async_connection/async_client_connection.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"

namespace quvane {

class Broker;

namespace kj_asio {
class RpcClient;
}

class BrokerClientConnection final : public AsyncClientConnection {
 public:
  /// Fair-queue limit per path when the maker names none.
  static constexpr uint64_t pathByteLimit = 320000000;
  /// Messages from the orchestrator may be this large (in words) and this deeply nested.
  static constexpr uint64_t traversalLimitWords = 8388608;
  static constexpr int nestingLimit = 64;

  /// Keeps both references; does no I/O. `pathBytes` bounds what the fair queue holds of one
  /// streamed path.
  BrokerClientConnection(kj::Network& network, kj::Timer& timer, uint64_t pathBytes = pathByteLimit);
  /// The Broker first, then the orchestrator link.
  ~BrokerClientConnection() override;

  /// A new, unconnected connection on the same loop, whatever the state of this one.
  std::unique_ptr<AsyncClientConnection> clone() const override;
  /// Drops the state of an earlier connect, then reaches the orchestrator and builds the Broker.
  kj_asio::Hopefully<void> connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  /// Settles when the orchestrator link ends; without a link it fails at once.
  kj_asio::Hopefully<void> onDisconnect() override;
  bool isConnected() const override;
  kj_asio::Hopefully<int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override;
  kj_asio::Hopefully<bool> isBrixoServer() const override;
  kj_asio::Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  kj_asio::Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum connectionApiLevel() const override { return apiLevel_; }
  kj_asio::Hopefully<void> updateDevices() override;
  kj_asio::Hopefully<void> disconnectDevice(const DeviceSerial& serial) override;
  kj_asio::Hopefully<std::vector<SyncTimestamp>> sync() override;
  kj_asio::Hopefully<void> echoDevice(const DeviceSerial& serial) override;
  kj_asio::Hopefully<void> connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                                         const std::string& parameters) override;
  kj_asio::Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) override;
  kj_asio::Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) override;
  kj_asio::Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool hasNewGetSupport() const override { return true; }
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
  kj_asio::Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  kj_asio::Hopefully<std::span<const uint8_t>> pollKeepingSamples(QVEvent& event,
                                                                  std::chrono::milliseconds timeout) override;
  std::map<std::string, uint64_t> takeLostPollData() override;
  void dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp) override;
  kj_asio::Hopefully<void> setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                                     size_t count, SetValueMode mode) override;
  kj_asio::Hopefully<void> subscribe(const NodePath& path) override;
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override;
  kj_asio::Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  kj_asio::Hopefully<void> getValueAsPollData(const NodePath& path) override;
  bool isServerRevisionAvailable() const override { return false; }
  bool supportsDirectPoll() const override { return true; }
  /// A data server silent for the limit while a request waited for it loses the link (see
  /// Broker::lostWhileWaiting).
  std::exception_ptr lostWhileWaiting() override;

  /// ApiConnectionException "Broker not connected to a data server/orchestrator." without a Broker;
  /// ApiConnectionException naming the cause when the Broker's link is lost.
  void ensureConnection() const;
  /// The Broker; null when not connected.
  Broker* broker() const noexcept { return broker_.get(); }

 private:
  /// A Broker was made and its link was lost since.
  bool linkLost() const;
  /// Hands the call the data server of the path, once the Broker has found it.
  template <typename T, typename Call>
  kj_asio::Hopefully<T> byPath(const NodePath& path, Call call);
  /// Asks the orchestrator's link for a round trip once per probe interval, for as long as it
  /// answers within the probe's time limit; a silent or broken link is ended.
  kj::Promise<void> probeOrchestrator();

  kj::Network& network_;
  kj::Timer& timer_;
  uint64_t pathBytes_;
  DestructorCatcher<std::unique_ptr<kj_asio::RpcClient>> rpcClient_;
  std::unique_ptr<Broker> broker_;
  QVAPIVersion_enum apiLevel_ = QV_API_LEVEL6;
  std::string address_;  // host:port of the orchestrator the Broker was made for
  // True while there is a Broker and its link lasts: a lost link makes the session
  // unconnected, so that a later connect builds everything anew. Read by blocking callers on
  // other threads.
  std::shared_ptr<std::atomic<bool>> live_ = std::make_shared<std::atomic<bool>>(false);
  DestructorCatcher<kj::Promise<void>> orchestratorWatch_{kj::READY_NOW};
  DestructorCatcher<kj::Promise<void>> orchestratorProbe_{kj::READY_NOW};
  // The orchestrator as the probe asks it; released before the link.
  DestructorCatcher<capnp::Capability::Client> orchestrator_{nullptr};
  // Why the probe ended the orchestrator's link, for its watch to say.
  std::optional<std::string> orchestratorEnd_;
};

}  // namespace quvane
