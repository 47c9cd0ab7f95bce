#include "quvane/binmsg/binmsg_connection.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "quvane/binmsg/event_codec.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/binmsg/io_session_raw.hpp"
#include "quvane/binmsg/replies.hpp"
#include "quvane/connection/value_size.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/interruption.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/scope_guard.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {

using binmsg::FrameBuilder;
using binmsg::FrameView;
using binmsg::IoSessionRaw;
using binmsg::MessageCode;
using binmsg::PayloadReader;
using binmsg::readPathList;

namespace {

using Clock = std::chrono::steady_clock;

// Paths counted apart in the record of lost poll data; a server that loses frames of more paths
// is counted under the empty path, so that the record stays small.
constexpr std::size_t kMaxLostPaths = 1024;
// The longest path an event can carry.
constexpr std::size_t kMaxEventPath = 255;
// Vector data goes out in parts of this size, with a progress report after each.
constexpr std::size_t kVectorSendPart = 1u << 20;

bool isKnownApiLevel(QVAPIVersion_enum level) noexcept {
  switch (static_cast<int32_t>(level)) {
    case QV_API_LEVEL0:
    case QV_API_LEVEL1:
    case QV_API_LEVEL4:
    case QV_API_LEVEL5:
    case QV_API_LEVEL6:
      return true;
    default:
      return false;
  }
}

// The value a device took for an acknowledged scalar set; nothing for an unacknowledged set or a
// mode that gets no reply.
template <typename OptionalReply, typename Read>
auto grantedValue(const OptionalReply& reply, Read read)
    -> std::optional<decltype(read(std::declval<PayloadReader&>()))> {
  if (!reply) {
    return std::nullopt;
  }
  PayloadReader reader = reply->reader();
  const bool acknowledged = reader.u8("acknowledged") != 0;
  auto granted = read(reader);
  reader.finish();
  if (!acknowledged) {
    return std::nullopt;
  }
  return granted;
}

void checkMode(SetValueMode mode) {
  if (!isKnownSetValueMode(mode)) {
    QV_THROW(QVException("Unknown SetValueMode"));
  }
}

bool waitsForReply(SetValueMode mode) noexcept {
  return mode == SetValueMode::plain || mode == SetValueMode::sync;
}

std::string describe(MessageCode message, const std::string& path) {
  std::string text = binmsg::messageName(binmsg::code(message));
  if (!path.empty()) {
    text += " of " + path;
  }
  return text;
}

}  // namespace

struct BinmsgConnection::Reply {
  FrameView frame;
  std::string context;

  PayloadReader reader() const { return PayloadReader(frame.payload, context); }
};

BinmsgConnection::BinmsgConnection()
    : random_(static_cast<uint64_t>(Clock::now().time_since_epoch().count())) {
  reference_ = static_cast<uint16_t>(random_() % 65535);
}

BinmsgConnection::~BinmsgConnection() { dropSession(); }

std::unique_ptr<ClientConnection> BinmsgConnection::clone() const { return std::make_unique<BinmsgConnection>(); }

IoSessionRaw& BinmsgConnection::session() {
  if (!session_ || !session_->isOpen()) {
    dropSession();
    QV_THROW(ApiConnectionException(lost_.value_or("Not connected to a data server.")));
  }
  return *session_;
}

void BinmsgConnection::loseSilentLink(Clock::time_point quietSince) {
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quietSince);
  lost_ = silentLinkLoss(endpoint_, quiet);
  QV_LOG(warning) << *lost_;
  dropSession();
  QV_THROW(SilentLinkException(*lost_));
}

Clock::time_point BinmsgConnection::watchLink() {
  if (subscribed_.empty() && !probe_) return Clock::time_point::max();
  // Only a probe makes the server owe an answer: quiet streams between polls are no silence.
  if (probe_) {
    const auto quietSince = std::max(lastHeard_, probeSent_);
    if (Clock::now() - quietSince >= timeouts_.silence) loseSilentLink(quietSince);
    return quietSince + timeouts_.silence;
  }
  if (Clock::now() - lastHeard_ >= timeouts_.probe) {
    // A listing of a path that names nothing: any live server answers it at once.
    FrameBuilder frame(MessageCode::listNodes, 0);
    frame.u32(0).str("/qv/alive");
    probe_ = send(std::move(frame));
    probeSent_ = Clock::now();
    return probeSent_ + timeouts_.silence;
  }
  return lastHeard_ + timeouts_.probe;
}

