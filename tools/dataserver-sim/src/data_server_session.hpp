#pragma once

// The simulated data server's insides: the state its connections share and one connection's
// session. The session's parts live in data_server_session.cpp (frames in and out),
// data_server_requests.cpp (what each request does) and data_server_streams.cpp.

#include <algorithm>
#include <array>
#include <atomic>
#include <complex>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "node_tree.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"

namespace quvane::sim::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using binmsg::FrameBuilder;
using binmsg::MessageCode;
using binmsg::PayloadReader;

// A client that does not read its data stops the real-time streams beyond this much queued data.
inline constexpr std::size_t kMaxQueuedBytes = 64u << 20;
// Records per stream batch when streaming unpaced.
inline constexpr uint32_t kUnpacedBatch = 16384;
// Frames per write of a flood, and the send buffer asked for while flooding.
inline constexpr uint32_t kFloodFrames = 65536;
inline constexpr int kFloodSendBuffer = 32 << 20;

class Session;

/// Everything the server's connections share; touched on the server thread unless noted.
struct ServerState {
  explicit ServerState(SimOptions simOptions) : options(std::move(simOptions)) {
    tree.serveOnly(options.devices.value_or(defaultInstruments()));
    tree.setTimeScale(options.timeScale);
    tree.at("/qv/about/revision").integer =
        options.revision != 0 ? options.revision : options.version.toRevision();
  }

  SimOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  NodeTree tree;
  std::set<std::shared_ptr<Session>> sessions;
  std::atomic<uint64_t> accepted{0};
  std::atomic<std::size_t> open{0};
  mutable std::mutex requestsMutex;
  // Signalled with requestsMutex when a request is recorded, poll data written or a connection
  // opened or closed.
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  std::atomic<uint64_t> pollDataBytes{0};
  std::atomic<int64_t> replyDelayMs{0};
  // Faults waiting for their frame.
  bool dropNext = false;
  MalformedKind malformed = MalformedKind::none;
  bool holdReplies = false;
  bool streamsPaused = false;
  bool flooding = false;
  uint16_t port = 0;
  bool running = false;

