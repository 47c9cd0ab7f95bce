#pragma once

// One session with a data server over any ClientConnection: node reads and writes, listings,
// subscriptions, polls, transactions and device commands, with the API command log of the front
// end's session. Every module and every front end talks to a data server through one. A session
// is used by one thread at a time and takes no lock.

#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quvane/connection/qv_api_version.h"
#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/node_path.hpp"
#include "quvane/foundation/vector_element_type.h"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/poll/poll_session.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {

class ApiCommandInfo;
class ApiCommandInfoSink;
class ClientConnection;
class DeviceSerial;
class QvNode;
struct PreprocessedVector;

namespace detail {
class ClientCommandProcessor;
}  // namespace detail

/// Nodes read with `ClientSession::get`, each named by its lower-case path.
using QvNodeList = std::vector<std::unique_ptr<QvNode>>;

/// Commands that the replies to tagged asynchronous requests name.
inline constexpr uint16_t kAsyncCommandSubscribe = 36;
inline constexpr uint16_t kAsyncCommandUnsubscribe = 38;
inline constexpr uint16_t kAsyncCommandGetAsEvent = 42;

/// The oldest data server revision a session accepts (22.02.0).
inline constexpr uint32_t kMinimumServerRevision = 220200000;

class ClientSession final : public PollSession {
 public:
  /// Owns the connection; nothing is sent until `connect`.
  ClientSession(std::unique_ptr<ClientConnection> connection, std::string host, uint16_t port,
                QVAPIVersion_enum apiLevel);
  ~ClientSession() override;
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  /// An independent, unconnected session on a new connection of the same kind, with the same
  /// host, port and API level and without a command log.
  std::unique_ptr<ClientSession> clone() const;

  /// Where logged operations go; null (the default) logs nothing. Not owned.
  void setCommandLog(ApiCommandInfoSink* sink) noexcept;
  ApiCommandInfoSink* commandLog() const noexcept;
  /// Hands the entry to the command log, when there is one.
  void recordCommand(const ApiCommandInfo& entry);
  /// Logs a command with a text value (string and byte setters), when there is a command log.
  void logStringCommand(uint32_t code, const NodePath& path, std::string value);

  const std::string& host() const noexcept;
  uint16_t port() const noexcept;
  QVAPIVersion_enum apiLevel() const noexcept;
  ClientConnection& connection() noexcept;

  /// Connects unless connected, then checks the server's revision where the connection allows.
  /// Failures are `QVAPIException`s (code 0x8000) whose message names the host and the port.
  void connect();
  /// Ends the connection, drops an open transaction and forgets the poll state.
  void disconnect();
  bool isConnected() const override;
  /// The API level that the connection has in force.
  QVAPIVersion_enum connectionApiLevel() const;

