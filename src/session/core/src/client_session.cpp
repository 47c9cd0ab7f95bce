#include "quvane/session/client_session.hpp"

#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "quvane/command_log/api_command_info.hpp"
#include "quvane/connection/client_connection.hpp"
#include "quvane/connection/value_size.hpp"
#include "quvane/foundation/device_interface.hpp"
#include "quvane/foundation/device_serial.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/mem_file.hpp"
#include "quvane/foundation/node_path_text.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/node_props/standard_node_props.hpp"
#include "quvane/node_props/value_preprocessor.hpp"
#include "quvane/poll/async_request_tracker.hpp"
#include "quvane/poll/client_command_processor.hpp"
#include "quvane/poll/device_timestamps.hpp"
#include "quvane/session/fenvik_waveform_preprocessor.hpp"
#include "quvane/poll/lazy_device_type.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/nodes/path_parsing.hpp"
#include "quvane/poll/poll_commands.hpp"
#include "quvane/poll/stream_order.hpp"
#include "quvane/poll/vector_deserializers.hpp"
#include "session_internals.hpp"

namespace quvane {
namespace {

/// A set kept in an open transaction until its end sends it.
struct QueuedSet {
  struct Vector {
    QVVectorElementType_enum elementType;
    size_t count;
    std::vector<uint8_t> bytes;
  };
  NodePath path;
  std::variant<double, int64_t, std::complex<double>, std::vector<uint8_t>, Vector> value;
};

/// The part of a node path up to and including its second slash, lower-case: "/dev1234/", "/qv/"
/// or "/session/"; empty when the path has no such first element.
std::string basePath(const std::string& path) {
  if (path.size() < 2 || path[0] != '/') return {};
  const size_t end = path.find('/', 1);
  const std::string element =
      detail::toLowerAscii(path.substr(1, end == std::string::npos ? std::string::npos : end - 1));
  const bool device = element.size() > 3 && element.compare(0, 3, "dev") == 0 &&
                      element.find_first_not_of("0123456789", 3) == std::string::npos;
  if (!device && element != "qv" && element != "session") return {};
  return "/" + element + "/";
}

/// Why a connect failed, naming the server once: a reason that already names it stands alone.
std::string connectFailureText(const std::string& endpoint, const std::exception& e) {
  const std::string reason = reasonOf(e);
  if (reason.find(endpoint) != std::string::npos) return reason;
  return "Unable to connect to the data server at " + endpoint + ": " + reason;
}

void checkTimeValue(double value, const std::string& what, const std::string& path) {
  if (!std::isfinite(value) || value <= 0) {
    QV_THROW(QVAPIException("The data server reported an invalid " + what + " (" + std::to_string(value) +
                            ") for '" + path + "'."));
  }
}

/// What a call does to the node its path names, for the refusal of a path that names none.
enum class Reach { write, subscribe, unsubscribe, read };

/// A path without a single element ("" or "/") is the root, which holds every node of the server:
/// a caller whose path is missing must never write, subscribe or read all of them.
void belowRoot(const NodePath& path, Reach reach) {
  if (!tokenizePath(path.string()).empty()) return;
  static constexpr const char* kVerbs[] = {"write", "subscribe to", "unsubscribe from", "read"};
  QV_THROW(QVAPIException("No node path was given: an empty path would " +
                              std::string(kVerbs[static_cast<int>(reach)]) + " every node of the data server.",
                          QV_ERROR_INVALID_ARGUMENT));
}

void belowRoot(const NodePaths& paths, Reach reach) {
  if (paths.empty()) belowRoot(NodePath(), reach);
  for (const NodePath& path : paths) belowRoot(path, reach);
}

}  // namespace

struct ClientSession::State {
  State(ClientSession& session, std::unique_ptr<ClientConnection> connection_, std::string host_,
        uint16_t port_, QVAPIVersion_enum apiLevel_)
      : connection(std::move(connection_)),
        host(std::move(host_)),
        port(port_),
        apiLevel(apiLevel_),
        // Not value-initialised: zeroing 4 MiB per session buys nothing, every reader is bounded
        // by the count that the connection writes.
        buffer(std::make_unique_for_overwrite<QVEvent>()),
        postProcessor(session) {
    if (!connection) {
      QV_THROW(QVInternalException("A client session needs a connection."));
    }
    detail::clearEvent(*buffer);
    buffer->value = buffer->data;
    processor = std::make_unique<detail::ClientCommandProcessor>(
        session,
        [this](double duration, uint64_t timeout) {
          log<BasicApiCommandInfo>(ApiCommand::poll, duration, static_cast<int64_t>(timeout));
        },
        tracker, lastPollTime, static_cast<int32_t>(apiLevel), deviceTimestamps, *buffer);
  }

