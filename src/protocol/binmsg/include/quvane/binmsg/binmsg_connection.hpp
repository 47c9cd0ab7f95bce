#pragma once

// ClientConnection over the binary message protocol (docs/binmsg-protocol.md). Blocking: every
// operation runs on the calling thread and returns when it has finished or its time limit has
// passed. One thread at a time may use a connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "quvane/binmsg/asked_paths.hpp"
#include "quvane/binmsg/poll_data_queue.hpp"
#include "quvane/binmsg/replies.hpp"
#include "quvane/connection/client_connection.hpp"
#include "quvane/connection/silent_link.hpp"
#include "quvane/foundation/version.hpp"

namespace quvane {

namespace binmsg {
class IoSessionRaw;
}  // namespace binmsg

class BinmsgConnection : public ClientConnection {
 public:
  /// Time limits of one connection.
  struct Timeouts {
    /// Connecting, the hello and the API level exchange together.
    std::chrono::milliseconds connect{10000};
    /// Waiting for the reply to one request.
    std::chrono::milliseconds reply{20000};
    /// Waiting for the end of a transaction.
    std::chrono::milliseconds transaction{60000};
    /// A server that sends nothing for this long while a request waits for its reply, or while
    /// the connection has subscriptions, is lost (see quvane/connection/silent_link.hpp).
    std::chrono::milliseconds silence{kSilentLinkLimit};
    /// A poll with subscriptions asks a server that has been quiet this long for a small answer.
    std::chrono::milliseconds probe{kLinkProbeInterval};
  };

  /// Unconnected, API level 1.
  BinmsgConnection();
  ~BinmsgConnection() override;

  /// Bytes of poll data kept while waiting for replies, by default 64 MiB.
  static constexpr std::size_t kDefaultPollQueueLimit = 64u << 20;

  /// Changes the time limits of the requests that follow. Each limit holds also while poll data
  /// keeps arriving.
  void setTimeouts(const Timeouts& timeouts) noexcept { timeouts_ = timeouts; }
  /// Changes how many bytes of poll data arriving during requests are kept (once none is kept).
  void setPollQueueLimit(std::size_t bytes) noexcept { pendingPollData_.setLimit(bytes); }
  const Timeouts& timeouts() const noexcept { return timeouts_; }
  /// The version the server's hello announced (0.0.0 while not connected).
  const Version& serverVersion() const noexcept { return serverVersion_; }

  std::unique_ptr<ClientConnection> clone() const override;

