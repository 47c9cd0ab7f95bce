#include "quvane/dataserver_sim/data_server_sim.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "node_tree.hpp"
#include "recorded_value.hpp"
#include "quvane/binmsg/event_codec.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/nodes/qv_event.h"

namespace quvane::sim {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using binmsg::FrameBuilder;
using binmsg::MessageCode;
using binmsg::PayloadReader;

// A client that does not read its data stops the real-time streams beyond this much queued data.
constexpr std::size_t kMaxQueuedBytes = 64u << 20;
// Records per stream batch when streaming unpaced.
constexpr uint32_t kUnpacedBatch = 16384;
// Frames per write of a flood, and the send buffer asked for while flooding.
constexpr uint32_t kFloodFrames = 65536;
constexpr int kFloodSendBuffer = 32 << 20;


bool isKnownApiLevel(uint32_t level) { return level == 0 || level == 1 || level == 4 || level == 5 || level == 6; }

}  // namespace

std::vector<std::string> servableDevices() {
  std::vector<std::string> names;
  const NodeTree tree;
  for (const auto& device : tree.devices()) {
    if (device.name != "qv") names.push_back(device.name);
  }
  return names;
}

std::vector<std::string> defaultDevices() {
  const std::set<std::string> names = defaultInstruments();
  return {names.begin(), names.end()};
}

bool isSetRequestCode(uint16_t value) {
  switch (static_cast<MessageCode>(value)) {
    case MessageCode::setDouble:
    case MessageCode::setInteger:
    case MessageCode::setComplex:
    case MessageCode::setBytes:
    case MessageCode::setString:
    case MessageCode::setVector:
      return true;
    default:
      return false;
  }
}

namespace detail {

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

  void start() {
    ++server_.open;
    server_.notify();
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    std::string hello = server_.options.helloOverride;
    if (hello.empty()) {
      binmsg::ServerHello announced;
      announced.version = server_.options.version;
      announced.brixo = server_.options.brixo;
      hello = binmsg::makeHelloBlock(announced);
    }
    sendFrame(std::vector<uint8_t>(hello.begin(), hello.end()));
    readHeader();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    --server_.open;
    server_.notify();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    delayTimer_.cancel();
    streamTimer_.cancel();
    server_.sessions.erase(shared_from_this());
  }

  /// Closes once everything queued has been written.
  void closeAfterWrite() {
    closeAfterWrite_ = true;
    if (!writing_) close();
  }

  void loseSamples(uint32_t count) {
    for (auto& [path, stream] : streams_) stream.lose += count;
  }

  void settingChanged(const std::string& path) {
    if (settingSubscriptions_.count(path) != 0) {
      for (const EncodedEvent& event : server_.tree.currentValues(path)) sendPollData(event);
    }
  }

  void releaseReplies() {
    for (auto& frame : std::exchange(held_, {})) sendFrame(std::move(frame));
  }

  void resumeStreams() { startStreaming(); }

  void flood() {
    // A large send buffer lets the kernel keep the client supplied while this thread waits its turn.
    boost::system::error_code ignored;
    socket_.set_option(asio::socket_base::send_buffer_size(kFloodSendBuffer), ignored);
    if (!writing_) writeFlood();
  }

 private:
  struct Stream {
    bool started = false;
    uint64_t next = 0;
    uint64_t step = 0;
    uint32_t lose = 0;
    uint32_t sequence = 0;
  };