  template <typename Entry, typename... Args>
  void log(Args&&... args) {
    if (commandLog != nullptr) {
      const Entry entry(std::forward<Args>(args)...);
      commandLog->record(entry);
    }
  }

  std::string endpoint() const { return host + ":" + std::to_string(port); }

  /// Forgets everything learnt from the server the session was connected to.
  void forgetServer() noexcept {
    timeBases.clear();
    maxDemodRates.clear();
    deviceTypes.clear();
    transaction.reset();
    processor->clearPollState();
    streamOrder.clear();
    lostPollData.clear();
  }

  /// Drops the polled records whose timestamps step back, counting them lost under their path.
  void screen(QVEvent& event, std::span<const uint8_t>& kept) {
    const std::size_t dropped = streamOrder.screen(event, kept);
    if (dropped == 0) return;
    const std::string path = getEventPath(event);
    QV_LOG(error) << dropped << " records of " << path
                  << " whose timestamps step back (sent before, or twice) are dropped as lost data.";
    lostPollData[path] += dropped;
    if (event.count == 0) clearEvent(event);
  }

  std::unique_ptr<ClientConnection> connection;
  std::string host;
  uint16_t port;
  QVAPIVersion_enum apiLevel;
  ApiCommandInfoSink* commandLog = nullptr;
  AsyncRequestTracker tracker;
  std::chrono::steady_clock::time_point lastPollTime{};
  DeviceTimestamps deviceTimestamps;
  std::unique_ptr<QVEvent> buffer;
  NodePostProcessor postProcessor;
  std::unique_ptr<detail::ClientCommandProcessor> processor;
  std::map<std::string, double> timeBases;
  std::map<std::string, double> maxDemodRates;
  std::map<std::string, DeviceType> deviceTypes;
  std::optional<std::vector<QueuedSet>> transaction;
  StreamOrder streamOrder;
  // Batches that the session dropped, by path as received.
  std::map<std::string, uint64_t> lostPollData;
};

ClientSession::ClientSession(std::unique_ptr<ClientConnection> connection, std::string host, uint16_t port,
                             QVAPIVersion_enum apiLevel) {
  static std::once_flag registered;
  std::call_once(registered,
                 [] { deviceNodeProps().addValuePreprocessor(&FenvikWaveformPreprocessor::instance()); });
  state_ = std::make_unique<State>(*this, std::move(connection), std::move(host), port, apiLevel);
}

ClientSession::~ClientSession() {
  if (state_->transaction && !state_->transaction->empty()) {
    QV_LOG(warning) << "A transaction that was never ended is dropped with " << state_->transaction->size()
                    << " unsent sets.";
  }
  state_->processor->clearPollState();
}

std::unique_ptr<ClientSession> ClientSession::clone() const {
  return std::make_unique<ClientSession>(state_->connection->clone(), state_->host, state_->port,
                                         state_->apiLevel);
}

void ClientSession::setCommandLog(ApiCommandInfoSink* sink) noexcept { state_->commandLog = sink; }

ApiCommandInfoSink* ClientSession::commandLog() const noexcept { return state_->commandLog; }

void ClientSession::recordCommand(const ApiCommandInfo& entry) {
  if (state_->commandLog != nullptr) state_->commandLog->record(entry);
}

void ClientSession::logStringCommand(uint32_t code, const NodePath& path, std::string value) {
  state_->log<GenericApiCommandInfo<std::string>>(code, path.string(), std::move(value));
}

const std::string& ClientSession::host() const noexcept { return state_->host; }
uint16_t ClientSession::port() const noexcept { return state_->port; }
QVAPIVersion_enum ClientSession::apiLevel() const noexcept { return state_->apiLevel; }
ClientConnection& ClientSession::connection() noexcept { return *state_->connection; }
QVEvent& ClientSession::eventBuffer() noexcept { return *state_->buffer; }
detail::ClientCommandProcessor& ClientSession::commandProcessor() noexcept { return *state_->processor; }

void ClientSession::connect() {
  State& s = *state_;
  s.deviceTimestamps.clear();
  if (s.connection->isConnected()) return;
  s.forgetServer();
  try {
    s.connection->connect(s.host, s.port, s.apiLevel);
  } catch (const ApiLevelException& e) {
    QV_THROW(QVAPIException("The data server at " + s.endpoint() + " refused API level " +
                                std::to_string(static_cast<int32_t>(s.apiLevel)) + ": " + e.what(),
                            e.code()));
  } catch (const ClientException& e) {
    // The cause's own code (refused, unknown host, API level, time-out), so that callers can act on it.
    QV_THROW(QVAPIException(connectFailureText(s.endpoint(), e), e.code()));
  } catch (const std::exception& e) {
    QV_THROW(QVAPIException(connectFailureText(s.endpoint(), e), QV_ERROR_GENERAL));
  }
  s.log<ConnectServerInfo>(s.host, s.port, static_cast<int32_t>(s.apiLevel));
  if (!s.connection->isServerRevisionAvailable()) return;
  int64_t revision = 0;
  try {
    revision = s.connection->getIntegerData(NodePath("/qv/about/revision"));
  } catch (const std::exception& e) {
    s.connection->disconnect();
    // A link lost on the way keeps its code: the caller reconnects as after any lost link.
    const auto* client = dynamic_cast<const ClientException*>(&e);
    QV_THROW(
        QVAPIException("Unable to read the revision of the data server at " + s.endpoint() + ": " + e.what(),
                       client != nullptr && client->code() == QV_ERROR_CONNECTION ? QV_ERROR_CONNECTION
                                                                                  : QV_ERROR_GENERAL));
  }
  if (revision < static_cast<int64_t>(kMinimumServerRevision)) {
    s.connection->disconnect();
    const std::string found = revision < 0 || revision > UINT32_MAX
                                  ? std::to_string(revision)
                                  : Version::fromRevision(static_cast<uint32_t>(revision)).toString();
    QV_THROW(QVAPIException("The data server at " + s.endpoint() + " has revision " + found +
                                ", older than " + Version::fromRevision(kMinimumServerRevision).toString() +
                                ", the oldest this client supports. Please update the data server.",
                            QV_ERROR_GENERAL));
  }
}

void ClientSession::disconnect() {
  State& s = *state_;
  if (s.transaction) abandonTransaction();
  s.processor->clearPollState();
  s.streamOrder.clear();
  s.connection->disconnect();
}

bool ClientSession::isConnected() const { return state_->connection->isConnected(); }

QVAPIVersion_enum ClientSession::connectionApiLevel() const {
  return state_->connection->connectionApiLevel();
}

void ClientSession::execute(ClientCommand& command) { command.execute(*state_->processor); }

void ClientSession::pollEvent(QVEvent& event, std::chrono::milliseconds timeout) {
  state_->connection->poll(event, timeout);
  std::span<const uint8_t> kept;
  state_->screen(event, kept);
}

std::span<const uint8_t> ClientSession::pollEventKeepingSamples(QVEvent& event, std::chrono::milliseconds timeout) {
  std::span<const uint8_t> kept = state_->connection->pollKeepingSamples(event, timeout);
  state_->screen(event, kept);
  return kept;
}

void ClientSession::dropPollDataBefore(const DeviceSerial& device, uint64_t timestamp) {
  state_->connection->dropPollDataBefore(device, timestamp);
}

std::map<std::string, uint64_t> ClientSession::takeLostPollData() {
  std::map<std::string, uint64_t> lost = state_->connection->takeLostPollData();
  for (const auto& [path, count] : std::exchange(state_->lostPollData, {})) lost[path] += count;
  return lost;
}

void ClientSession::pollAndAppend(uint64_t timeoutMs, CoreNodeTree& tree, uint32_t pollFlags,
                                  double durationSeconds) {
  PollAndAppend command(durationSeconds, timeoutMs, tree, pollFlags);
  execute(command);
}

double ClientSession::getTimeBase(const NodePath& path) {
  State& s = *state_;
  const std::string base = basePath(path.string());
  if (base.empty()) {
    QV_THROW(QVAPIException("Could not extract base path from '" + path.string() + "'."));
  }
  if (auto found = s.timeBases.find(base); found != s.timeBases.end()) return found->second;
  double timeBase = 0;
  if (base == "/qv/" || base == "/session/") {
    const double clockbase = s.connection->getDoubleData(NodePath("/qv/clockbase"));
    checkTimeValue(clockbase, "clock base", "/qv/clockbase");
    timeBase = 1.0 / clockbase;
  } else {
    const std::string node = base + "system/properties/timebase";
    timeBase = s.connection->getDoubleData(NodePath(node));
    checkTimeValue(timeBase, "time base", node);
  }
  s.timeBases.emplace(base, timeBase);
  return timeBase;
}

double ClientSession::getMaxDemodRate(const NodePath& path) {
  State& s = *state_;
  const std::string device = extractDeviceFromPath(path.string());
  if (device.empty()) {
    QV_THROW(QVAPIException("Could not extract device from '" + path.string() + "'."));
  }
  if (auto found = s.maxDemodRates.find(device); found != s.maxDemodRates.end()) return found->second;
  const std::string node = "/" + device + "/system/properties/maxdemodrate";
  const double rate = s.connection->getDoubleData(NodePath(node));
  checkTimeValue(rate, "maximum demodulator rate", node);
  s.maxDemodRates.emplace(device, rate);
  return rate;
}

double ClientSession::getDouble(const NodePath& path) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getDouble, path.string());
  return state_->connection->getDoubleData(path);
}