bool BinmsgConnection::answersProbe(const FrameView& frame) noexcept {
  if (!probe_ || frame.header.reference != *probe_ || frame.header.code == binmsg::code(MessageCode::pollData)) {
    return false;
  }
  probe_.reset();
  return true;
}

void BinmsgConnection::dropSession() noexcept {
  session_.reset();
  probe_.reset();
  subscribed_.clear();
  gets_.clear();
  apiLevel_ = QV_API_LEVEL1;
  brixo_ = false;
  serverVersion_ = Version(0, 0, 0);
}

void BinmsgConnection::loseSession() noexcept {
  if (!lost_) {
    try {
      throw;
    } catch (const ClientException& e) {
      if (e.code() == QV_ERROR_CONNECTION) {
        lost_ = e.extended();
      } else if (!e.extended().empty()) {
        lost_ = "The connection to the data server at " + endpoint_ + " was closed: " + e.extended();
      }
    } catch (...) {
    }
  }
  dropSession();
}

uint16_t BinmsgConnection::nextReference() noexcept {
  reference_ = static_cast<uint16_t>(reference_ + 1);
  if (reference_ == 0) {
    reference_ = 1;
  }
  return reference_;
}

uint16_t BinmsgConnection::send(FrameBuilder&& frame, bool reportProgress) {
  IoSessionRaw& raw = session();
  const uint16_t reference = nextReference();
  frame.setReference(reference);
  const std::vector<uint8_t> bytes = std::move(frame).finish();
  const auto progress = reportProgress ? progressCallback_.lock() : nullptr;
  try {
    if (!progress) {
      raw.send(bytes, Clock::now() + timeouts_.reply);
      return reference;
    }
    for (std::size_t offset = 0; offset < bytes.size(); offset += kVectorSendPart) {
      const std::size_t part = std::min(kVectorSendPart, bytes.size() - offset);
      raw.send(std::span<const uint8_t>(bytes).subspan(offset, part), Clock::now() + timeouts_.reply);
      progress->progress(static_cast<double>(offset + part) / static_cast<double>(bytes.size()));
    }
  } catch (...) {
    loseSession();
    throw;
  }
  return reference;
}

void BinmsgConnection::queuePollData(const FrameView& frame) {
  // Beyond the limit the oldest frames go, so that a client that never polls cannot grow without
  // bound; their paths are flagged by the next polls.
  pendingPollData_.push(frame.payload, [this](std::span<const uint8_t> payload) {
    noteLostPollData(payload);
    ++droppedPollData_;
  });
}

void BinmsgConnection::noteLostPollData(std::span<const uint8_t> payload) {
  std::string path;
  try {
    PayloadReader reader(payload, "POLL_DATA");
    reader.u32("node value type");
    reader.u32("count");
    path = reader.str("path");
  } catch (const binmsg::MalformedMessageException&) {
    path.clear();
  }
  noteLostPollData(std::move(path));
}

void BinmsgConnection::noteLostPollData(std::string path) {
  if (path.size() > kMaxEventPath || (lostPollData_.size() >= kMaxLostPaths && !lostPollData_.contains(path))) {
    path.clear();
  }
  ++lostPollData_[path];
}