  void readHeader() {
    if (closed_) return;
    asio::async_read(socket_, asio::buffer(header_),
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                       if (error) {
                         self->close();
                         return;
                       }
                       self->onHeader();
                     });
  }

  void onHeader() {
    std::memcpy(&frameCode_, header_.data(), 2);
    std::memcpy(&frameReference_, header_.data() + 2, 2);
    uint32_t length;
    std::memcpy(&length, header_.data() + 4, 4);
    if (length > binmsg::kMaxFramePayload) {
      QV_LOG(warning) << "Simulated data server: closing connection " << number_ << " after a frame of " << length
                      << " bytes.";
      close();
      return;
    }
    payload_.resize(length);
    asio::async_read(socket_, asio::buffer(payload_),
                     [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                       if (error) {
                         self->close();
                         return;
                       }
                       self->onPayload();
                     });
  }

  void onPayload() {
    const int64_t delay = server_.replyDelayMs.load();
    if (delay <= 0) {
      dispatch();
      return;
    }
    delayTimer_.expires_after(std::chrono::milliseconds(delay));
    delayTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      if (!error) self->dispatch();
    });
  }

  void dispatch() {
    if (closed_) return;
    handle(frameCode_, frameReference_, payload_);
    readHeader();
  }

  void recordRequest(uint16_t requestCode, uint16_t reference, std::string argument, int mode = -1,
                     std::string value = {}) {
    server_.record(RecordedRequest{number_, requestCode, reference, std::move(argument), mode, std::move(value)});
  }

  void handle(uint16_t requestCode, uint16_t reference, std::span<const uint8_t> payload) {
    if (server_.dropNext) {
      server_.dropNext = false;
      recordRequest(requestCode, reference, {});
      close();
      return;
    }
    try {
      if (!connected_ && requestCode != binmsg::code(MessageCode::connect)) {
        recordRequest(requestCode, reference, {});
        sendError(reference, QV_ERROR_CONNECTION, "CONNECT expected before any other request.");
        closeAfterWrite();
        return;
      }
      handleRequest(requestCode, reference, payload);
    } catch (const SimError& error) {
      sendError(reference, error.code, error.text);
    } catch (const binmsg::MalformedMessageException& error) {
      sendError(reference, QV_ERROR_COMMAND, error.detail());
    } catch (const std::exception& error) {
      sendError(reference, QV_ERROR_SERVER_INTERNAL, error.what());
    }
  }

  void handleRequest(uint16_t requestCode, uint16_t reference, std::span<const uint8_t> payload) {
    NodeTree& tree = server_.tree;
    const std::string context = "request " + binmsg::messageName(requestCode);
    PayloadReader reader(payload, context);
    const auto message = static_cast<MessageCode>(requestCode);
    if (isSetRequestCode(requestCode)) {
      handleSet(requestCode, reference, payload);
      return;
    }
    switch (message) {
      case MessageCode::connect: {
        const uint32_t level = reader.u32("API level");
        reader.u32("client version");
        reader.finish();
        recordRequest(requestCode, reference, std::to_string(level));
        if (!isKnownApiLevel(level)) {
          throw SimError{QV_ERROR_CONNECTION, "API level " + std::to_string(level) + " is not supported."};
        }
        connected_ = true;
        FrameBuilder reply = replyTo(message, reference);
        reply.u32(level);
        sendReply(std::move(reply));
        return;
      }
      case MessageCode::listNodes:
      case MessageCode::listNodesJson:
      case MessageCode::getNodes: {
        const uint32_t flags = reader.u32("flags");
        const std::string paths(reader.str("paths"));
        reader.finish();
        recordRequest(requestCode, reference, paths);
        FrameBuilder reply = replyTo(message, reference);
        if (message == MessageCode::listNodes) {
          const auto listed = tree.list(paths, flags, subscribed());
          reply.u32(static_cast<uint32_t>(listed.size()));
          for (const auto& path : listed) reply.str(path);
        } else if (message == MessageCode::listNodesJson) {
          reply.str(tree.listJson(paths, flags, subscribed()));
        } else {
          const auto leaves = tree.list(paths, flags | 1 | 4, subscribed());
          if (leaves.empty()) throw SimError{QV_WARNING_NOTFOUND, paths};
          reply.u32(static_cast<uint32_t>(leaves.size()));
          for (const auto& leaf : leaves) {
            const EncodedEvent event = tree.currentValue(leaf);
            binmsg::writeEvent(reply, event.valueType, event.count, event.path, event.data);
          }
        }
        sendReply(std::move(reply));
        return;
      }
      case MessageCode::getDouble:
      case MessageCode::getInteger:
      case MessageCode::getComplex:
      case MessageCode::getBytes: {
        const std::string path = toLower(reader.str("path"));
        reader.finish();
        recordRequest(requestCode, reference, path);
        FrameBuilder reply = replyTo(message, reference);
        if (message == MessageCode::getDouble) {
          reply.f64(tree.getDouble(path));
        } else if (message == MessageCode::getInteger) {
          reply.i64(tree.getInteger(path));
        } else if (message == MessageCode::getComplex) {
          const auto value = tree.getComplex(path);
          reply.f64(value.real()).f64(value.imag());
        } else {
          reply.str(tree.getBytes(path));
        }
        sendReply(std::move(reply));
        return;
      }
      case MessageCode::getSample: {
        const std::string path = toLower(reader.str("path"));
        const uint16_t type = reader.u16("sample type");
        reader.finish();
        recordRequest(requestCode, reference, path);
        const auto record = tree.currentSample(path, type);
        FrameBuilder reply = replyTo(message, reference);
        reply.u16(type).bytes(record);
        sendReply(std::move(reply));
        return;
      }
      case MessageCode::subscribe:
      case MessageCode::unsubscribe:
      case MessageCode::getAsPollData: {
        const std::string path(reader.str("path"));
        reader.finish();
        recordRequest(requestCode, reference, path);
        const auto paths = message == MessageCode::subscribe     ? subscribe(path)
                           : message == MessageCode::unsubscribe ? unsubscribe(path)
                                                                 : sendValues(path);
        FrameBuilder reply = replyTo(message, reference);
        if (message != MessageCode::getAsPollData) {
          reply.u32(static_cast<uint32_t>(paths.size()));
          for (const auto& listed : paths) reply.str(listed);
        }
        sendReply(std::move(reply));
        return;
      }
      case MessageCode::asyncSubscribe:
      case MessageCode::asyncUnsubscribe:
      case MessageCode::asyncGetAsPollData: {
        const std::string path(reader.str("path"));
        const uint32_t tag = reader.u32("tag");
        reader.finish();
        recordRequest(requestCode, reference, path);
        uint32_t result = QV_SUCCESS;
        try {
          if (message == MessageCode::asyncSubscribe) {
            subscribe(path);
          } else if (message == MessageCode::asyncUnsubscribe) {
            unsubscribe(path);
          } else {
            sendValues(path);
          }
        } catch (const SimError& error) {
          result = error.code;
        }
        sendAsyncReply(path, requestCode, result, tag);
        return;
      }
      case MessageCode::sync: {
        reader.finish();
        recordRequest(requestCode, reference, {});
        FrameBuilder reply = replyTo(message, reference);
        const auto instruments = tree.instruments();
        reply.u32(static_cast<uint32_t>(instruments.size()));
        for (const Device* device : instruments) {
          std::string serial = device->name;
          for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          reply.str(serial).u64(tree.now(*device));
        }
        sendReply(std::move(reply));
        return;
      }
      case MessageCode::updateDevices:
      case MessageCode::transactionBegin: {
        reader.finish();
        recordRequest(requestCode, reference, {});
        if (message == MessageCode::transactionBegin) transactionOpen_ = true;
        sendReply(replyTo(message, reference));
        return;
      }
      case MessageCode::transactionEnd:
      case MessageCode::transactionEndAlt: {
        reader.finish();
        recordRequest(requestCode, reference, {});
        endTransaction(message, reference);
        return;
      }
      case MessageCode::echoDevice:
      case MessageCode::disconnectDevice:
      case MessageCode::connectDevice: {
        const std::string serial(reader.str("device"));
        if (message == MessageCode::connectDevice) {
          reader.u32("interface");
          reader.str("parameters");
        }
        reader.finish();
        recordRequest(requestCode, reference, serial);
        if (tree.findDevice(toLower(serial)) == nullptr || toLower(serial) == "qv") {
          throw SimError{QV_ERROR_DEVICE_NOT_FOUND, "Device " + serial + " not found."};
        }
        sendReply(replyTo(message, reference));
        return;
      }
      default:
        recordRequest(requestCode, reference, {});
        throw SimError{QV_ERROR_COMMAND, "Unknown message code " + std::to_string(requestCode) + "."};
    }
  }

  void handleSet(uint16_t requestCode, uint16_t reference, std::span<const uint8_t> payload) {
    const std::string context = "request " + binmsg::messageName(requestCode);
    PayloadReader peek(payload, context);
    const std::string path(peek.str("path"));
    const uint8_t mode = peek.u8("mode");
    // Decoded in full first: a payload that does not decode is answered whatever the mode.
    SetRequest set;
    try {
      set = decodeSet(requestCode, payload);
    } catch (...) {
      recordRequest(requestCode, reference, path, mode);
      throw;
    }
    recordRequest(requestCode, reference, path, mode, setValueText(set));
    if (mode > 3) {
      throw SimError{QV_ERROR_INVALID_ARGUMENT, "Unknown set mode " + std::to_string(mode) + "."};
    }
    if (mode == 3 && transactionOpen_) {
      transaction_.push_back(std::move(set));
      return;
    }
    if (mode == 2 || mode == 3) {
      try {
        applySet(set, nullptr);
        runControl();
      } catch (const SimError& error) {
        QV_LOG(warning) << "Simulated data server: unacknowledged set of " << path << " failed: " << error.text;
      }
      return;
    }
    FrameBuilder reply = replyTo(static_cast<MessageCode>(requestCode), reference);
    applySet(set, &reply);
    sendReply(std::move(reply));
    runControl();
  }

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

  static std::string setValueText(const SetRequest& set) {
    switch (static_cast<MessageCode>(set.code)) {
      case MessageCode::setDouble: return recordedValueText(set.number.real());
      case MessageCode::setInteger: return recordedValueText(set.integer);
      case MessageCode::setString: return std::string(set.bytes.begin(), set.bytes.end());
      default: return {};
    }
  }

  static SetRequest decodeSet(uint16_t requestCode, std::span<const uint8_t> payload) {
    const std::string context = "request " + binmsg::messageName(requestCode);
    PayloadReader reader(payload, context);
    SetRequest set;
    set.code = requestCode;
    set.path = toLower(reader.str("path"));
    set.mode = reader.u8("mode");
    const auto takeBytes = [&](std::string_view field) {
      const auto bytes = reader.bytes(field);
      set.bytes.assign(bytes.begin(), bytes.end());
    };
    switch (static_cast<MessageCode>(requestCode)) {
      case MessageCode::setDouble:
        set.number = reader.f64("value");
        break;
      case MessageCode::setInteger:
        set.integer = reader.i64("value");
        break;
      case MessageCode::setComplex: {
        const double real = reader.f64("real part");
        set.number = {real, reader.f64("imaginary part")};
        break;
      }
      case MessageCode::setBytes:
      case MessageCode::setString:
        takeBytes("value");
        break;
      case MessageCode::setVector:
        set.elementType = reader.u8("element type");
        set.count = reader.u64("count");
        takeBytes("data");
        break;
      default:
        break;
    }
    reader.finish();
    return set;
  }

  // Applies one decoded set to the server's tree, with what a change sets off; fills the reply when
  // one is given.
  void applySet(const SetRequest& set, FrameBuilder* reply) {
    writeSet(server_.tree, set, reply);
    if (static_cast<MessageCode>(set.code) == MessageCode::setInteger &&
        set.path.rfind("/qv/sim/faults/", 0) == 0) {
      pendingControl_.emplace(set.path, server_.tree.getInteger(set.path));
    }
    server_.settingChanged(set.path);
  }

  // Writes one decoded set into a tree; fills the reply when one is given.
  static void writeSet(NodeTree& tree, const SetRequest& set, FrameBuilder* reply) {
    const std::string& path = set.path;
    const bool acknowledged = set.mode == 1;
    switch (static_cast<MessageCode>(set.code)) {
      case MessageCode::setDouble: {
        const double granted = tree.setDouble(path, set.number.real());
        if (reply) reply->u8(acknowledged).f64(granted);
        break;
      }
      case MessageCode::setInteger: {
        const int64_t granted = tree.setInteger(path, set.integer);
        if (reply) reply->u8(acknowledged).i64(granted);
        break;
      }
      case MessageCode::setComplex: {
        const auto granted = tree.setComplex(path, set.number);
        if (reply) reply->u8(acknowledged).f64(granted.real()).f64(granted.imag());
        break;
      }
      case MessageCode::setBytes:
      case MessageCode::setString:
        tree.setBytes(path, {reinterpret_cast<const char*>(set.bytes.data()), set.bytes.size()});
        break;
      case MessageCode::setVector:
        tree.setVector(path, set.elementType, set.count, set.bytes);
        break;
      default:
        break;
    }
  }

  // Acts on a write to a control node of the fault injection, once the write's reply is queued
  // (a fault must not hit the reply of the request that asked for it).
  void runControl() {
    if (!pendingControl_) return;
    const auto [path, value] = *std::exchange(pendingControl_, std::nullopt);
    NodeTree& tree = server_.tree;
    if (path == "/qv/sim/faults/replydelay") {
      server_.replyDelayMs = value;
      return;
    }
    if (value != 0) tree.at(path).integer = 0;  // one-shot commands
    if (path == "/qv/sim/faults/drop" && value == 1) {
      server_.closeAll(this);
      closeAfterWrite();  // after this set's reply
    } else if (path == "/qv/sim/faults/losesamples" && value > 0) {
      server_.loseSamples(static_cast<uint32_t>(value));
    } else if (path == "/qv/sim/faults/malformed") {
      server_.malformed = static_cast<MalformedKind>(value);
    }
  }

  // A transaction is all or nothing: its sets are tried in order on a copy of the tree first, and
  // the first failure is the answer (its text names the path; for a missing node it is the path),
  // with none of the sets applied. Only when all of them succeed are they applied.
  void endTransaction(MessageCode message, uint16_t reference) {
    const auto sets = std::exchange(transaction_, {});
    transactionOpen_ = false;
    NodeTree trial = server_.tree;
    for (const SetRequest& set : sets) {
      writeSet(trial, set, nullptr);
    }
    for (const SetRequest& set : sets) {
      applySet(set, nullptr);
      runControl();
    }
    sendReply(replyTo(message, reference));
  }

  std::set<std::string> subscribed() const {
    std::set<std::string> all = settingSubscriptions_;
    for (const auto& [path, stream] : streams_) all.insert(path);
    return all;
  }

  std::vector<std::string> subscribe(const std::string& expression) {
    NodeTree& tree = server_.tree;
    const auto leaves = tree.list(expression, 1 | 4, {});
    if (leaves.empty()) throw SimError{QV_WARNING_NOTFOUND, expression};
    for (const auto& leaf : leaves) {
      if (tree.isStreaming(leaf)) {
        streams_.try_emplace(leaf);
      } else if (settingSubscriptions_.insert(leaf).second) {
        for (const EncodedEvent& event : tree.currentValues(leaf)) sendPollData(event);
      }
    }
    startStreaming();
    return leaves;
  }

  std::vector<std::string> unsubscribe(const std::string& expression) {
    const auto covered = server_.tree.list(expression, 1 | 4 | 32, subscribed());
    for (const auto& path : covered) {
      streams_.erase(path);
      settingSubscriptions_.erase(path);
    }
    return covered;
  }

  std::vector<std::string> sendValues(const std::string& expression) {
    const auto leaves = server_.tree.list(expression, 1 | 4, {});
    if (leaves.empty()) throw SimError{QV_WARNING_NOTFOUND, expression};
    for (const auto& leaf : leaves) {
      for (const EncodedEvent& event : server_.tree.currentValues(leaf)) sendPollData(event);
    }
    return leaves;
  }

  void sendAsyncReply(const std::string& path, uint16_t requestCode, uint32_t result, uint32_t tag) {
    QVAsyncReply record{server_.tree.now(server_.tree.serverDevice()), 0, requestCode,
                        static_cast<uint16_t>(result & 0xFFFF), tag};
    EncodedEvent event;
    event.valueType = QV_VALUE_TYPE_ASYNC_REPLY;
    event.count = 1;
    event.path = toLower(path);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    event.data.assign(bytes, bytes + sizeof record);
    sendPollData(event);
  }

  FrameBuilder replyTo(MessageCode message, uint16_t reference) {
    return FrameBuilder(binmsg::replyCode(message), reference);
  }

  void sendError(uint16_t reference, uint32_t resultCode, const std::string& text) {
    FrameBuilder frame(MessageCode::error, reference);
    frame.u32(resultCode).str(text);
    respond(std::move(frame).finish());
  }

  // Replies and ERROR replies, kept back while the server holds them.
  void respond(std::vector<uint8_t>&& frame) {
    if (server_.holdReplies) {
      held_.push_back(std::move(frame));
      return;
    }
    sendFrame(std::move(frame));
  }

  void sendReply(FrameBuilder&& reply) {
    std::vector<uint8_t> frame = std::move(reply).finish();
    uint32_t length;
    std::memcpy(&length, frame.data() + 4, 4);
    const MalformedKind kind =
        length > 0 ? server_.take({MalformedKind::truncatedReply, MalformedKind::wrongReplyCode,
                                   MalformedKind::oversizedFrame})
                   : server_.take({MalformedKind::wrongReplyCode, MalformedKind::oversizedFrame});
    if (kind == MalformedKind::truncatedReply) {
      frame.pop_back();
      --length;
      std::memcpy(frame.data() + 4, &length, 4);
    } else if (kind == MalformedKind::wrongReplyCode) {
      uint16_t replyCode;
      std::memcpy(&replyCode, frame.data(), 2);
      replyCode = static_cast<uint16_t>(replyCode + 2);
      std::memcpy(frame.data(), &replyCode, 2);
    } else if (kind == MalformedKind::oversizedFrame) {
      const uint32_t huge = 0xFFFFFFFFu;
      frame.resize(binmsg::kFrameHeaderSize);
      std::memcpy(frame.data() + 4, &huge, 4);
      respond(std::move(frame));
      closeAfterWrite();
      return;
    }
    respond(std::move(frame));
  }

  void sendPollData(const EncodedEvent& event) {
    sendPollData(event.valueType, event.count, event.path, event.data);
  }

  void sendPollData(uint32_t valueType, uint32_t count, const std::string& path, std::span<const uint8_t> data) {
    const MalformedKind kind = server_.take(
        {MalformedKind::badRecordCount, MalformedKind::unknownValueType, MalformedKind::pathTooLong});
    FrameBuilder frame(MessageCode::pollData, 0);
    const std::string longPath(300, 'x');
    binmsg::writeEvent(frame, kind == MalformedKind::unknownValueType ? 9999 : valueType,
                       kind == MalformedKind::badRecordCount ? count + 1 : count,
                       kind == MalformedKind::pathTooLong ? std::string_view(longPath) : std::string_view(path),
                       data);
    sendFrame(std::move(frame).finish());
  }

  void sendFrame(std::vector<uint8_t>&& frame) {
    if (closed_) return;
    queuedBytes_ += frame.size();
    queue_.push_back(std::move(frame));
    if (!writing_) doWrite();
  }

  void doWrite() {
    writing_ = true;
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                        self->onWritten(error);
                      });
  }

  void onWritten(const boost::system::error_code& error) {
    writing_ = false;
    if (error || closed_) {
      close();
      return;
    }
    const std::vector<uint8_t>& written = queue_.front();
    if (written.size() >= 2 && written[0] == binmsg::code(MessageCode::pollData) && written[1] == 0) {
      server_.pollDataBytes += written.size();
      server_.notify();
    }
    queuedBytes_ -= written.size();
    queue_.pop_front();
    if (!queue_.empty()) {
      doWrite();
      return;
    }
    if (closeAfterWrite_) {
      close();
      return;
    }
    if (server_.flooding) {
      writeFlood();
      return;
    }
    if (server_.options.unpaced) generateUnpaced();
  }

  // Frames cheap to send and costly to take one by one, so that no client keeps up with them: one
  // block, built once, goes out again and again (its timestamps repeat from block to block).
  void writeFlood() {
    if (floodBlock_.empty()) {
      const QVDoubleData record{0, 1.0};
      FrameBuilder frame(MessageCode::pollData, 0);
      binmsg::writeEvent(frame, QV_VALUE_TYPE_DOUBLE_DATA_TS, 1, "/qv/sim/flood",
                         {reinterpret_cast<const uint8_t*>(&record), sizeof record});
      const std::vector<uint8_t> single = std::move(frame).finish();
      // The record ends the frame; its timestamp leads it.
      const std::size_t timestampAt = single.size() - sizeof(QVDoubleData);
      floodBlock_.resize(single.size() * kFloodFrames);
      for (uint64_t i = 0; i < kFloodFrames; ++i) {
        uint8_t* at = floodBlock_.data() + i * single.size();
        std::memcpy(at, single.data(), single.size());
        const uint64_t timestamp = i + 1;
        std::memcpy(at + timestampAt, &timestamp, sizeof timestamp);
      }
    }
    sendFrame(std::vector<uint8_t>(floodBlock_));
  }

  void startStreaming() {
    if (streams_.empty()) return;
    if (server_.options.unpaced) {
      if (!writing_) generateUnpaced();
      return;
    }
    if (!streamTimerArmed_) armStreamTimer();
  }

  void armStreamTimer() {
    streamTimerArmed_ = true;
    streamTimer_.expires_after(server_.options.streamInterval);
    streamTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
      self->streamTimerArmed_ = false;
      if (error || self->closed_) return;
      self->generateRealtime();
      if (!self->streams_.empty()) self->armStreamTimer();
    });
  }

  // Sends `count` records of a stream from its next timestamp on, in frames of at most one event.
  void emit(const std::string& path, Stream& stream, const StreamInfo& info, uint64_t count) {
    if (stream.lose > 0) {
      const uint64_t skipped = std::min<uint64_t>(stream.lose, count);
      stream.next += stream.lose * stream.step;
      count -= skipped;
      stream.lose = 0;
    }
    const uint64_t perFrame = info.recordSize == 0 ? 1 : QV_EVENT_DATA_SIZE / info.recordSize;
    while (count > 0) {
      const auto n = static_cast<uint32_t>(std::min(count, perFrame));
      scratch_.clear();
      server_.tree.appendRecords(path, stream.next, stream.step, n, stream.sequence, scratch_);
      sendPollData(info.valueType, n, path, scratch_);
      stream.next += n * stream.step;
      count -= n;
    }
  }

  // Returns the stream's info when it streams now, (re)starting it at the next whole step.
  std::optional<StreamInfo> prepare(const std::string& path, Stream& stream) {
    const auto info = server_.tree.streamInfo(path);
    if (!info || info->step == 0) {
      stream.started = false;
      return std::nullopt;
    }
    if (!stream.started || stream.step != info->step) {
      const uint64_t now = server_.tree.now(*info->device);
      stream.step = info->step;
      stream.next = (now / stream.step + 1) * stream.step;
      stream.started = true;
    }
    return info;
  }

  void generateRealtime() {
    if (server_.streamsPaused) return;
    for (auto& [path, stream] : streams_) {
      const auto info = prepare(path, stream);
      if (!info) continue;
      const uint64_t now = server_.tree.now(*info->device);
      if (now < stream.next) continue;
      if (queuedBytes_ > kMaxQueuedBytes) {
        // The client does not read: leave a gap instead of growing without bound.
        stream.next = (now / stream.step + 1) * stream.step;
        continue;
      }
      emit(path, stream, *info, (now - stream.next) / stream.step + 1);
    }
  }

  void generateUnpaced() {
    if (server_.streamsPaused) return;
    for (auto& [path, stream] : streams_) {
      const auto info = prepare(path, stream);
      if (!info) continue;
      emit(path, stream, *info, info->recordSize == 0 ? 1 : kUnpacedBatch);
    }
  }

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
  bool streamTimerArmed_ = false;
  bool transactionOpen_ = false;
  std::vector<SetRequest> transaction_;
  std::map<std::string, Stream> streams_;
  std::set<std::string> settingSubscriptions_;
  std::optional<std::pair<std::string, int64_t>> pendingControl_;
  std::vector<std::vector<uint8_t>> held_;
  std::vector<uint8_t> floodBlock_;
};

