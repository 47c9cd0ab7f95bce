#include <cctype>

#include "data_server_session.hpp"
#include "recorded_value.hpp"
#include "quvane/binmsg/event_codec.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/nodes/qv_event.h"

// What the simulated data server does for each request: listings, reads, subscriptions, sets,
// transactions and the writes to its fault-injection nodes.

namespace quvane::sim::detail {
namespace {

bool isKnownApiLevel(uint32_t level) { return level == 0 || level == 1 || level == 4 || level == 5 || level == 6; }

}  // namespace

void Session::handleRequest(uint16_t requestCode, uint16_t reference, std::span<const uint8_t> payload) {
  const std::string context = "request " + binmsg::messageName(requestCode);
  PayloadReader reader(payload, context);
  if (isSetRequestCode(requestCode)) {
    handleSet(requestCode, reference, payload);
    return;
  }
  switch (static_cast<MessageCode>(requestCode)) {
    case MessageCode::connect:
      handleConnect(requestCode, reference, reader);
      return;
    case MessageCode::listNodes:
    case MessageCode::listNodesJson:
    case MessageCode::getNodes:
      handleListing(requestCode, reference, reader);
      return;
    case MessageCode::getDouble:
    case MessageCode::getInteger:
    case MessageCode::getComplex:
    case MessageCode::getBytes:
      handleGet(requestCode, reference, reader);
      return;
    case MessageCode::getSample:
      handleGetSample(requestCode, reference, reader);
      return;
    case MessageCode::subscribe:
    case MessageCode::unsubscribe:
    case MessageCode::getAsPollData:
      handleSubscription(requestCode, reference, reader);
      return;
    case MessageCode::asyncSubscribe:
    case MessageCode::asyncUnsubscribe:
    case MessageCode::asyncGetAsPollData:
      handleAsyncSubscription(requestCode, reference, reader);
      return;
    case MessageCode::sync:
      handleSync(requestCode, reference, reader);
      return;
    case MessageCode::updateDevices:
    case MessageCode::transactionBegin:
    case MessageCode::transactionEnd:
    case MessageCode::transactionEndAlt:
      handleTransaction(requestCode, reference, reader);
      return;
    case MessageCode::echoDevice:
    case MessageCode::disconnectDevice:
    case MessageCode::connectDevice:
      handleDeviceRequest(requestCode, reference, reader);
      return;
    default:
      recordRequest(requestCode, reference, {});
      throw SimError{QV_ERROR_COMMAND, "Unknown message code " + std::to_string(requestCode) + "."};
  }
}

void Session::handleConnect(uint16_t requestCode, uint16_t reference, PayloadReader& reader) {
  const uint32_t level = reader.u32("API level");
  reader.u32("client version");
  reader.finish();
  recordRequest(requestCode, reference, std::to_string(level));
  if (!isKnownApiLevel(level)) {
    throw SimError{QV_ERROR_CONNECTION, "API level " + std::to_string(level) + " is not supported."};
  }
  connected_ = true;
  apiLevel_ = level;
  FrameBuilder reply = replyTo(MessageCode::connect, reference);
  reply.u32(level);
  sendReply(std::move(reply));
}

void Session::handleListing(uint16_t requestCode, uint16_t reference, PayloadReader& reader) {
  NodeTree& tree = server_.tree;
  const auto message = static_cast<MessageCode>(requestCode);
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
    std::vector<EncodedEvent> events;
    for (const auto& leaf : leaves) {
      for (EncodedEvent& event : tree.currentValues(leaf)) events.push_back(std::move(event));
    }
    reply.u32(static_cast<uint32_t>(events.size()));
    for (const EncodedEvent& event : events) {
      binmsg::writeEvent(reply, event.valueType, event.count, event.path, event.data);
    }
  }
  sendReply(std::move(reply));
}

void Session::handleGet(uint16_t requestCode, uint16_t reference, PayloadReader& reader) {
  NodeTree& tree = server_.tree;
  const auto message = static_cast<MessageCode>(requestCode);
  const std::string path = toLower(reader.str("path"));
  reader.finish();
  recordRequest(requestCode, reference, path);
  checkReadKind(path, message);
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
}