bool BinmsgConnection::admitPollData(const FrameView& frame) {
  binmsg::EventView event;
  try {
    PayloadReader reader(frame.payload, "POLL_DATA");
    event = binmsg::readEvent(reader);
  } catch (const binmsg::MalformedMessageException&) {
    return true;  // the poll that decodes it says what is wrong
  }
  if (event.path.empty() || event.path.size() > kMaxEventPath || event.path.find('\0') != std::string_view::npos) {
    return true;  // as well
  }
  if (event.valueType == QV_VALUE_TYPE_ASYNC_REPLY) {
    // Names the request's expression, not a node's data; the values it asked for came before it.
    if (event.count == 1 && event.data.size() >= sizeof(QVAsyncReply)) {
      QVAsyncReply reply;
      std::memcpy(&reply, event.data.data(), sizeof reply);
      if (reply.command == binmsg::code(MessageCode::asyncGetAsPollData)) gets_.release(event.path);
      if (reply.command == binmsg::code(MessageCode::asyncUnsubscribe)) subscribed_.erase(event.path);
    }
    return true;
  }
  // A server may send poll data of its own while nothing was asked; once something was, a frame of
  // another path is damaged.
  if ((subscribed_.empty() && gets_.empty()) || subscribed_.covers(event.path) || gets_.covers(event.path)) {
    return true;
  }
  const std::optional<std::string> meant = subscribed_.nearest(event.path);
  QV_LOG(error) << "Poll data of " << std::string(event.path.substr(0, kMaxEventPath))
                << ", a path the connection did not ask for, is lost"
                << (meant ? " (its path was damaged; it was most likely data of " + *meant + ")" : "") << ".";
  noteLostPollData(meant.value_or(std::string()));
  return false;
}

std::map<std::string, uint64_t> BinmsgConnection::takeLostPollData() { return std::exchange(lostPollData_, {}); }

template <typename Take>
bool BinmsgConnection::receiveUntil(Clock::time_point deadline, const char* during, Take&& take) {
  IoSessionRaw& raw = session();
  for (;;) {
    std::optional<FrameView> received;
    try {
      received = raw.receive(deadline);
    } catch (const QVInterruptException&) {
      throw;  // between frames: the stream goes on, and a late reply is discarded by its reference
    } catch (...) {
      loseSession();
      throw;
    }
    if (!received) {
      return false;
    }
    lastHeard_ = Clock::now();
    switch (take(*received)) {
      case Arrival::awaited: return true;
      case Arrival::kept: break;
      case Arrival::unwanted:
        QV_LOG(debug) << "Discarding " << binmsg::messageName(received->header.code) << " with reference "
                      << received->header.reference << during << ": no request is waiting for it.";
        break;
    }
    // A server that streams faster than we read must not keep us past the limit, nor past the
    // user's stop.
    if (Clock::now() >= deadline) {
      return false;
    }
    utils::interruption::throwIfRequested();
  }
}

BinmsgConnection::Reply BinmsgConnection::awaitReply(uint16_t reference, MessageCode message, uint16_t expected,
                                                     const std::string& path, std::chrono::milliseconds timeout) {
  // One start for the deadline and the silence: a deadline taken earlier would pass before a
  // silent server had been silent for the limit, and the loss would end as a time-out.
  const auto sent = Clock::now();
  const auto deadline = sent + timeout;
  const std::string what = describe(message, path);
  const uint64_t droppedBefore = droppedPollData_;
  const ScopeGuard reportDrops([&] {
    if (droppedPollData_ != droppedBefore) {
      QV_LOG(error) << "While waiting for the reply to " << what << ", " << droppedPollData_ - droppedBefore
                    << " poll data frames were dropped: more than " << pendingPollData_.limit()
                    << " bytes were waiting to be polled.";
    }
  });
  std::optional<Reply> reply;
  const auto take = [&](const FrameView& got) {
    if (got.header.code == binmsg::code(MessageCode::pollData)) {
      if (admitPollData(got)) queuePollData(got);
      return Arrival::kept;
    }
    if (answersProbe(got)) {
      return Arrival::kept;
    }
    if (got.header.reference != reference) {
      return Arrival::unwanted;
    }
    if (got.header.code == binmsg::code(MessageCode::error)) {
      binmsg::throwErrorReply(got.payload, "ERROR reply to " + what, path);
    }
    if (got.header.code != expected) {
      QV_THROW(binmsg::MalformedMessageException(what + ": the reply has the code " +
                                                 binmsg::messageName(got.header.code) + " instead of " +
                                                 binmsg::messageName(expected)));
    }
    reply.emplace(Reply{got, "reply to " + what});
    return Arrival::awaited;
  };
  // A server that answers nothing at all, not even poll data, is lost rather than slow.
  for (;;) {
    const auto quietSince = std::max(lastHeard_, sent);
    if (Clock::now() - quietSince >= timeouts_.silence) loseSilentLink(quietSince);
    if (receiveUntil(std::min(deadline, quietSince + timeouts_.silence), "", take)) return std::move(*reply);
    if (Clock::now() >= deadline) break;
  }
  if (Clock::now() - std::max(lastHeard_, sent) >= timeouts_.silence) loseSilentLink(std::max(lastHeard_, sent));
  QV_THROW(ApiTimeoutException("Timed out after " + std::to_string(timeout.count()) +
                               " ms waiting for the data server's reply to " + what + "."));
}