void ServerState::accept() {
  acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
    if (error) {
      return;  // closed by stop()
    }
    auto session = std::make_shared<Session>(*this, std::move(socket), ++accepted);
    sessions.insert(session);
    session->start();
    accept();
  });
}

void ServerState::settingChanged(const std::string& path) {
  const auto all = sessions;  // a notification may close a session
  for (const auto& session : all) session->settingChanged(path);
}

void ServerState::closeAll(Session* except) {
  const auto all = sessions;
  for (const auto& session : all) {
    if (session.get() != except) session->close();
  }
}

void ServerState::loseSamples(uint32_t count) {
  for (const auto& session : sessions) session->loseSamples(count);
}

void ServerState::releaseReplies() {
  holdReplies = false;
  for (const auto& session : sessions) session->releaseReplies();
}

void ServerState::resumeStreams() {
  streamsPaused = false;
  for (const auto& session : sessions) session->resumeStreams();
}

void ServerState::startFlood() {
  flooding = true;
  for (const auto& session : sessions) session->flood();
}

}  // namespace detail

struct DataServerSim::Impl : detail::ServerState {
  using ServerState::ServerState;
};

DataServerSim::DataServerSim(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

DataServerSim::~DataServerSim() { stop(); }

void DataServerSim::start() {
  Impl& s = *impl_;
  if (s.running) return;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), s.options.port);
  boost::system::error_code error;
  s.acceptor.open(endpoint.protocol(), error);
  if (!error) s.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) s.acceptor.bind(endpoint, error);
  if (!error) s.acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    QV_THROW(std::system_error(error.value(), std::system_category(),
                               "Cannot listen on 127.0.0.1:" + std::to_string(s.options.port)));
  }
  s.port = s.acceptor.local_endpoint().port();
  s.running = true;
  s.accept();
  s.thread = std::thread([&s] { s.io.run(); });
}

