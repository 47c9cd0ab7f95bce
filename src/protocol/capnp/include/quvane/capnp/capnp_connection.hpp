#pragma once

// The AsyncClientConnection of one data server that speaks the Cap'n Proto session protocol. It
// owns the RPC connection, the session client on the server's bootstrap capability and the
// subscription manager; every value meant for polling, streamed or fetched, goes to the sink it
// was made with, so it never serves `poll` itself. Its log lines call the data server "Kernel".
// It belongs to the KJ event loop that owns its network and timer, and holds no lock.

#include <memory>
#include <string>

#include <kj/async-io.h>
#include <kj/timer.h>

#include "quvane/async_connection/async_client_connection.hpp"
#include "quvane/capnp/async_capnp_connection.hpp"
#include "quvane/capnp/stream_value.hpp"
#include "quvane/capnp/subscription_manager.hpp"
#include "quvane/kj_asio/destructor_catcher.hpp"
#include "quvane/kj_asio/logging_task_set.hpp"
#include "quvane/kj_asio/rpc_client.hpp"

namespace quvane {

class CapnProtoConnection final : public AsyncClientConnection {
 public:
  /// Messages from a data server may be this large (in words) and this deeply nested.
  static constexpr uint64_t traversalLimitWords = 125000000;
  static constexpr int nestingLimit = 64;

  /// Keeps the three references; neither connects nor fails.
  CapnProtoConnection(kj::Network& network, kj::Timer& timer, AnnotatedValueSink& sink);
  ~CapnProtoConnection() override;

  std::unique_ptr<AsyncClientConnection> clone() const override;
  /// Connects past the server's 256-byte hello; the API level is not used.
  kj_asio::Hopefully<void> connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  kj_asio::Hopefully<void> onDisconnect() override;
  bool isConnected() const override { return session_ != nullptr; }
  kj_asio::Hopefully<int64_t> getIntegerData(const NodePath& path) override;
  void disconnect() override;
  kj_asio::Hopefully<bool> isBrixoServer() const override;
  kj_asio::Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  kj_asio::Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum connectionApiLevel() const override { return QV_API_LEVEL6; }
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
  /// Always an error: streamed values go to the sink.
  kj_asio::Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  kj_asio::Hopefully<void> setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                                     size_t count, SetValueMode mode) override;
  kj_asio::Hopefully<void> subscribe(const NodePath& path) override;
  kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) override;
  kj_asio::Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  /// Hands the current values of the nodes the path names to the sink.
  kj_asio::Hopefully<void> getValueAsPollData(const NodePath& path) override;
  bool isServerRevisionAvailable() const override { return false; }
  bool supportsDirectPoll() const override { return false; }
  /// Lists a path that names nothing; a link that stays silent for the time limit, or whose
  /// server ended a stream the client still holds, is abandoned.
  kj_asio::Hopefully<void> checkAlive(std::chrono::milliseconds timeLimit) override;

  /// The session client of the current connection; null when not connected.
  BasicAsyncCapnpConnection* sessionClient() const noexcept { return session_.get(); }

 private:
  /// The address of the last connect attempt; logs when it is dropped.
  class KernelAddressRecord {
   public:
    static std::unique_ptr<KernelAddressRecord> connected(std::string address);
    static std::unique_ptr<KernelAddressRecord> failed(std::string address);
    explicit KernelAddressRecord(std::string address) : address_(std::move(address)) {}
    ~KernelAddressRecord();

   private:
    std::string address_;
  };

  /// The session client; without one ApiConnectionException "Not connected to a data server.",
  /// or naming the server after a disconnect.
  BasicAsyncCapnpConnection& connection() const;
  /// Hangs up on the data server, so that its loss is seen as a dropped link's is.
  void endLink(const std::string& why);
  template <typename T>
  static kj_asio::Hopefully<std::optional<T>> withoutAcknowledgedValue(kj_asio::Hopefully<void> set);

  kj::Network& network_;
  kj::Timer& timer_;
  DestructorCatcher<std::unique_ptr<kj_asio::RpcClient>> rpcClient_;
  std::unique_ptr<BasicAsyncCapnpConnection> session_;
  std::unique_ptr<KernelAddressRecord> kernelAddress_;
  // host:port of the last data server connected, kept after a disconnect to name it.
  std::string server_;
  AnnotatedValueSink& sink_;
  std::unique_ptr<SubscriptionManager> subscriptions_;
  std::unique_ptr<kj_asio::LoggingTaskSet> tasks_;
  // Continuations that outlive the connection find null here.
  std::shared_ptr<CapnProtoConnection*> self_;
};

}  // namespace quvane