BinmsgConnection::Reply BinmsgConnection::request(FrameBuilder&& frame, MessageCode message,
                                                  const std::string& path) {
  const uint16_t reference = send(std::move(frame));
  return awaitReply(reference, message, binmsg::replyCode(message), path, timeouts_.reply);
}

std::optional<BinmsgConnection::Reply> BinmsgConnection::sendSet(FrameBuilder&& frame, MessageCode message,
                                                                 const NodePath& path, SetValueMode mode) {
  if (!waitsForReply(mode)) {
    send(std::move(frame));
    return std::nullopt;
  }
  return request(std::move(frame), message, path.string());
}

void BinmsgConnection::connect(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  if (!isKnownApiLevel(apiLevel)) {
    QV_LOG(warning) << "API level " << static_cast<int32_t>(apiLevel)
                    << " is not supported by the binary message protocol.";
    QV_THROW(ApiLevelException());
  }
  disconnect();
  const auto deadline = Clock::now() + timeouts_.connect;
  auto raw = std::make_unique<IoSessionRaw>(host, port, timeouts_.connect);
  endpoint_ = raw->endpoint();
  const std::string block = raw->readBlock(binmsg::kHelloSize, deadline);
  if (block.empty()) {
    QV_THROW(binmsg::NoHelloException("The data server at " + raw->endpoint() + " sent no hello within " +
                                      std::to_string(timeouts_.connect.count()) + " ms."));
  }
  const binmsg::ServerHello hello = binmsg::parseHello(block);
  if (block.size() < binmsg::kHelloSize) {
    QV_THROW(ApiConnectionException("The data server at " + raw->endpoint() + " sent an incomplete hello (" +
                                    std::to_string(block.size()) + " of " +
                                    std::to_string(binmsg::kHelloSize) + " bytes)."));
  }
  session_ = std::move(raw);
  try {
    FrameBuilder frame(MessageCode::connect, 0);
    frame.u32(static_cast<uint32_t>(apiLevel)).u32(Version::current().toPacked());
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    const uint16_t reference = send(std::move(frame));
    const Reply reply =
        awaitReply(reference, MessageCode::connect, binmsg::replyCode(MessageCode::connect), {}, left);
    PayloadReader reader = reply.reader();
    const uint32_t granted = reader.u32("API level");
    reader.finish();
    if (granted != static_cast<uint32_t>(apiLevel)) {
      QV_THROW(binmsg::MalformedMessageException("the data server granted API level " + std::to_string(granted) +
                                                 " instead of " + std::to_string(apiLevel)));
    }
  } catch (const ApiTimeoutException&) {
    const std::string endpoint = session_ ? session_->endpoint() : host + ":" + std::to_string(port);
    disconnect();
    QV_THROW(ApiConnectionException("The data server at " + endpoint + " did not accept the connection within " +
                                    std::to_string(timeouts_.connect.count()) + " ms."));
  } catch (...) {
    // A connect that failed leaves a session never connected, not a lost one.
    disconnect();
    throw;
  }
  apiLevel_ = apiLevel;
  brixo_ = hello.brixo;
  serverVersion_ = hello.version;
}