int64_t ClientSession::getInt(const NodePath& path) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getInt, path.string());
  return state_->connection->getIntegerData(path);
}

std::complex<double> ClientSession::getComplex(const NodePath& path) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getComplex, path.string());
  return state_->connection->getComplexData(path);
}

std::string ClientSession::getString(const NodePath& path) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getString, path.string());
  const std::vector<uint8_t> bytes = state_->connection->getBinaryData(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> ClientSession::getByte(const NodePath& path) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getByte, path.string());
  return state_->connection->getBinaryData(path);
}

QVDemodSample ClientSession::getSample(const NodePath& path) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getSample, path.string());
  if (lowerAscii(path.string()).find("/demods/") == std::string::npos) {
    QV_THROW(QVException("getSample is only supported for demod samples."));
  }
  QVDemodSample sample{};
  state_->connection->getSample(path, &sample, sizeof(sample), QV_VALUE_TYPE_DEMOD_SAMPLE);
  return sample;
}

QVDioSample ClientSession::getDIO(const NodePath& path) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getDIO, path.string());
  QVDioSample sample{};
  state_->connection->getSample(path, &sample, sizeof(sample), QV_VALUE_TYPE_DIO_SAMPLE);
  return sample;
}

QVAuxInSample ClientSession::getAuxInSample(const NodePath& path) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getAuxInSample, path.string());
  QVAuxInSample sample{};
  state_->connection->getSample(path, &sample, sizeof(sample), QV_VALUE_TYPE_AUXIN_SAMPLE);
  return sample;
}

