#pragma once

// The promise-returning twin of ClientConnection. Every operation starts the request and returns at
// once; its kj_asio::Hopefully settles on the KJ event loop that the connection belongs to, with
// the result or the exception that replaced it.

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quvane/connection/json_string.hpp"
#include "quvane/connection/lazy_node_event.hpp"
#include "quvane/connection/qv_api_version.h"
#include "quvane/connection/set_value_mode.hpp"
#include "quvane/async_connection/sync_timestamp.hpp"
#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/clonable.hpp"
#include "quvane/foundation/device_interface.hpp"
#include "quvane/foundation/device_serial.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/vector_element_type.h"
#include "quvane/kj_asio/hopefully.hpp"

struct QVEvent;

namespace quvane {

/// A poll that filled its event completely, as a poll that keeps records returns it.
inline kj_asio::Hopefully<std::span<const uint8_t>> withNoRecordsKept(kj_asio::Hopefully<void>&& poll) {
  using Records = std::span<const uint8_t>;
  return kj_asio::Hopefully<Records>(
      std::move(poll).release().then(kj_asio::ifOk([]() -> utils::ts::ExceptionOr<Records> { return Records(); })));
}

class AsyncClientConnection : public utils::Clonable<AsyncClientConnection> {
 public:
  virtual kj_asio::Hopefully<void> connect(const std::string& host, uint16_t port,
                                           QVAPIVersion_enum apiLevel) = 0;
  /// Settles when the session has ended, by `disconnect` or by loss of the connection.
  virtual kj_asio::Hopefully<void> onDisconnect() = 0;
  virtual bool isConnected() const = 0;
  virtual kj_asio::Hopefully<int64_t> getIntegerData(const NodePath& path) = 0;
  /// Returns when the session has been closed.
  virtual void disconnect() = 0;
  virtual kj_asio::Hopefully<bool> isBrixoServer() const = 0;
  virtual kj_asio::Hopefully<void> setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  virtual kj_asio::Hopefully<void> setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  virtual QVAPIVersion_enum connectionApiLevel() const = 0;
  virtual kj_asio::Hopefully<void> updateDevices() = 0;
  virtual kj_asio::Hopefully<void> disconnectDevice(const DeviceSerial& serial) = 0;
  /// One timestamp per device.
  virtual kj_asio::Hopefully<std::vector<SyncTimestamp>> sync() = 0;
  virtual kj_asio::Hopefully<void> echoDevice(const DeviceSerial& serial) = 0;
  virtual kj_asio::Hopefully<void> connectDevice(const DeviceSerial& serial,
                                                 const DeviceInterface& deviceInterface,
                                                 const std::string& parameters) = 0;
  virtual kj_asio::Hopefully<std::vector<std::string>> listNodes(const NodePaths& paths, uint32_t flags) = 0;
  virtual kj_asio::Hopefully<JsonString> listNodesJson(const NodePaths& paths, uint32_t flags) = 0;
  virtual kj_asio::Hopefully<bool> asyncGetValueAsPollData(const NodePath& path, uint32_t tag) = 0;
  virtual bool hasNewGetSupport() const = 0;
  virtual kj_asio::Hopefully<std::vector<std::unique_ptr<LazyNodeEvent>>> getNodes(const NodePaths& paths,
                                                                                  uint32_t flags) = 0;
  /// The caller's buffer must stay valid until the promise has settled.
  virtual kj_asio::Hopefully<void> getSample(const NodePath& path, void* buffer, size_t bufferSize,
                                             uint16_t sampleType) = 0;
  virtual kj_asio::Hopefully<double> getDoubleData(const NodePath& path) = 0;
  virtual kj_asio::Hopefully<std::complex<double>> getComplexData(const NodePath& path) = 0;
  virtual kj_asio::Hopefully<std::vector<uint8_t>> getBinaryData(const NodePath& path) = 0;
  virtual kj_asio::Hopefully<std::optional<double>> setDoubleData(const NodePath& path, double value,
                                                                  SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<std::optional<std::complex<double>>> setComplexData(
      const NodePath& path, const std::complex<double>& value, SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<std::optional<int64_t>> setIntegerData(const NodePath& path, int64_t value,
                                                                    SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<void> setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                                 SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<void> setStringData(const NodePath& path, const std::string& value,
                                                 SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<bool> hasTransactionSupport() const = 0;
  virtual kj_asio::Hopefully<void> beginTransaction() = 0;
  virtual kj_asio::Hopefully<void> endTransaction() = 0;
  /// The event must stay valid until the promise has settled.
  virtual kj_asio::Hopefully<void> poll(QVEvent& event, std::chrono::milliseconds timeout) = 0;
  /// As ClientConnection::pollKeepingSamples: the records returned stay valid until the next poll.
  virtual kj_asio::Hopefully<std::span<const uint8_t>> pollKeepingSamples(QVEvent& event,
                                                                          std::chrono::milliseconds timeout) {
    return withNoRecordsKept(poll(event, timeout));
  }
  /// Streamed values that arrived but will never be handed out by a poll, counted by path as the
  /// server sent it, as ClientConnection::takeLostPollData; answered at once on the loop.
  virtual std::map<std::string, uint64_t> takeLostPollData() { return {}; }
  /// As ClientConnection::dropPollDataBefore; done at once on the loop.
  virtual void dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp) {
    (void)device;
    (void)timestamp;
  }
  virtual kj_asio::Hopefully<void> setVector(const NodePath& path, const void* data,
                                             QVVectorElementType_enum elementType, size_t count,
                                             SetValueMode mode) = 0;
  virtual kj_asio::Hopefully<void> subscribe(const NodePath& path) = 0;
  virtual kj_asio::Hopefully<std::vector<std::string>> unsubscribe(const NodePath& path) = 0;
  virtual kj_asio::Hopefully<bool> asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) = 0;
  virtual kj_asio::Hopefully<void> getValueAsPollData(const NodePath& path) = 0;
  virtual bool isServerRevisionAvailable() const = 0;
  /// True when streamed values are collected by calling `poll` on this connection; false when the
  /// connection hands them to the value sink it was made with.
  virtual bool supportsDirectPoll() const = 0;
  /// Settles once the data server has answered a small request, for a connection whose streams
  /// would otherwise not tell a silent server from a frozen link; a link that gives no answer
  /// within `timeLimit` is ended, so that its loss is seen as a dropped link's is.
  virtual kj_asio::Hopefully<void> checkAlive(std::chrono::milliseconds timeLimit) {
    (void)timeLimit;
    return utils::ts::ok();
  }
  /// Asked on the loop when a call got no answer within its time limit: the failure to report
  /// instead of the time-out when the connection takes its server for lost by then (silent while
  /// the call waited); else null.
  virtual std::exception_ptr lostWhileWaiting() { return nullptr; }

  /// Makes a T from `args`, connects it and yields it once the connect has succeeded. A failed
  /// connect (or construction) settles the result with its exception and leaves no connection.
  template <typename T, typename... Args>
  static kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> launch(const std::string& host,
                                                                           uint16_t port,
                                                                           QVAPIVersion_enum apiLevel,
                                                                           Args&&... args);
};

template <typename T, typename... Args>
kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>> AsyncClientConnection::launch(
    const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel, Args&&... args) {
  using Result = utils::ts::ExceptionOr<std::unique_ptr<AsyncClientConnection>>;
  try {
    auto connection = std::make_unique<T>(std::forward<Args>(args)...);
    T& made = *connection;
    return kj_asio::Hopefully<std::unique_ptr<AsyncClientConnection>>(
        made.connect(host, port, apiLevel)
            .then([connection = std::move(connection)](utils::ts::ExceptionOr<void>&& connected) mutable
                  -> Result {
              if (connected.hasException()) {
                return Result(connected);
              }
              return std::unique_ptr<AsyncClientConnection>(std::move(connection));
            }));
  } catch (...) {
    return Result(std::current_exception());
  }
}

}  // namespace quvane