// A server that went away is seen at once, not only at the next request; poll data that arrived
// before still counts as a live connection until it is polled.
bool BinmsgConnection::isConnected() const {
  return session_ != nullptr && session_->isOpen() && (!pendingPollData_.empty() || !session_->peerClosed());
}

void BinmsgConnection::disconnect() {
  dropSession();
  lost_.reset();
  pendingPollData_.clear();
  lostPollData_.clear();
}

bool BinmsgConnection::isBrixoServer() const { return brixo_; }

void BinmsgConnection::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  cancelCallback_ = std::move(callback);
}

void BinmsgConnection::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  progressCallback_ = std::move(callback);
}

QVAPIVersion_enum BinmsgConnection::connectionApiLevel() const { return apiLevel_; }

bool BinmsgConnection::hasNewGetSupport() const { return !brixo_; }

bool BinmsgConnection::hasTransactionSupport() const { return true; }

bool BinmsgConnection::isServerRevisionAvailable() const { return true; }

void BinmsgConnection::updateDevices() {
  request(FrameBuilder(MessageCode::updateDevices, 0), MessageCode::updateDevices).reader().finish();
}

void BinmsgConnection::disconnectDevice(const DeviceSerial& serial) {
  FrameBuilder frame(MessageCode::disconnectDevice, 0);
  frame.str(serial.toString());
  request(std::move(frame), MessageCode::disconnectDevice).reader().finish();
}

void BinmsgConnection::sync() {
  const Reply reply = request(FrameBuilder(MessageCode::sync, 0), MessageCode::sync);
  binmsg::decodeSyncReply(reply.frame.payload, reply.context);
}

void BinmsgConnection::echoDevice(const DeviceSerial& serial) {
  FrameBuilder frame(MessageCode::echoDevice, 0);
  frame.str(serial.toString());
  request(std::move(frame), MessageCode::echoDevice).reader().finish();
}

void BinmsgConnection::connectDevice(const DeviceSerial& serial, const DeviceInterface& deviceInterface,
                                     const std::string& parameters) {
  FrameBuilder frame(MessageCode::connectDevice, 0);
  frame.str(serial.toString()).u32(deviceInterface.flags()).str(parameters);
  request(std::move(frame), MessageCode::connectDevice).reader().finish();
}

std::vector<std::string> BinmsgConnection::listNodes(const NodePaths& paths, uint32_t flags) {
  FrameBuilder frame(MessageCode::listNodes, 0);
  frame.u32(flags).str(paths.joined());
  const Reply reply = request(std::move(frame), MessageCode::listNodes, paths.joined());
  PayloadReader reader = reply.reader();
  std::vector<std::string> result = readPathList(reader);
  reader.finish();
  return result;
}

JsonString BinmsgConnection::listNodesJson(const NodePaths& paths, uint32_t flags) {
  FrameBuilder frame(MessageCode::listNodesJson, 0);
  frame.u32(flags).str(paths.joined());
  const Reply reply = request(std::move(frame), MessageCode::listNodesJson, paths.joined());
  PayloadReader reader = reply.reader();
  std::string text(reader.str("JSON text"));
  reader.finish();
  return JsonString(std::move(text));
}

std::vector<std::unique_ptr<LazyNodeEvent>> BinmsgConnection::getNodes(const NodePaths& paths, uint32_t flags) {
  FrameBuilder frame(MessageCode::getNodes, 0);
  frame.u32(flags).str(paths.joined());
  const Reply reply = request(std::move(frame), MessageCode::getNodes, paths.joined());
  std::vector<binmsg::ReceivedEvent> received = binmsg::decodeGetNodesReply(reply.frame.payload, reply.context);
  std::vector<std::unique_ptr<LazyNodeEvent>> events;
  events.reserve(received.size());
  for (auto& value : received) {
    events.push_back(std::make_unique<BinmsgLazyNodeEvent>(std::move(value)));
  }
  return events;
}