QvNodeList ClientSession::get(const NodePaths& paths, uint32_t flags) {
  belowRoot(paths, Reach::read);
  State& s = *state_;
  s.log<GenericApiCommandInfo<unsigned int>>(ApiCommand::get, paths.joined(), flags);
  detail::NodeListBuilder builder(static_cast<int32_t>(s.apiLevel));
  if (s.connection->hasNewGetSupport()) {
    QVEvent& event = *s.buffer;
    const std::vector<std::unique_ptr<LazyNodeEvent>> values = s.connection->getNodes(paths, flags);
    // Some data servers answer a read of paths that name no node with no value at all instead of
    // an error; an empty answer is no read.
    if (values.empty()) {
      QV_THROW(ApiNotFoundException(paths.joined()));
    }
    for (const auto& value : values) {
      if (const auto whole = value->longByteArray()) {
        builder.append(*whole);
        continue;
      }
      do {
        detail::clearEvent(event);
        value->fillEvent(event);
        builder.append(event);
      } while (value->hasMoreData());
    }
  } else {
    detail::readSubtreeBySubscription(*this, paths, flags, builder);
  }
  QvNodeList nodes = builder.take();
  for (const auto& node : nodes) s.postProcessor.process(*node);
  return nodes;
}

namespace {

/// A listing of no path is one of the root, said so to every connection: the broker would ask no
/// data server for a list without paths.
NodePaths rootWhenEmpty(const NodePaths& paths) { return paths.empty() ? NodePaths({NodePath()}) : paths; }

}  // namespace