void DataServerSim::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  asio::post(s.io, [&s] {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    s.closeAll(nullptr);
    s.io.stop();
  });
  s.thread.join();
  s.running = false;
}

uint16_t DataServerSim::port() const { return impl_->port; }

std::vector<RecordedRequest> DataServerSim::requests() const {
  std::lock_guard lock(impl_->requestsMutex);
  return impl_->requests;
}

void DataServerSim::clearRequests() {
  std::lock_guard lock(impl_->requestsMutex);
  impl_->requests.clear();
}

uint64_t DataServerSim::connectionCount() const { return impl_->accepted.load(); }

std::size_t DataServerSim::openConnections() const { return impl_->open.load(); }

void DataServerSim::setReplyDelay(std::chrono::milliseconds delay) { impl_->replyDelayMs = delay.count(); }


void DataServerSim::dropConnections() {
  impl_->runOnServer([this] { impl_->closeAll(nullptr); });
}

void DataServerSim::dropConnectionOnNextRequest() {
  impl_->runOnServer([this] { impl_->dropNext = true; });
}

std::string DataServerSim::nodeBytes(const std::string& path) const {
  std::string bytes;
  impl_->runOnServer([&] { bytes = impl_->tree.at(toLower(path)).text; });
  return bytes;
}

void DataServerSim::loseSamples(uint32_t count) {
  impl_->runOnServer([this, count] { impl_->loseSamples(count); });
}