void BinmsgConnection::getSample(const NodePath& path, void* buffer, size_t bufferSize, uint16_t sampleType) {
  const std::size_t expectedSize = fixedRecordSize(sampleType);
  if (expectedSize != 0 && bufferSize < expectedSize) {
    QV_THROW(ApiLengthException("A buffer of " + std::to_string(bufferSize) + " bytes cannot hold a sample of type " +
                                std::to_string(sampleType) + " (" + std::to_string(expectedSize) + " bytes)."));
  }
  FrameBuilder frame(MessageCode::getSample, 0);
  frame.str(path.string()).u16(sampleType);
  const Reply reply = request(std::move(frame), MessageCode::getSample, path.string());
  PayloadReader reader = reply.reader();
  const uint16_t type = reader.u16("sample type");
  const auto record = reader.bytes("sample");
  reader.finish();
  if (type != sampleType) {
    reader.fail("sample of type " + std::to_string(type) + " where type " + std::to_string(sampleType) +
                " was asked for");
  }
  if (record.size() != fixedRecordSize(type)) {
    reader.fail("sample of " + std::to_string(record.size()) + " bytes for sample type " + std::to_string(type));
  }
  if (record.size() > bufferSize) {
    QV_THROW(ApiLengthException("A buffer of " + std::to_string(bufferSize) + " bytes cannot hold a sample of " +
                                std::to_string(record.size()) + " bytes."));
  }
  std::memcpy(buffer, record.data(), record.size());
}

int64_t BinmsgConnection::getIntegerData(const NodePath& path) {
  FrameBuilder frame(MessageCode::getInteger, 0);
  frame.str(path.string());
  const Reply reply = request(std::move(frame), MessageCode::getInteger, path.string());
  PayloadReader reader = reply.reader();
  const int64_t value = reader.i64("value");
  reader.finish();
  return value;
}

double BinmsgConnection::getDoubleData(const NodePath& path) {
  FrameBuilder frame(MessageCode::getDouble, 0);
  frame.str(path.string());
  const Reply reply = request(std::move(frame), MessageCode::getDouble, path.string());
  PayloadReader reader = reply.reader();
  const double value = reader.f64("value");
  reader.finish();
  return value;
}

std::complex<double> BinmsgConnection::getComplexData(const NodePath& path) {
  FrameBuilder frame(MessageCode::getComplex, 0);
  frame.str(path.string());
  const Reply reply = request(std::move(frame), MessageCode::getComplex, path.string());
  PayloadReader reader = reply.reader();
  const double real = reader.f64("real part");
  const double imag = reader.f64("imaginary part");
  reader.finish();
  return {real, imag};
}

std::vector<uint8_t> BinmsgConnection::getBinaryData(const NodePath& path) {
  FrameBuilder frame(MessageCode::getBytes, 0);
  frame.str(path.string());
  const Reply reply = request(std::move(frame), MessageCode::getBytes, path.string());
  PayloadReader reader = reply.reader();
  const auto bytes = reader.bytes("value");
  reader.finish();
  return {bytes.begin(), bytes.end()};
}

std::optional<double> BinmsgConnection::setDoubleData(const NodePath& path, double value, SetValueMode mode) {
  checkMode(mode);
  FrameBuilder frame(MessageCode::setDouble, 0);
  frame.str(path.string()).u8(static_cast<uint8_t>(mode)).f64(value);
  return grantedValue(sendSet(std::move(frame), MessageCode::setDouble, path, mode),
                      [](PayloadReader& reader) { return reader.f64("value"); });
}

std::optional<std::complex<double>> BinmsgConnection::setComplexData(const NodePath& path,
                                                                     const std::complex<double>& value,
                                                                     SetValueMode mode) {
  checkMode(mode);
  FrameBuilder frame(MessageCode::setComplex, 0);
  frame.str(path.string()).u8(static_cast<uint8_t>(mode)).f64(value.real()).f64(value.imag());
  return grantedValue(sendSet(std::move(frame), MessageCode::setComplex, path, mode), [](PayloadReader& reader) {
    const double real = reader.f64("real part");
    const double imag = reader.f64("imaginary part");
    return std::complex<double>(real, imag);
  });
}