std::vector<std::string> ClientSession::listNodes(const NodePaths& paths, uint32_t flags) {
  state_->log<GenericApiCommandInfo<unsigned int>>(ApiCommand::listNodes, paths.joined(), flags);
  return state_->connection->listNodes(rootWhenEmpty(paths), flags);
}

std::string ClientSession::listNodesJson(const NodePaths& paths, uint32_t flags) {
  std::string text = state_->connection->listNodesJson(rootWhenEmpty(paths), flags).string();
  // A server that lists nothing may answer with no text at all, which is no JSON.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return "{\n}\n";
  return text;
}

void ClientSession::setDouble(const NodePath& path, double value) {
  belowRoot(path, Reach::write);
  state_->log<GenericApiCommandInfo<double>>(ApiCommand::setDouble, path.string(), value);
  state_->connection->setDoubleData(path, value, SetValueMode::plain);
}

void ClientSession::setInt(const NodePath& path, int64_t value) {
  belowRoot(path, Reach::write);
  state_->log<GenericApiCommandInfo<long long>>(ApiCommand::setInt, path.string(), value);
  state_->connection->setIntegerData(path, value, SetValueMode::plain);
}

void ClientSession::setComplex(const NodePath& path, double real, double imag) {
  belowRoot(path, Reach::write);
  state_->log<GenericApiCommandInfo<std::complex<double>>>(ApiCommand::setComplex, path.string(),
                                                           std::complex<double>(real, imag));
  state_->connection->setComplexData(path, {real, imag}, SetValueMode::plain);
}

void ClientSession::setString(const NodePath& path, const std::string& value) {
  belowRoot(path, Reach::write);
  logStringCommand(ApiCommand::setString, path, value);
  state_->connection->setStringData(path, value, SetValueMode::plain);
}

void ClientSession::setByte(const NodePath& path, const std::vector<uint8_t>& value) {
  belowRoot(path, Reach::write);
  checkValueSize(value.size(), 1);
  logStringCommand(ApiCommand::setByte, path, std::string(value.begin(), value.end()));
  state_->connection->setBinaryData(path, value, SetValueMode::plain);
}

double ClientSession::syncSetDouble(const NodePath& path, double value) {
  belowRoot(path, Reach::write);
  state_->log<GenericApiCommandInfo<double>>(ApiCommand::syncSetDouble, path.string(), value);
  return state_->connection->setDoubleData(path, value, SetValueMode::sync).value_or(value);
}

int64_t ClientSession::syncSetInt(const NodePath& path, int64_t value) {
  belowRoot(path, Reach::write);
  state_->log<GenericApiCommandInfo<long long>>(ApiCommand::syncSetInt, path.string(), value);
  return state_->connection->setIntegerData(path, value, SetValueMode::sync).value_or(value);
}

void ClientSession::syncSetString(const NodePath& path, const std::string& value) {
  belowRoot(path, Reach::write);
  logStringCommand(ApiCommand::syncSetString, path, value);
  state_->connection->setStringData(path, value, SetValueMode::sync);
}

void ClientSession::syncSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  belowRoot(path, Reach::write);
  checkValueSize(value.size(), 1);
  logStringCommand(ApiCommand::syncSetByte, path, std::string(value.begin(), value.end()));
  state_->connection->setBinaryData(path, value, SetValueMode::sync);
}

// The log has no asynchronous forms; a replayed script sets the same value plainly.
void ClientSession::asyncSetDouble(const NodePath& path, double value) {
  belowRoot(path, Reach::write);
  state_->log<GenericApiCommandInfo<double>>(ApiCommand::setDouble, path.string(), value);
  state_->connection->setDoubleData(path, value, SetValueMode::async);
}

void ClientSession::asyncSetInt(const NodePath& path, int64_t value) {
  belowRoot(path, Reach::write);
  state_->log<GenericApiCommandInfo<long long>>(ApiCommand::setInt, path.string(), value);
  state_->connection->setIntegerData(path, value, SetValueMode::async);
}

void ClientSession::asyncSetString(const NodePath& path, const std::string& value) {
  belowRoot(path, Reach::write);
  logStringCommand(ApiCommand::setString, path, value);
  state_->connection->setStringData(path, value, SetValueMode::async);
}