// A read takes the kind of value it asks for, as a Cap'n Proto client does: numbers do not turn
// into each other, nor vectors into bytes.
void Session::checkReadKind(const std::string& path, MessageCode message) const {
  const NodeKind kind = server_.tree.at(path).kind;
  const auto asked = [&]() -> std::pair<bool, const char*> {
    switch (message) {
      case MessageCode::getDouble: return {kind == NodeKind::doubleValue, "a double"};
      case MessageCode::getInteger: return {kind == NodeKind::integerValue, "an integer"};
      case MessageCode::getComplex: return {kind == NodeKind::complexValue, "a complex number"};
      default: return {kind == NodeKind::stringValue || kind == NodeKind::bytesValue, "bytes"};
    }
  }();
  if (!asked.first) {
    throw SimError{QV_ERROR_SERVER_INTERNAL, "Cannot get the value at path '" + path + "' as " + asked.second +
                                                 " because the node is of type " + kindName(kind) + "."};
  }
}

void Session::handleGetSample(uint16_t requestCode, uint16_t reference, PayloadReader& reader) {
  const std::string path = toLower(reader.str("path"));
  const uint16_t type = reader.u16("sample type");
  reader.finish();
  recordRequest(requestCode, reference, path);
  const auto record = server_.tree.currentSample(path, type);
  FrameBuilder reply = replyTo(MessageCode::getSample, reference);
  reply.u16(type).bytes(record);
  sendReply(std::move(reply));
}

void Session::handleSubscription(uint16_t requestCode, uint16_t reference, PayloadReader& reader) {
  const auto message = static_cast<MessageCode>(requestCode);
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
}

void Session::handleAsyncSubscription(uint16_t requestCode, uint16_t reference, PayloadReader& reader) {
  const auto message = static_cast<MessageCode>(requestCode);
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
}

void Session::handleSync(uint16_t requestCode, uint16_t reference, PayloadReader& reader) {
  NodeTree& tree = server_.tree;
  reader.finish();
  recordRequest(requestCode, reference, {});
  FrameBuilder reply = replyTo(MessageCode::sync, reference);
  const auto instruments = tree.instruments();
  reply.u32(static_cast<uint32_t>(instruments.size()));
  for (const Device* device : instruments) {
    std::string serial = device->name;
    for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    reply.str(serial).u64(tree.now(*device));
  }
  sendReply(std::move(reply));
}

void Session::handleTransaction(uint16_t requestCode, uint16_t reference, PayloadReader& reader) {
  const auto message = static_cast<MessageCode>(requestCode);
  reader.finish();
  recordRequest(requestCode, reference, {});
  if (message == MessageCode::transactionEnd || message == MessageCode::transactionEndAlt) {
    endTransaction(message, reference);
    return;
  }
  if (message == MessageCode::transactionBegin) transactionOpen_ = true;
  sendReply(replyTo(message, reference));
}

void Session::handleDeviceRequest(uint16_t requestCode, uint16_t reference, PayloadReader& reader) {
  const auto message = static_cast<MessageCode>(requestCode);
  const std::string serial(reader.str("device"));
  if (message == MessageCode::connectDevice) {
    reader.u32("interface");
    reader.str("parameters");
  }
  reader.finish();
  recordRequest(requestCode, reference, serial);
  if (server_.tree.findDevice(toLower(serial)) == nullptr || toLower(serial) == "qv") {
    // As the broker reports a device its orchestrator does not know.
    throw SimError{QV_ERROR_COMMAND, "Device " + serial + " is not served by this data server."};
  }
  sendReply(replyTo(message, reference));
}