std::optional<int64_t> BinmsgConnection::setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) {
  checkMode(mode);
  FrameBuilder frame(MessageCode::setInteger, 0);
  frame.str(path.string()).u8(static_cast<uint8_t>(mode)).i64(value);
  return grantedValue(sendSet(std::move(frame), MessageCode::setInteger, path, mode),
                      [](PayloadReader& reader) { return reader.i64("value"); });
}

void BinmsgConnection::setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) {
  checkMode(mode);
  FrameBuilder frame(MessageCode::setBytes, 0);
  frame.str(path.string()).u8(static_cast<uint8_t>(mode)).bytes(value);
  if (const auto reply = sendSet(std::move(frame), MessageCode::setBytes, path, mode)) {
    reply->reader().finish();
  }
}

void BinmsgConnection::setStringData(const NodePath& path, const std::string& value, SetValueMode mode) {
  checkMode(mode);
  FrameBuilder frame(MessageCode::setString, 0);
  frame.str(path.string()).u8(static_cast<uint8_t>(mode)).str(value);
  if (const auto reply = sendSet(std::move(frame), MessageCode::setString, path, mode)) {
    reply->reader().finish();
  }
}

void BinmsgConnection::setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                                 size_t count, SetValueMode mode) {
  checkMode(mode);
  const std::size_t size = elementSizeChecked(elementType);
  checkValueSize(count, size);
  if (data == nullptr && count != 0) {
    QV_THROW(QVAPIException("No data given for the vector to be written to " + path.string() + "."));
  }
  session();
  // The protocol sends a vector as one frame: a transfer can be stopped only before it starts.
  if (const auto cancel = cancelCallback_.lock(); cancel && cancel->cancel()) {
    QV_THROW(QVInterruptException("The vector transfer to " + path.string() + " was cancelled."));
  }
  const std::size_t byteCount = count * size;
  FrameBuilder frame(MessageCode::setVector, 0);
  frame.str(path.string()).u8(static_cast<uint8_t>(mode)).u8(static_cast<uint8_t>(elementType)).u64(count);
  frame.u32(static_cast<uint32_t>(byteCount));
  if (byteCount != 0) {
    std::memcpy(frame.extend(byteCount), data, byteCount);
  }
  const uint16_t reference = send(std::move(frame), true);
  if (waitsForReply(mode)) {
    awaitReply(reference, MessageCode::setVector, binmsg::replyCode(MessageCode::setVector), path.string(),
               timeouts_.reply)
        .reader()
        .finish();
  }
}

void BinmsgConnection::beginTransaction() {
  request(FrameBuilder(MessageCode::transactionBegin, 0), MessageCode::transactionBegin).reader().finish();
}

void BinmsgConnection::endTransaction() {
  // Older servers finish transactions in their alternative set mode.
  const MessageCode message = brixo_ ? MessageCode::transactionEndAlt : MessageCode::transactionEnd;
  const uint16_t reference = send(FrameBuilder(message, 0));
  awaitReply(reference, message, binmsg::code(MessageCode::transactionEndReply), {}, timeouts_.transaction)
      .reader()
      .finish();
}

void BinmsgConnection::poll(QVEvent& event, std::chrono::milliseconds timeout) {
  receivePollData(event, timeout, false);
}

std::span<const uint8_t> BinmsgConnection::pollKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) {
  return receivePollData(event, timeout, true);
}