void ClientSession::asyncSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  belowRoot(path, Reach::write);
  checkValueSize(value.size(), 1);
  logStringCommand(ApiCommand::setByte, path, std::string(value.begin(), value.end()));
  state_->connection->setBinaryData(path, value, SetValueMode::async);
}

PreprocessedVector ClientSession::preprocessVector(const NodePath& path, const void* data,
                                                   QVVectorElementType_enum elementType, size_t count) {
  checkValueSize(count, elementSizeChecked(elementType));
  NodeProps& props = deviceNodeProps();
  const std::string device = extractDeviceFromPath(path.string());
  if (device.empty() || !props.hasProperty(path.string(), "preprocessor")) {
    return PreprocessedVector(data, elementType, count);
  }
  auto& types = state_->deviceTypes;
  auto found = types.find(device);
  if (found == types.end()) {
    found = types.emplace(device, fetchDeviceType(*this, device)).first;
  }
  const ValuePreprocessor* preprocessor = props.getValuePreprocessor(path.string(), found->second.toString());
  return preprocessor->process(data, elementType, count);
}

void ClientSession::setVector(const NodePath& path, const void* data, QVVectorElementType_enum elementType,
                              size_t count) {
  belowRoot(path, Reach::write);
  state_->log<GenericApiCommandInfo<VectorParams>>(ApiCommand::setVector, path.string(),
                                                   VectorParams{static_cast<uint32_t>(elementType), count});
  const PreprocessedVector vector = preprocessVector(path, data, elementType, count);
  state_->connection->setVector(path, vector.data(), vector.elementType(), vector.elementCount(),
                                SetValueMode::plain);
}

void ClientSession::beginTransaction() {
  State& s = *state_;
  if (!s.connection->hasTransactionSupport()) return;
  if (s.transaction) {
    QV_LOG(warning) << "A transaction was begun while another was open; the open one is abandoned.";
    abandonTransaction();
  }
  s.log<BeginTransactionInfo>(ApiCommand::beginTransaction);
  s.transaction.emplace();
}

void ClientSession::endTransaction() {
  State& s = *state_;
  if (!s.connection->hasTransactionSupport()) return;
  s.log<BasicApiCommandInfo>(ApiCommand::endTransaction);
  // Taken out first: whatever happens below, the transaction is over.
  std::vector<QueuedSet> sets = s.transaction ? std::move(*s.transaction) : std::vector<QueuedSet>{};
  s.transaction.reset();
  ClientConnection& connection = *s.connection;
  connection.beginTransaction();
  try {
    for (const QueuedSet& set : sets) {
      std::visit(
          [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            constexpr SetValueMode mode = SetValueMode::transactional;
            if constexpr (std::is_same_v<T, double>) {
              connection.setDoubleData(set.path, value, mode);
            } else if constexpr (std::is_same_v<T, int64_t>) {
              connection.setIntegerData(set.path, value, mode);
            } else if constexpr (std::is_same_v<T, std::complex<double>>) {
              connection.setComplexData(set.path, value, mode);
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
              connection.setBinaryData(set.path, value, mode);
            } else {
              connection.setVector(set.path, value.bytes.data(), value.elementType, value.count, mode);
            }
          },
          set.value);
    }
  } catch (...) {
    // Never leave the server's transaction open to collect later sets.
    try {
      if (connection.isConnected()) connection.endTransaction();
    } catch (const std::exception& e) {
      QV_LOG(warning) << "Ending a failed transaction failed as well: " << e.what();
    }
    throw;
  }
  connection.endTransaction();
}

void ClientSession::abandonTransaction() noexcept {
  State& s = *state_;
  if (!s.transaction) return;
  if (!s.transaction->empty()) {
    QV_LOG(warning) << "The open transaction is abandoned after a failed call; its " << s.transaction->size()
                    << " queued sets are not sent.";
  }
  s.transaction.reset();
}

bool ClientSession::isTransactionOpen() const noexcept { return state_->transaction.has_value(); }

namespace {

/// Runs a transactional set; a failure abandons the open transaction.
template <typename Job>
void guardTransaction(ClientSession& session, Job&& job) {
  try {
    job();
  } catch (...) {
    session.abandonTransaction();
    throw;
  }
}

}  // namespace

NodePath ClientSession::transactionalPath(const std::string& text) {
  std::optional<NodePath> path;
  guardTransaction(*this, [&] { path.emplace(text); });
  return std::move(*path);
}

