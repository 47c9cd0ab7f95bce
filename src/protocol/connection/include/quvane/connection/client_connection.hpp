#pragma once

// The blocking connection to a data server. Every operation returns when the request has been
// carried out, with its result, or throws an exception of the QVException family.

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quvane/connection/json_string.hpp"
#include "quvane/connection/lazy_node_event.hpp"
#include "quvane/connection/qv_api_version.h"
#include "quvane/connection/set_value_mode.hpp"
#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/clonable.hpp"
#include "quvane/foundation/device_interface.hpp"
#include "quvane/foundation/device_serial.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/vector_element_type.h"

struct QVEvent;

namespace quvane {

class ClientConnection : public utils::Clonable<ClientConnection> {
 public:
  /// Opens the session with the data server at host and port, asking for the API level.
  virtual void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) = 0;
  virtual bool isConnected() const = 0;
  virtual int64_t getIntegerData(const NodePath& path) = 0;
  /// Ends the session; also when none is open.
  virtual void disconnect() = 0;
  /// True when the data server is of the older BRIXO kind, as its hello tells.
  virtual bool isBrixoServer() const = 0;
  /// Kept for long vector transfers, which ask it whether to stop.
  virtual void setCancelCallback(std::weak_ptr<CancelCallback> callback) = 0;
  /// Kept for long vector transfers, which report their progress to it.
  virtual void setProgressCallback(std::weak_ptr<ProgressCallback> callback) = 0;
  virtual QVAPIVersion_enum connectionApiLevel() const = 0;
  virtual void updateDevices() = 0;
  virtual void disconnectDevice(const DeviceSerial& serial) = 0;
  /// Returns when the data server has handled every earlier request of this connection.
  virtual void sync() = 0;
  virtual void echoDevice(const DeviceSerial& serial) = 0;
  virtual void connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                             const std::string& parameters) = 0;
  virtual std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) = 0;
  virtual JsonString listNodesJson(const NodePaths& paths, uint32_t flags) = 0;
  /// True when `getNodes` is available.
  virtual bool hasNewGetSupport() const = 0;
  virtual std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) = 0;
  /// Writes the node's latest sample of `sampleType` (3 demodulator, 5 auxiliary input, 6 DIO)
  /// into the caller's buffer of `bufferSize` bytes.
  virtual void getSample(const NodePath& path, void* buffer, size_t bufferSize, uint16_t sampleType) = 0;
  virtual double getDoubleData(const NodePath& path) = 0;
  virtual std::complex<double> getComplexData(const NodePath& path) = 0;
  virtual std::vector<uint8_t> getBinaryData(const NodePath& path) = 0;
  /// The acknowledged value when the mode waits for one and the reply carries it.
  virtual std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) = 0;
  virtual std::optional<std::complex<double>> setComplexData(const NodePath& path,
                                                             const std::complex<double>& value,
                                                             SetValueMode mode) = 0;
  virtual std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) = 0;
  virtual void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) = 0;
  virtual void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) = 0;
  virtual bool hasTransactionSupport() const = 0;
  virtual void beginTransaction() = 0;
  virtual void endTransaction() = 0;
  /// Fills the caller's event with the next streamed data, waiting at most `timeout`; the event is
  /// left empty (count 0) when nothing arrives in time.
  virtual void poll(QVEvent& event, std::chrono::milliseconds timeout) = 0;
  /// As `poll`, except that the records of a demodulator-sample event may stay where they were
  /// received: then the event holds all but its data, and the records are returned, valid until
  /// the next call on the connection. Otherwise nothing is returned and the event is complete.
  virtual std::span<const uint8_t> pollKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) {
    poll(event, timeout);
    return {};
  }
  /// Poll data frames that arrived but will never be handed out by `poll` (dropped because too
  /// much was waiting, or undecodable), counted by path as the server sent it ("" when the path
  /// could not be read). Taking them resets the counts.
  virtual std::map<std::string, uint64_t> takeLostPollData() { return {}; }
  /// Drops the streamed values of the device's paths older than `timestamp` (device ticks) that
  /// wait to be polled, and those that still arrive: a reader that moved on has no use for them.
  /// Connections that keep no such queue do nothing.
  virtual void dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp) {
    (void)device;
    (void)timestamp;
  }
  virtual void setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                         size_t count, SetValueMode mode) = 0;
  virtual void subscribe(const NodePath& path) = 0;
  /// The subscribed paths that the request covered.
  virtual std::vector<std::string> unsubscribe(const NodePath& path) = 0;
  /// Subscribes (true) or unsubscribes (false) without waiting; the outcome arrives through `poll`,
  /// marked with the tag. False when the request was carried out at once instead.
  virtual bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) = 0;
  /// Asks for the node's current value to be delivered through `poll`.
  virtual void getValueAsPollData(const NodePath& path) = 0;
  /// As `getValueAsPollData` without waiting, marked with the tag. False when the request was
  /// carried out at once instead.
  virtual bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) = 0;
  /// True when the session may check the server's revision by reading /qv/about/revision.
  virtual bool isServerRevisionAvailable() const = 0;
};

}  // namespace quvane