std::span<const uint8_t> BinmsgConnection::receivePollData(QVEvent& event, std::chrono::milliseconds timeout,
                                                           bool keepSamples) {
  // An empty poll leaves no path of an earlier one behind.
  clearEvent(event);
  if (!pendingPollData_.empty()) {
    const auto payload = pendingPollData_.front();
    try {
      binmsg::decodePollData(payload, event);
    } catch (...) {
      noteLostPollData(payload);
      pendingPollData_.pop();
      throw;
    }
    pendingPollData_.pop();
    return {};
  }
  std::span<const uint8_t> kept;
  const auto take = [&](const FrameView& got) {
    if (answersProbe(got)) {
      return Arrival::kept;
    }
    if (got.header.code != binmsg::code(MessageCode::pollData)) {
      return Arrival::unwanted;
    }
    if (!admitPollData(got)) {
      return Arrival::kept;
    }
    try {
      kept = binmsg::decodePollData(got.payload, event, keepSamples);
    } catch (...) {
      noteLostPollData(got.payload);
      throw;
    }
    return Arrival::awaited;
  };
  // In slices up to each look at the link, so that a long time-out neither probes late nor waits
  // past the silence limit.
  const auto deadline = Clock::now() + timeout;
  // What arrived while nobody read is heard before the link is judged.
  if (receiveUntil(Clock::now(), " while polling", take)) return kept;
  do {
    if (receiveUntil(std::min(deadline, watchLink()), " while polling", take)) break;
  } while (Clock::now() < deadline);
  return kept;
}

void BinmsgConnection::subscribe(const NodePath& path) {
  FrameBuilder frame(MessageCode::subscribe, 0);
  frame.str(path.string());
  // The current values come before the reply, which names the nodes.
  subscribed_.add(path.string());
  const ScopeGuard asked([&] { subscribed_.release(path.string()); });
  const Reply reply = request(std::move(frame), MessageCode::subscribe, path.string());
  PayloadReader reader = reply.reader();
  const std::vector<std::string> paths = readPathList(reader);
  reader.finish();
  for (const std::string& each : paths) subscribed_.add(each);
}

std::vector<std::string> BinmsgConnection::unsubscribe(const NodePath& path) {
  FrameBuilder frame(MessageCode::unsubscribe, 0);
  frame.str(path.string());
  const Reply reply = request(std::move(frame), MessageCode::unsubscribe, path.string());
  PayloadReader reader = reply.reader();
  std::vector<std::string> paths = readPathList(reader);
  reader.finish();
  subscribed_.erase(path.string());
  for (const std::string& each : paths) subscribed_.erase(each);
  return paths;
}

bool BinmsgConnection::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) {
  if (brixo_) {
    if (subscribe) {
      this->subscribe(path);
    } else {
      unsubscribe(path);
    }
    return false;
  }
  FrameBuilder frame(subscribe ? MessageCode::asyncSubscribe : MessageCode::asyncUnsubscribe, 0);
  frame.str(path.string()).u32(tag);
  send(std::move(frame));
  // Its outcome comes later: an unsubscription ends with it, since the values streamed before it
  // still come.
  if (subscribe) subscribed_.add(path.string());
  return true;
}

void BinmsgConnection::getValueAsPollData(const NodePath& path) {
  FrameBuilder frame(MessageCode::getAsPollData, 0);
  frame.str(path.string());
  // The values come before the reply.
  gets_.add(path.string());
  const ScopeGuard asked([&] { gets_.release(path.string()); });
  request(std::move(frame), MessageCode::getAsPollData, path.string()).reader().finish();
}

bool BinmsgConnection::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  if (brixo_) {
    getValueAsPollData(path);
    return false;
  }
  FrameBuilder frame(MessageCode::asyncGetAsPollData, 0);
  frame.str(path.string()).u32(tag);
  send(std::move(frame));
  gets_.add(path.string());
  return true;
}

BinmsgLazyNodeEvent::BinmsgLazyNodeEvent(binmsg::ReceivedEvent value) : value_(std::move(value)) {}

BinmsgLazyNodeEvent::~BinmsgLazyNodeEvent() = default;

void BinmsgLazyNodeEvent::fillEvent(QVEvent& event) {
  binmsg::fillEvent(binmsg::EventView{value_.valueType, value_.count, value_.path, value_.data}, event);
}

std::optional<LongByteArray> BinmsgLazyNodeEvent::longByteArray() const {
  return binmsg::longByteArray(binmsg::EventView{value_.valueType, value_.count, value_.path, value_.data});
}

}  // namespace quvane