void ClientSession::transactionalSetDouble(const NodePath& path, double value) {
  guardTransaction(*this, [&] {
    belowRoot(path, Reach::write);
    State& s = *state_;
    if (!s.connection->hasTransactionSupport()) {
      s.log<GenericApiCommandInfo<double>>(ApiCommand::setDouble, path.string(), value);
      s.connection->setDoubleData(path, value, SetValueMode::plain);
      return;
    }
    s.log<NodeValListItem<double>>(ApiCommand::transactionItem, path.string(), value);
    if (s.transaction) {
      s.transaction->push_back({path, value});
    } else {
      s.connection->setDoubleData(path, value, SetValueMode::transactional);
    }
  });
}

void ClientSession::transactionalSetInt(const NodePath& path, int64_t value) {
  guardTransaction(*this, [&] {
    belowRoot(path, Reach::write);
    State& s = *state_;
    if (!s.connection->hasTransactionSupport()) {
      s.log<GenericApiCommandInfo<long long>>(ApiCommand::setInt, path.string(), value);
      s.connection->setIntegerData(path, value, SetValueMode::plain);
      return;
    }
    s.log<NodeValListItem<long long>>(ApiCommand::transactionItem, path.string(), value);
    if (s.transaction) {
      s.transaction->push_back({path, value});
    } else {
      s.connection->setIntegerData(path, value, SetValueMode::transactional);
    }
  });
}

void ClientSession::transactionalSetComplex(const NodePath& path, double real, double imag) {
  guardTransaction(*this, [&] {
    belowRoot(path, Reach::write);
    State& s = *state_;
    const std::complex<double> value(real, imag);
    if (!s.connection->hasTransactionSupport()) {
      s.log<GenericApiCommandInfo<std::complex<double>>>(ApiCommand::setComplex, path.string(), value);
      s.connection->setComplexData(path, value, SetValueMode::plain);
      return;
    }
    s.log<NodeValListItem<std::complex<double>>>(ApiCommand::transactionItem, path.string(), value);
    if (s.transaction) {
      s.transaction->push_back({path, value});
    } else {
      s.connection->setComplexData(path, value, SetValueMode::transactional);
    }
  });
}

void ClientSession::transactionalSetBytes(const NodePath& path, const std::vector<uint8_t>& value) {
  guardTransaction(*this, [&] {
    belowRoot(path, Reach::write);
    checkValueSize(value.size(), 1);
    State& s = *state_;
    if (!s.connection->hasTransactionSupport()) {
      logStringCommand(ApiCommand::setByte, path, std::string(value.begin(), value.end()));
      s.connection->setBinaryData(path, value, SetValueMode::plain);
      return;
    }
    logStringCommand(ApiCommand::transactionItem, path, std::string(value.begin(), value.end()));
    if (s.transaction) {
      s.transaction->push_back({path, value});
    } else {
      s.connection->setBinaryData(path, value, SetValueMode::transactional);
    }
  });
}

void ClientSession::transactionalSetVector(const NodePath& path, const void* data,
                                           QVVectorElementType_enum elementType, size_t count) {
  guardTransaction(*this, [&] {
    belowRoot(path, Reach::write);
    State& s = *state_;
    const VectorParams params{static_cast<uint32_t>(elementType), count};
    const bool transactional = s.connection->hasTransactionSupport();
    if (transactional) {
      s.log<NodeValListItem<VectorParams>>(ApiCommand::transactionItem, path.string(), params);
    } else {
      s.log<GenericApiCommandInfo<VectorParams>>(ApiCommand::setVector, path.string(), params);
    }
    const PreprocessedVector vector = preprocessVector(path, data, elementType, count);
    if (!transactional || !s.transaction) {
      s.connection->setVector(path, vector.data(), vector.elementType(), vector.elementCount(),
                              transactional ? SetValueMode::transactional : SetValueMode::plain);
      return;
    }
    // The caller's data need not outlive this call: keep a copy until the end sends it.
    const size_t size = vector.elementCount() * elementSizeChecked(vector.elementType());
    const auto* bytes = static_cast<const uint8_t*>(vector.data());
    QueuedSet::Vector kept{vector.elementType(), vector.elementCount(),
                           size == 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(bytes, bytes + size)};
    s.transaction->push_back({path, std::move(kept)});
  });
}