  // Polling.
  void execute(ClientCommand& command) override;
  void pollEvent(QVEvent& event, std::chrono::milliseconds timeout) override;
  std::span<const uint8_t> pollEventKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) override;
  std::map<std::string, uint64_t> takeLostPollData() override;
  /// Drops the device's streamed values older than `timestamp` that wait to be polled (see
  /// ClientConnection::dropPollDataBefore).
  void dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp);
  /// Polls for `durationSeconds`, each receive waiting at most `timeoutMs`, into the tree.
  void pollAndAppend(uint64_t timeoutMs, CoreNodeTree& tree, uint32_t pollFlags, double durationSeconds);
  /// The session's own event record (4 MiB), also lent to its poll decoders.
  QVEvent& eventBuffer() noexcept;

  // Time bases, cached per base path or device until the next connect.
  double getTimeBase(const NodePath& path) override;
  double getMaxDemodRate(const NodePath& path) override;

  // Reads.
  double getDouble(const NodePath& path);
  int64_t getInt(const NodePath& path);
  std::complex<double> getComplex(const NodePath& path);
  std::string getString(const NodePath& path) override;
  std::vector<uint8_t> getByte(const NodePath& path);
  QVDemodSample getSample(const NodePath& path);
  QVDioSample getDIO(const NodePath& path);
  QVAuxInSample getAuxInSample(const NodePath& path);
  /// The current values of the nodes below the paths.
  QvNodeList get(const NodePaths& paths, uint32_t flags);
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags);
  std::string listNodesJson(const NodePaths& paths, uint32_t flags);

  // Writes: plain (acknowledged), synchronous (returning the value the server acknowledged, or
  // the requested one when none came) and asynchronous (not waiting).
  void setDouble(const NodePath& path, double value);
  void setInt(const NodePath& path, int64_t value);
  void setComplex(const NodePath& path, double real, double imag);
  void setString(const NodePath& path, const std::string& value);
  void setByte(const NodePath& path, const std::vector<uint8_t>& value);
  double syncSetDouble(const NodePath& path, double value);
  int64_t syncSetInt(const NodePath& path, int64_t value);
  void syncSetString(const NodePath& path, const std::string& value);
  void syncSetByte(const NodePath& path, const std::vector<uint8_t>& value);
  void asyncSetDouble(const NodePath& path, double value);
  void asyncSetInt(const NodePath& path, int64_t value);
  void asyncSetString(const NodePath& path, const std::string& value);
  void asyncSetByte(const NodePath& path, const std::vector<uint8_t>& value);
  /// Writes a vector; where the node's properties name a value preprocessor for the device, the
  /// vector is converted or checked by it first.
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType, size_t count);

  // Transactions. Sets made while one is open are kept by the session and sent together by
  // `endTransaction`. A failed call abandons the open transaction, so that it can never swallow
  // later sets. Without transaction support of the connection, begin and end do nothing and
  // transactional sets are written at once.
  void beginTransaction();
  void endTransaction();
  /// Drops the open transaction and its sets, if any.
  void abandonTransaction() noexcept;
  bool isTransactionOpen() const noexcept;
  /// The node path of a transactional set given as text; a text that is no path abandons the
  /// open transaction as a failed set does.
  NodePath transactionalPath(const std::string& text);
  void transactionalSetDouble(const NodePath& path, double value);
  void transactionalSetInt(const NodePath& path, int64_t value);
  void transactionalSetComplex(const NodePath& path, double real, double imag);
  void transactionalSetBytes(const NodePath& path, const std::vector<uint8_t>& value);
  void transactionalSetVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                              size_t count);

  // Subscriptions.
  void subscribe(const NodePath& path);
  /// Also forgets the poll state of the paths that the connection reports as unsubscribed.
  void unsubscribe(const NodePath& path);
  void getAsEvent(const NodePath& path);
  /// Without waiting for the answer, which arrives through polls marked with the tag.
  void asyncSubscribe(const NodePath& path, uint32_t tag);
  void asyncUnsubscribe(const NodePath& path, uint32_t tag);
  void asyncGetAsEvent(const NodePath& path, uint32_t tag);

  // Server and devices.
  void sync();
  void updateDevices();
  /// Returns once the device has processed every earlier request of the session.
  void echoDevice(const std::string& device);
  /// Do nothing while the session is not connected.
  void connectDevice(const std::string& serial, const std::string& deviceInterface,
                     const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  /// Uploads the real-time program of a MEM file to the device's real-time processor.
  void programRt(const std::string& device, const std::string& fileName);

  /// Handed to the connection for long transfers; an expired reference means none.
  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback);

  /// The processor of the poll commands.
  detail::ClientCommandProcessor& commandProcessor() noexcept;

 private:
  struct State;

  /// The vector as it is to be sent: through the value preprocessor that the node's properties
  /// name for the device type, or unchanged.
  PreprocessedVector preprocessVector(const NodePath& path, const void* data,
                                      QVVectorElementType_enum elementType, size_t count);

  std::unique_ptr<State> state_;
};

}  // namespace quvane