void DataServerSim::sendMalformed(MalformedKind kind) {
  impl_->runOnServer([this, kind] { impl_->malformed = kind; });
}

void DataServerSim::holdReplies() {
  impl_->runOnServer([this] { impl_->holdReplies = true; });
}

void DataServerSim::releaseReplies() {
  impl_->runOnServer([this] { impl_->releaseReplies(); });
}

void DataServerSim::pauseStreams() {
  impl_->runOnServer([this] { impl_->streamsPaused = true; });
}

void DataServerSim::resumeStreams() {
  impl_->runOnServer([this] { impl_->resumeStreams(); });
}

void DataServerSim::startFlood() {
  impl_->runOnServer([this] { impl_->startFlood(); });
}

void DataServerSim::stopFlood() {
  impl_->runOnServer([this] { impl_->flooding = false; });
}

uint64_t DataServerSim::pollDataBytesWritten() const { return impl_->pollDataBytes.load(); }

bool DataServerSim::waitForRequest(uint16_t code, std::chrono::milliseconds limit) const {
  return impl_->waitFor(
      [&] {
        return std::any_of(impl_->requests.begin(), impl_->requests.end(),
                           [code](const RecordedRequest& request) { return request.code == code; });
      },
      limit);
}

bool DataServerSim::waitForPollDataBytes(uint64_t bytes, std::chrono::milliseconds limit) const {
  return impl_->waitFor([&] { return impl_->pollDataBytes.load() >= bytes; }, limit);
}

bool DataServerSim::waitForOpenConnections(std::size_t count, std::chrono::milliseconds limit) const {
  return impl_->waitFor([&] { return impl_->open.load() == count; }, limit);
}

}  // namespace quvane::sim