  void connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) override;
  bool isConnected() const override;
  int64_t getIntegerData(const NodePath& path) override;
  void disconnect() override;
  bool isBrixoServer() const override;
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override;
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override;
  QVAPIVersion_enum connectionApiLevel() const override;
  void updateDevices() override;
  void disconnectDevice(const DeviceSerial& serial) override;
  void sync() override;
  void echoDevice(const DeviceSerial& serial) override;
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                     const std::string& parameters) override;
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override;
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override;
  bool hasNewGetSupport() const override;
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) override;
  void getSample(const NodePath& path, void* buffer, size_t bufferSize, uint16_t sampleType) override;
  double getDoubleData(const NodePath& path) override;
  std::complex<double> getComplexData(const NodePath& path) override;
  std::vector<uint8_t> getBinaryData(const NodePath& path) override;
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>& value,
                                                     SetValueMode mode) override;
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) override;
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override;
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
  bool hasTransactionSupport() const override;
  void beginTransaction() override;
  void endTransaction() override;
  /// Hands out the poll data kept during requests first, also after the connection was lost. With
  /// subscriptions, a server that stays silent is probed, and lost once silent for the limit.
  void poll(QVEvent& event, std::chrono::milliseconds timeout) override;
  /// Leaves the records of a demodulator-sample event in the receive buffer; poll data kept during
  /// requests is handed out complete.
  std::span<const uint8_t> pollKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) override;
  std::map<std::string, uint64_t> takeLostPollData() override;
  void setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType, size_t count,
                 SetValueMode mode) override;
  void subscribe(const NodePath& path) override;
  std::vector<std::string> unsubscribe(const NodePath& path) override;
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  void getValueAsPollData(const NodePath& path) override;
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool isServerRevisionAvailable() const override;

 private:
  struct Reply;

  binmsg::IoSessionRaw& session();
  uint16_t nextReference() noexcept;
  /// Sends a request without waiting; returns its reference number. With `reportProgress` the
  /// frame goes out in parts, each reported to the progress callback.
  uint16_t send(binmsg::FrameBuilder&& frame, bool reportProgress = false);
  /// Waits for the reply to the request `reference`; an ERROR reply or a reply of another code
  /// than `expected` raises. Poll data arriving meanwhile is kept for `poll`.
  Reply awaitReply(uint16_t reference, binmsg::MessageCode message, uint16_t expected, const std::string& path,
                   std::chrono::milliseconds timeout);
  /// Sends a request and waits for its success reply.
  Reply request(binmsg::FrameBuilder&& frame, binmsg::MessageCode message, const std::string& path = {});
  /// The poll of both kinds; with `keepSamples` the records of a received demodulator-sample event
  /// stay in the receive buffer and are returned.
  std::span<const uint8_t> receivePollData(QVEvent& event, std::chrono::milliseconds timeout, bool keepSamples);
  /// Keeps a poll data frame that arrived during a wait for a reply.
  void queuePollData(const binmsg::FrameView& frame);
  /// Counts a poll data payload that will never be handed out.
  void noteLostPollData(std::span<const uint8_t> payload);
  void noteLostPollData(std::string path);
  /// Whether a poll data frame may go to the polls: a frame of a path that nothing asked for is
  /// counted lost instead, under the asked path it was most likely meant for. The outcome of an
  /// asynchronous request ends what it asked for.
  bool admitPollData(const binmsg::FrameView& frame);
  /// Closes the session after a failure; the poll data kept stays for `poll`.
  void dropSession() noexcept;
  /// From a handler of the failure that ended the link (a server that closed it, a frame that
  /// could not be read): drops the session and keeps the failure's text for every later call.
  void loseSession() noexcept;
  /// Ends the session of a server that has said nothing since `quietSince`, keeping the poll data,
  /// and raises the loss; every later call fails with the same text until the next connect.
  [[noreturn]] void loseSilentLink(std::chrono::steady_clock::time_point quietSince);
  /// With subscriptions or a probe waiting: loses a link silent for the limit, probes one quiet for
  /// the probe interval, and returns when to look again (never, when nothing is owed).
  std::chrono::steady_clock::time_point watchLink();
  /// Whether the frame is the answer to the probe waiting; it is then no longer waiting.
  bool answersProbe(const binmsg::FrameView& frame) noexcept;
  /// What a wait made of a frame that arrived.
  enum class Arrival { awaited, kept, unwanted };
  /// Hands each frame that arrives before the deadline to `take` until it returns `awaited`; the
  /// frames it calls `unwanted` are logged as discarded (`during` says of what wait). A failing
  /// receive drops the session. False when the deadline came first.
  template <typename Take>
  bool receiveUntil(std::chrono::steady_clock::time_point deadline, const char* during, Take&& take);
  /// Sends a set; waits for and returns its reply only for the modes that are acknowledged.
  std::optional<Reply> sendSet(binmsg::FrameBuilder&& frame, binmsg::MessageCode message, const NodePath& path,
                               SetValueMode mode);

  std::unique_ptr<binmsg::IoSessionRaw> session_;
  QVAPIVersion_enum apiLevel_ = QV_API_LEVEL1;
  bool brixo_ = false;
  Version serverVersion_{0, 0, 0};
  uint16_t reference_ = 0;
  std::mt19937_64 random_;
  binmsg::PollDataQueue pendingPollData_{kDefaultPollQueueLimit};
  uint64_t droppedPollData_ = 0;
  std::map<std::string, uint64_t> lostPollData_;
  std::weak_ptr<CancelCallback> cancelCallback_;
  std::weak_ptr<ProgressCallback> progressCallback_;
  Timeouts timeouts_;
  // "host:port" of the last connect, for the texts of a loss after the session is gone.
  std::string endpoint_;
  // When the server last sent a whole frame.
  std::chrono::steady_clock::time_point lastHeard_{};
  // The reference of the probe whose answer is awaited, and when it was sent.
  std::optional<uint16_t> probe_;
  std::chrono::steady_clock::time_point probeSent_{};
  // The subscriptions: while there are any, the server owes signs of life.
  binmsg::AskedPaths subscribed_;
  // The values asked for as poll data whose reply (or asynchronous outcome) has not come yet.
  binmsg::AskedPaths gets_;
  // Why the link was given up; later calls fail with it.
  std::optional<std::string> lost_;
};

/// The value of one node as a getNodes reply carried it; checked and decoded into an event when it
/// is read. A value always fits into one event, so `hasMoreData` is always false.
class BinmsgLazyNodeEvent : public LazyNodeEvent {
 public:
  explicit BinmsgLazyNodeEvent(binmsg::ReceivedEvent value);
  ~BinmsgLazyNodeEvent() override;

  /// Checks the records and writes them into the event; a value that breaks the rules raises and
  /// leaves the event as it was.
  void fillEvent(QVEvent& event) override;
  bool hasMoreData() const override { return false; }
  std::optional<LongByteArray> longByteArray() const override;

 private:
  binmsg::ReceivedEvent value_;
};

}  // namespace quvane