void ClientSession::subscribe(const NodePath& path) {
  belowRoot(path, Reach::subscribe);
  state_->log<BasicApiCommandInfo>(ApiCommand::subscribe, path.string());
  state_->connection->subscribe(path);
}

void ClientSession::unsubscribe(const NodePath& path) {
  belowRoot(path, Reach::unsubscribe);
  state_->log<BasicApiCommandInfo>(ApiCommand::unsubscribe, path.string());
  const std::vector<std::string> paths = state_->connection->unsubscribe(path);
  state_->processor->removePaths(paths);
  state_->streamOrder.forget(paths);
}

void ClientSession::getAsEvent(const NodePath& path) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getAsEvent, path.string());
  state_->connection->getValueAsPollData(path);
}

void ClientSession::asyncSubscribe(const NodePath& path, uint32_t tag) {
  belowRoot(path, Reach::subscribe);
  state_->log<BasicApiCommandInfo>(ApiCommand::subscribe, path.string());
  if (state_->connection->asyncSubscribe(path, true, tag)) {
    state_->tracker.track(tag, kAsyncCommandSubscribe, path.string());
  }
}

void ClientSession::asyncUnsubscribe(const NodePath& path, uint32_t tag) {
  belowRoot(path, Reach::unsubscribe);
  state_->log<BasicApiCommandInfo>(ApiCommand::unsubscribe, path.string());
  if (state_->connection->asyncSubscribe(path, false, tag)) {
    state_->tracker.track(tag, kAsyncCommandUnsubscribe, path.string());
  }
}

void ClientSession::asyncGetAsEvent(const NodePath& path, uint32_t tag) {
  belowRoot(path, Reach::read);
  state_->log<BasicApiCommandInfo>(ApiCommand::getAsEvent, path.string());
  if (state_->connection->asyncGetValueAsPollData(path, tag)) {
    state_->tracker.track(tag, kAsyncCommandGetAsEvent, path.string());
  }
}

void ClientSession::sync() {
  state_->log<BasicApiCommandInfo>(ApiCommand::sync);
  state_->connection->sync();
}

void ClientSession::updateDevices() {
  state_->log<BasicApiCommandInfo>(ApiCommand::update);
  state_->connection->updateDevices();
}

void ClientSession::echoDevice(const std::string& device) {
  state_->log<BasicApiCommandInfo>(ApiCommand::echoDevice);
  state_->connection->echoDevice(DeviceSerial(device));
}

void ClientSession::connectDevice(const std::string& serial, const std::string& deviceInterface,
                                  const std::string& parameters) {
  if (!state_->connection->isConnected()) return;
  state_->log<GenericApiCommandInfo<std::string>>(ApiCommand::connectDevice, serial, deviceInterface);
  state_->connection->connectDevice(DeviceSerial(serial), toDeviceInterface(deviceInterface), parameters);
}

void ClientSession::disconnectDevice(const std::string& serial) {
  if (!state_->connection->isConnected()) return;
  state_->log<BasicApiCommandInfo>(ApiCommand::disconnectDevice, serial);
  state_->connection->disconnectDevice(DeviceSerial(serial));
}

void ClientSession::programRt(const std::string& device, const std::string& fileName) {
  constexpr uint32_t kProgramSize = 65535;
  std::vector<uint8_t> program(kProgramSize);
  int32_t used = 0;
  const int32_t result = readMemFile(fileName.c_str(), program.data(), kProgramSize, &used);
  switch (result) {
    case QV_SUCCESS:
      break;
    case QV_ERROR_FILE:
      QV_THROW(QVException("Cannot read the real-time program file '" + fileName + "'.", result));
    case QV_ERROR_LENGTH:
      QV_THROW(QVException("The real-time program of '" + fileName + "' does not fit into " +
                               std::to_string(kProgramSize) + " bytes.",
                           result));
    default:
      QV_THROW(QVException("The real-time program file '" + fileName + "' is not a valid MEM file.", result));
  }
  program.resize(static_cast<size_t>(std::max(used, 0)));
  const NodePath path("/" + DeviceSerial(device).toLowerString() + "/cpus/0/program");
  state_->connection->setBinaryData(path, program, SetValueMode::plain);
}

void ClientSession::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  state_->connection->setCancelCallback(std::move(callback));
}

void ClientSession::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  state_->connection->setProgressCallback(std::move(callback));
}

}  // namespace quvane