void Session::handleSet(uint16_t requestCode, uint16_t reference, std::span<const uint8_t> payload) {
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

std::string Session::setValueText(const SetRequest& set) {
  switch (static_cast<MessageCode>(set.code)) {
    case MessageCode::setDouble: return recordedValueText(set.number.real());
    case MessageCode::setInteger: return recordedValueText(set.integer);
    case MessageCode::setString: return std::string(set.bytes.begin(), set.bytes.end());
    default: return {};
  }
}

Session::SetRequest Session::decodeSet(uint16_t requestCode, std::span<const uint8_t> payload) {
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

// The nodes a set writes, found as a Cap'n Proto client finds them: the node the path names, else
// every setting at or below it (a subtree, a wildcard) or, when it names none, every node it names,
// so that a read-only one is refused for what it is.
std::vector<std::string> Session::setTargets(const std::string& path) const {
  const NodeTree& tree = server_.tree;
  if (tree.find(path) != nullptr) return {path};
  std::vector<std::string> targets = tree.list(path, 2 | 4 | 8, {});
  if (targets.empty()) targets = tree.list(path, 0, {});
  if (targets.empty()) throw SimError{QV_WARNING_NOTFOUND, path};
  return targets;
}

// Applies one decoded set to the server's tree, with what a change sets off. Every node named is
// written on its own, as a Cap'n Proto client sends one set per node: a node that refuses is
// logged and the others still written; the answer, which fills the reply when one is given, is
// the last node's.
void Session::applySet(const SetRequest& set, FrameBuilder* reply) {
  const std::vector<std::string> targets = setTargets(set.path);
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const std::string& path = targets[k];
    const bool last = k + 1 == targets.size();
    try {
      writeSet(server_.tree, path, set, last ? reply : nullptr);
    } catch (const SimError& refusal) {
      if (last) throw;
      QV_LOG(warning) << "Simulated data server: set of " << path << " failed: " << refusal.text;
      continue;
    }
    if (isFaultNode(path)) {
      pendingControl_.emplace(path, server_.tree.getInteger(path));
    }
    server_.settingChanged(path);
  }
}

// Writes one decoded set into a node of a tree; fills the reply when one is given.
void Session::writeSet(NodeTree& tree, const std::string& path, const SetRequest& set, FrameBuilder* reply) {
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
      tree.setBytesOrElements(path, set.bytes);
      break;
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
void Session::runControl() {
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

// The sets of a transaction are applied in order, each on its own, as a Cap'n Proto client's are:
// a refused one leaves the others in effect. The answer is the one failure unchanged; of several,
// the paths that named no node, or else all the failures' texts.
void Session::endTransaction(MessageCode message, uint16_t reference) {
  const auto sets = std::exchange(transaction_, {});
  transactionOpen_ = false;
  std::vector<SimError> failures;
  for (const SetRequest& set : sets) {
    try {
      applySet(set, nullptr);
      runControl();
    } catch (const SimError& error) {
      failures.push_back(error);
    }
  }
  if (failures.size() == 1) throw failures.front();
  if (failures.size() > 1) throw combinedFailure(failures);
  sendReply(replyTo(message, reference));
}

SimError Session::combinedFailure(const std::vector<SimError>& failures) {
  std::string notFound;
  std::string texts = "Transaction failed for several paths: ";
  for (const SimError& failure : failures) {
    if (failure.code == QV_WARNING_NOTFOUND) {
      notFound += (notFound.empty() ? "" : ", ") + failure.text;
    } else {
      texts += "\n" + failure.text;
    }
  }
  if (!notFound.empty()) return SimError{QV_WARNING_NOTFOUND, notFound};
  return SimError{QV_ERROR_GENERAL, texts};
}

std::set<std::string> Session::subscribed() const {
  std::set<std::string> all = settingSubscriptions_;
  for (const auto& [path, stream] : streams_) all.insert(path);
  return all;
}

void Session::checkServedDevice(const std::string& expression) const {
  const std::string lower = toLower(expression);
  const std::size_t end = lower.find('/', 1);
  const std::string element = lower.substr(lower.starts_with('/') ? 1 : 0, end == std::string::npos ? end : end - 1);
  const bool serial = element.size() > 3 && element.starts_with("dev") &&
                      element.find_first_not_of("0123456789", 3) == std::string::npos;
  if (serial && server_.tree.findDevice(element) == nullptr) {
    std::string upper = element;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // As the broker reports a device its orchestrator does not know.
    throw SimError{QV_ERROR_COMMAND, "Device " + upper + " of '" + expression + "' is not served by this data server."};
  }
}

std::vector<std::string> Session::subscribe(const std::string& expression) {
  checkServedDevice(expression);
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

std::vector<std::string> Session::unsubscribe(const std::string& expression) {
  checkServedDevice(expression);
  const auto covered = server_.tree.list(expression, 1 | 4 | 32, subscribed());
  for (const auto& path : covered) {
    streams_.erase(path);
    settingSubscriptions_.erase(path);
  }
  return covered;
}

std::vector<std::string> Session::sendValues(const std::string& expression) {
  const auto leaves = server_.tree.list(expression, 1 | 4, {});
  if (leaves.empty()) throw SimError{QV_WARNING_NOTFOUND, expression};
  for (const auto& leaf : leaves) {
    for (const EncodedEvent& event : server_.tree.currentValues(leaf)) sendPollData(event);
  }
  return leaves;
}

}  // namespace quvane::sim::detail