  void accept();
  void record(RecordedRequest request) {
    {
      std::lock_guard lock(requestsMutex);
      requests.push_back(std::move(request));
    }
    changed.notify_all();
  }
  void notify() {
    { std::lock_guard lock(requestsMutex); }
    changed.notify_all();
  }
  template <typename Done>
  bool waitFor(Done done, std::chrono::milliseconds limit) const {
    std::unique_lock lock(requestsMutex);
    return changed.wait_for(lock, limit, done);
  }
  void releaseReplies();
  void resumeStreams();
  void startFlood();
  void settingChanged(const std::string& path);
  void closeAll(Session* except);
  void loseSamples(uint32_t count);
  /// Takes the pending malformation when it is one of `kinds`.
  MalformedKind take(std::initializer_list<MalformedKind> kinds) {
    if (std::find(kinds.begin(), kinds.end(), malformed) == kinds.end()) return MalformedKind::none;
    return std::exchange(malformed, MalformedKind::none);
  }
  /// Runs `job` on the server thread and waits for it, so that a fault is in force on return.
  template <typename Job>
  void runOnServer(Job job) {
    if (!running) {
      job();
      return;
    }
    std::promise<void> done;
    asio::post(io, [&] {
      job();
      done.set_value();
    });
    done.get_future().wait();
  }
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ServerState& server, tcp::socket socket, uint64_t number)
      : server_(server), socket_(std::move(socket)), number_(number), delayTimer_(server.io),
        streamTimer_(server.io) {}

  void start();
  void close();
  /// Closes once everything queued has been written.
  void closeAfterWrite();
  void loseSamples(uint32_t count);
  void settingChanged(const std::string& path);
  void releaseReplies();
  void resumeStreams();
  void flood();

 private:
  struct Stream {
    bool started = false;
    uint64_t next = 0;
    uint64_t step = 0;
    uint32_t lose = 0;
    uint32_t sequence = 0;
  };
  /// One set request's payload, read to its end.
  struct SetRequest {
    uint16_t code = 0;
    std::string path;  // lower case
    uint8_t mode = 0;
    std::complex<double> number;  // the real part holds a double set
    int64_t integer = 0;
    std::vector<uint8_t> bytes;
    uint8_t elementType = 0;
    uint64_t count = 0;
  };

  // Frames in (data_server_session.cpp).
  void readHeader();
  void onHeader();
  void onPayload();
  void dispatch();
  void recordRequest(uint16_t requestCode, uint16_t reference, std::string argument, int mode = -1,
                     std::string value = {});
  void handle(uint16_t requestCode, uint16_t reference, std::span<const uint8_t> payload);

  // Requests (data_server_requests.cpp).
  void handleRequest(uint16_t requestCode, uint16_t reference, std::span<const uint8_t> payload);
  void handleConnect(uint16_t requestCode, uint16_t reference, PayloadReader& reader);
  void handleListing(uint16_t requestCode, uint16_t reference, PayloadReader& reader);
  void handleGet(uint16_t requestCode, uint16_t reference, PayloadReader& reader);
  void checkReadKind(const std::string& path, MessageCode message) const;
  void handleGetSample(uint16_t requestCode, uint16_t reference, PayloadReader& reader);
  void handleSubscription(uint16_t requestCode, uint16_t reference, PayloadReader& reader);
  void handleAsyncSubscription(uint16_t requestCode, uint16_t reference, PayloadReader& reader);
  void handleSync(uint16_t requestCode, uint16_t reference, PayloadReader& reader);
  void handleTransaction(uint16_t requestCode, uint16_t reference, PayloadReader& reader);
  void handleDeviceRequest(uint16_t requestCode, uint16_t reference, PayloadReader& reader);
  void handleSet(uint16_t requestCode, uint16_t reference, std::span<const uint8_t> payload);
  static std::string setValueText(const SetRequest& set);
  static SetRequest decodeSet(uint16_t requestCode, std::span<const uint8_t> payload);
  std::vector<std::string> setTargets(const std::string& path) const;
  void applySet(const SetRequest& set, FrameBuilder* reply);
  static void writeSet(NodeTree& tree, const std::string& path, const SetRequest& set, FrameBuilder* reply);
  void runControl();
  void endTransaction(MessageCode message, uint16_t reference);
  static SimError combinedFailure(const std::vector<SimError>& failures);
  std::set<std::string> subscribed() const;
  /// Refuses (0x800E) an expression whose first element names a device the server does not hold.
  void checkServedDevice(const std::string& expression) const;
  std::vector<std::string> subscribe(const std::string& expression);
  std::vector<std::string> unsubscribe(const std::string& expression);
  std::vector<std::string> sendValues(const std::string& expression);

  // Replies and frames out (data_server_session.cpp).
  void sendAsyncReply(const std::string& path, uint16_t requestCode, uint32_t result, uint32_t tag);
  FrameBuilder replyTo(MessageCode message, uint16_t reference);
  void sendError(uint16_t reference, uint32_t resultCode, const std::string& text);
  void respond(std::vector<uint8_t>&& frame);
  void sendReply(FrameBuilder&& reply);
  void sendPollData(const EncodedEvent& event);
  void sendPollData(uint32_t valueType, uint32_t count, const std::string& path, std::span<const uint8_t> data);
  void sendFrame(std::vector<uint8_t>&& frame);
  void doWrite();
  void onWritten(const boost::system::error_code& error);
  void writeFlood();

  // Streams (data_server_streams.cpp).
  void startStreaming();
  void armStreamTimer();
  void emit(const std::string& path, Stream& stream, const StreamInfo& info, uint64_t count);
  std::optional<StreamInfo> prepare(const std::string& path, Stream& stream);
  void generateRealtime();
  void generateUnpaced();

  ServerState& server_;
  tcp::socket socket_;
  uint64_t number_;
  asio::steady_timer delayTimer_;
  asio::steady_timer streamTimer_;
  std::array<uint8_t, binmsg::kFrameHeaderSize> header_{};
  uint16_t frameCode_ = 0;
  uint16_t frameReference_ = 0;
  std::vector<uint8_t> payload_;
  std::deque<std::vector<uint8_t>> queue_;
  std::size_t queuedBytes_ = 0;
  std::vector<uint8_t> scratch_;
  bool writing_ = false;
  bool closed_ = false;
  bool closeAfterWrite_ = false;
  bool connected_ = false;
  uint32_t apiLevel_ = NodeTree::kNewestApiLevel;  // of the client's connect
  bool streamTimerArmed_ = false;
  bool transactionOpen_ = false;
  std::vector<SetRequest> transaction_;
  std::map<std::string, Stream> streams_;
  std::set<std::string> settingSubscriptions_;
  std::optional<std::pair<std::string, int64_t>> pendingControl_;
  std::vector<std::vector<uint8_t>> held_;
  std::vector<uint8_t> floodBlock_;
};

}  // namespace quvane::sim::detail
