#include "quvane/dataserver_sim/capnp_server_sim.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/random_generator.hpp>
#include <capnp/any.h>
#include <capnp/rpc-twoparty.h>
#include <capnp/rpc.h>
#include <capnp/schema.h>
#include <capnp/stream.capnp.h>
#include <kj/async-io.h>
#include <kj/debug.h>

#include "node_tree.hpp"
#include "recorded_value.hpp"
#include "quvane/capnp/conversions.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/capnp/orchestrator_schema.hpp"
#include "quvane/capnp/session_schema.hpp"
#include "quvane/foundation/logging.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane::sim {
namespace {

using quvane_capnp::Orchestrator;
using quvane_capnp::Session;
using quvane_capnp::StreamingHandle;

constexpr uint64_t kSessionId = capnp::typeId<Session>();
constexpr uint64_t kOrchestratorId = capnp::typeId<Orchestrator>();
// The sync node that the client reads without a device in its path.
constexpr const char* kSyncPath = "raw/stats/sync";

std::string methodName(uint64_t interfaceId, uint16_t methodId) {
  capnp::InterfaceSchema schema;
  if (interfaceId == kSessionId) {
    schema = capnp::Schema::from<Session>();
  } else if (interfaceId == kOrchestratorId) {
    schema = capnp::Schema::from<Orchestrator>();
  } else {
    return {};
  }
  const auto methods = schema.getMethods();
  return methodId < methods.size() ? methods[methodId].getProto().getName().cStr() : std::string();
}

std::string bytesOf(capnp::Data::Reader data) {
  return std::string(reinterpret_cast<const char*>(data.begin()), data.size());
}

// Turns a refusal of the simulated tree into the failure of the RPC call.
[[noreturn]] void failCall(const SimError& error) {
  kj::throwFatalException(kj::Exception(kj::Exception::Type::FAILED, __FILE__, __LINE__, kj::str(error.text.c_str())));
}

/// Sends sendValues as an ordinary call, so that each batch's answer, or refusal, comes back to the
/// batch itself and not to a later one as with flow-controlled streaming.
class BatchSender : public StreamingHandle::Client {
 public:
  // The capability lives in the virtual base, which the most derived class initialises.
  explicit BatchSender(StreamingHandle::Client client) : capnp::Capability::Client(kj::mv(client)) {}
  capnp::Request<StreamingHandle::SendValuesParams, capnp::StreamResult> batch() {
    return newCall<StreamingHandle::SendValuesParams, capnp::StreamResult>(capnp::typeId<StreamingHandle>(), 0,
                                                                         nullptr);
  }
};

class LogTaskFailures final : public kj::TaskSet::ErrorHandler {
 public:
  void taskFailed(kj::Exception&& exception) override {
    QV_LOG(debug) << "Simulated data server (Cap'n Proto): " << exception.getDescription().cStr();
  }
};

}  // namespace

struct CapnpServerSim::Impl {
  struct Subscription {
    uint64_t id;
    std::string client;
    StreamingHandle::Client handle;
  };

  struct Connection {
    uint64_t number = 0;
    kj::Own<kj::AsyncIoStream> stream;
    kj::Own<capnp::TwoPartyVatNetwork> network;
    kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
    // By concrete path; released before the RPC system that serves their handles.
    std::multimap<std::string, Subscription> subscriptions;
  };

  class Bootstrap;

  explicit Impl(CapnpSimOptions simOptions)
      : options(std::move(simOptions)),
        helloFault(options.hello),
        uid(boost::uuids::random_generator()()),
        kernels(options.kernels) {
    tree.serveOnly(options.devices.value_or(defaultInstruments()));
    tree.setTimeScale(options.timeScale);
    tree.sendScopeShotsAsVectors();
  }

  // Everything below is touched on the server thread only, unless noted.
  CapnpSimOptions options;
  CapnpHelloFault helloFault;
  Uuid uid;
  NodeTree tree;
  std::thread thread;
  kj::Own<const kj::Executor> executor;  // any thread
  bool running = false;                  // the owning thread
  std::atomic<uint16_t> port{0};
  std::atomic<uint64_t> accepted{0};
  mutable std::mutex logMutex;
  std::vector<RecordedCapnpCall> calls;   // under logMutex
  std::vector<std::string> refusals;      // under logMutex
  std::vector<SimKernel> kernels;

  kj::Timer* timer = nullptr;
  LogTaskFailures taskFailures;
  kj::Own<kj::TaskSet> tasks;
  std::map<uint64_t, kj::Own<Connection>> connections;
  uint64_t nextSubscription = 1;
  CapnpValueFault valueFault = CapnpValueFault::none;
  std::map<std::string, std::pair<uint32_t, std::string>> pathErrors;
  std::chrono::milliseconds replyDelay{0};
  kj::Own<kj::PromiseFulfiller<void>> releaseHeld;
  kj::Maybe<kj::ForkedPromise<void>> held;
  bool dropOnDisconnectDevice = false;
  kj::Own<kj::PromiseFulfiller<void>> stopLoop;

  /// Runs `job` on the server thread and waits for it, and for the promise it returns; before
  /// start, when nothing else runs, at once.
  template <typename Job>
  auto onServer(Job&& job) {
    if (running) {
      return executor->executeSync(kj::fwd<Job>(job));
    }
    if constexpr (kj::isSameType<decltype(job()), kj::Promise<std::size_t>>()) {
      return std::size_t{0};  // nothing is subscribed before start
    } else {
      return job();
    }
  }

  void run(std::promise<void>& started);
  kj::Promise<void> acceptLoop(kj::ConnectionReceiver& listener);
  kj::Promise<void> greet(kj::AsyncIoStream& stream, CapnpHelloFault fault);
  void serve(uint64_t number, kj::Own<kj::AsyncIoStream> stream);
  void closeLater(uint64_t number) {
    tasks->add(kj::evalLater([this, number]() { connections.erase(number); }));
  }

  void record(RecordedCapnpCall call) {
    if (options.onCall) options.onCall(call);
    std::lock_guard lock(logMutex);
    calls.push_back(std::move(call));
  }

  /// The table's row for a lower-case serial or "self", or null.
  const SimKernel* kernelRow(const std::string& name) const {
    for (const SimKernel& row : kernels) {
      if (toLower(row.serial) == name) return &row;
    }
    return nullptr;
  }

  /// Answers wait for this: held replies, then the reply delay.
  kj::Promise<void> gate() {
    kj::Promise<void> ready = kj::READY_NOW;
    KJ_IF_MAYBE(h, held) { ready = h->addBranch(); }
    if (replyDelay.count() > 0) {
      ready = ready.then([this, delay = replyDelay]() { return timer->afterDelay(delay.count() * kj::MILLISECONDS); });
    }
    return ready;
  }

  bool takeFault(CapnpValueFault fault) {
    if (valueFault != fault) return false;
    valueFault = CapnpValueFault::none;
    return true;
  }

  std::set<std::string> subscribedBy(const Connection& connection, const std::string& client) const {
    std::set<std::string> paths;
    for (const auto& [path, subscription] : connection.subscriptions) {
      if (subscription.client == client) paths.insert(path);
    }
    return paths;
  }

  void fillKernel(quvane_capnp::KernelDescriptor::Builder kernel) {
    kernel.setHost("127.0.0.1");
    toCapnp(uid, kernel.initUid(16));
    kernel.setPort(port.load());
    kernel.setWireProtocol(quvane_capnp::WireProtocol::CAPNP);
    kernel.setAuxiliary(0);
  }

  /// The node's current value, or the pending value fault.
  void fillValue(quvane_capnp::AnnotatedValue::Builder annotated, const std::string& path, uint64_t timestamp);
  kj::Promise<std::size_t> sendBatches(uint64_t connection, uint64_t subscription, BatchSender sender,
                                       std::string path, uint64_t timestamp, uint32_t remaining, uint32_t perBatch);
  kj::Promise<void> streamUnpaced(uint64_t connection, uint64_t subscription, StreamingHandle::Client handle,
                                  std::string path, uint64_t next);
  /// Where a paced stream stands: its next timestamp, step and wave sequence (next 0: not started).
  struct PacedStream {
    uint64_t next = 0;
    uint64_t step = 0;
    uint32_t sequence = 0;
  };
  kj::Promise<void> streamPaced(uint64_t connection, uint64_t subscription, StreamingHandle::Client handle,
                                std::string path, PacedStream stream);
  bool subscriptionAlive(uint64_t connection, uint64_t subscription) const {
    const auto found = connections.find(connection);
    if (found == connections.end()) return false;
    for (const auto& entry : found->second->subscriptions) {
      if (entry.second.id == subscription) return true;
    }
    return false;
  }
  void dropSubscription(uint64_t connection, uint64_t subscription) {
    const auto found = connections.find(connection);
    if (found == connections.end()) return;
    auto& subscriptions = found->second->subscriptions;
    for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it) {
      if (it->second.id == subscription) {
        subscriptions.erase(it);
        return;
      }
    }
  }
};

/// The bootstrap capability of one connection: Session and Orchestrator in one object.
class CapnpServerSim::Impl::Bootstrap final : public Session::Server, public Orchestrator::Server {
 public:
  Bootstrap(Impl& server, Connection& connection) : server_(server), connection_(connection) {}

  capnp::Capability::Server::DispatchCallResult dispatchCall(
      uint64_t interfaceId, uint16_t methodId,
      capnp::CallContext<capnp::AnyPointer, capnp::AnyPointer> context) override {
    RecordedCapnpCall call;
    call.connection = connection_.number;
    call.interfaceId = interfaceId;
    call.methodId = methodId;
    call.method = methodName(interfaceId, methodId);
    // The handlers fill in what they read, synchronously, before any answer waits.
    current_ = &call;
    KJ_DEFER({
      current_ = nullptr;
      server_.record(std::move(call));
    });
    if (interfaceId == kOrchestratorId) {
      return Orchestrator::Server::dispatchCall(interfaceId, methodId, context);
    }
    return Session::Server::dispatchCall(interfaceId, methodId, context);
  }

 protected:
  kj::Promise<void> listNodes(ListNodesContext context) override {
    return listing(context.getParams().getPath(), context.getParams().getFlags(), context.getParams().getClient(),
                   [context](const std::vector<std::string>& paths) mutable {
                     auto list = context.getResults().initPaths(static_cast<unsigned>(paths.size()));
                     for (unsigned i = 0; i < paths.size(); ++i) list.set(i, paths[i]);
                   });
  }

  kj::Promise<void> listNodesJson(ListNodesJsonContext context) override {
    const std::string expression = context.getParams().getPath().cStr();
    const uint32_t flags = context.getParams().getFlags();
    return listing(context.getParams().getPath(), flags, context.getParams().getClient(),
                   [this, context, expression, flags](const std::vector<std::string>&) mutable {
                     const auto& subscribed = server_.subscribedBy(connection_, bytesOf(context.getParams().getClient()));
                     context.getResults().setJson(server_.tree.listJson(expression, flags, subscribed));
                   });
  }

  kj::Promise<void> getValues(GetValuesContext context) override {
    std::vector<std::string> paths;
    for (const auto path : context.getParams().getPaths()) paths.emplace_back(path.cStr());
    current_->paths = paths;
    return server_.gate().then([this, context, paths]() mutable {
      if (server_.takeFault(CapnpValueFault::nullResultList)) return;
      auto results = context.getResults().initResults(static_cast<unsigned>(paths.size()));
      for (unsigned i = 0; i < paths.size(); ++i) {
        const std::string path = toLower(paths[i]);
        const auto error = server_.pathErrors.find(path);
        if (error != server_.pathErrors.end()) {
          auto record = results[i].initError();
          record.setCode(error->second.first);
          record.setMessage(error->second.second);
        } else if (path == kSyncPath && !server_.tree.instruments().empty()) {
          const Device& device = *server_.tree.instruments().front();
          auto value = results[i].initValue();
          auto metadata = value.initMetadata();
          metadata.setPath("/" + device.name + "/" + kSyncPath);
          metadata.setTimestamp(server_.tree.now(device));
          value.initValue().setInt64(1);
        } else if (const Node* node = server_.tree.find(path)) {
          const Device& device = node->device != nullptr ? *node->device : server_.tree.serverDevice();
          server_.fillValue(results[i].initValue(), path, server_.tree.now(device));
        } else {
          auto record = results[i].initError();
          record.setCode(QV_WARNING_NOTFOUND);
          record.setMessage("Path " + path + " not found.");
        }
      }
    });
  }

  kj::Promise<void> setValue(SetValueContext context) override {
    const auto params = context.getParams();
    const std::string path = toLower(params.getPath().cStr());
    current_->paths = {params.getPath().cStr()};
    current_->mode = params.getMode();
    const auto value = params.getValue();
    current_->valueTag = static_cast<int>(value.which());
    if (value.isInt64()) current_->value = recordedValueText(value.getInt64());
    if (value.isDouble()) current_->value = recordedValueText(value.getDouble());
    if (value.isString()) current_->value = value.getString().cStr();
    if (value.isVectorData()) {
      current_->elementType = value.getVectorData().getElementType();
      current_->dataBytes = value.getVectorData().getData().size();
    }
    return server_.gate().then([this, context, path]() mutable {
      auto result = context.getResults().initResult();
      const auto error = server_.pathErrors.find(path);
      try {
        if (error != server_.pathErrors.end()) throw SimError{error->second.first, error->second.second};
        apply(path, context.getParams().getValue());
        result.setOk();
      } catch (const SimError& refusal) {
        auto record = result.initError();
        record.setCode(refusal.code);
        record.setMessage(refusal.text);
      }
    });
  }

  kj::Promise<void> subscribe(SubscribeContext context) override {
    const auto request = context.getParams().getRequest();
    const std::string path = toLower(request.getPath().cStr());
    const std::string client = bytesOf(request.getClient());
    current_->paths = {request.getPath().cStr()};
    current_->client = client;
    current_->hasHandle = request.hasHandle();
    const auto error = server_.pathErrors.find(path);
    std::optional<SimError> refusal;
    if (error != server_.pathErrors.end()) {
      refusal = SimError{error->second.first, error->second.second};
    } else if (server_.tree.find(path) == nullptr) {
      refusal = SimError{QV_WARNING_NOTFOUND, "Path " + path + " not found."};
    } else {
      const uint64_t id = server_.nextSubscription++;
      auto handle = request.getHandle();
      connection_.subscriptions.emplace(path, Subscription{id, client, handle});
      // The client refused or went away: the stream ends.
      if (server_.options.unpaced && server_.tree.isStreaming(path)) {
        server_.tasks->add(
            server_.streamUnpaced(connection_.number, id, kj::mv(handle), path, 0).catch_([](kj::Exception&&) {}));
      } else if (server_.options.paced && server_.tree.isStreaming(path)) {
        server_.tasks->add(server_.streamPaced(connection_.number, id, kj::mv(handle), path, {})
                               .catch_([](kj::Exception&&) {}));
      }
    }
    return server_.gate().then([context, refusal]() mutable {
      auto result = context.getResults().initResult();
      if (refusal) {
        auto record = result.initError();
        record.setCode(refusal->code);
        record.setMessage(refusal->text);
      } else {
        result.setOk();
      }
    });
  }

  kj::Promise<void> unsubscribe(UnsubscribeContext context) override {
    const std::string client = bytesOf(context.getParams().getClient());
    current_->client = client;
    for (const auto path : context.getParams().getPaths()) {
      current_->paths.emplace_back(path.cStr());
      auto range = connection_.subscriptions.equal_range(toLower(path.cStr()));
      for (auto it = range.first; it != range.second;) {
        it = it->second.client == client ? connection_.subscriptions.erase(it) : std::next(it);
      }
    }
    return server_.gate();
  }

  kj::Promise<void> disconnectDevice(DisconnectDeviceContext) override {
    if (server_.dropOnDisconnectDevice) {
      server_.closeLater(connection_.number);
      return kj::NEVER_DONE;
    }
    return server_.gate();
  }

  kj::Promise<void> getKernelInfo(GetKernelInfoContext context) override {
    const std::string serial = context.getParams().getDevice().getSerial().cStr();
    current_->paths = {serial};
    current_->flags = static_cast<uint32_t>(context.getParams().getInterface().getInterface());
    current_->interfaceFlag = context.getParams().getInterface().getFlag();
    return server_.gate().then([this, context, serial]() mutable {
      const std::string name = toLower(serial);
      if (const SimKernel* row = server_.kernelRow(name); row != nullptr && name != "self") {
        answerFromRow(context.getResults(), *row, serial);
      } else if (name != "qv" && server_.tree.findDevice(name) != nullptr) {
        server_.fillKernel(context.getResults().initResult().initKernel());
      } else {
        context.getResults().initResult().initError().setMessage("Device " + serial + " is not served by any kernel.");
      }
    });
  }

  kj::Promise<void> getSelfKernelInfo(GetSelfKernelInfoContext context) override {
    return server_.gate().then([this, context]() mutable {
      if (const SimKernel* row = server_.kernelRow("self")) {
        answerFromRow(context.getResults(), *row, "self");
      } else {
        server_.fillKernel(context.getResults().initResult().initKernel());
      }
    });
  }

 private:
  template <typename Fill>
  kj::Promise<void> listing(capnp::Text::Reader path, uint32_t flags, capnp::Data::Reader client, Fill fill) {
    current_->paths = {path.cStr()};
    current_->flags = flags;
    current_->client = bytesOf(client);
    return server_.gate().then([this, expression = std::string(path.cStr()), flags, client = bytesOf(client),
                                fill = std::move(fill)]() mutable {
      if (server_.takeFault(CapnpValueFault::nullResultList)) return;
      try {
        fill(server_.tree.list(expression, flags, server_.subscribedBy(connection_, client)));
      } catch (const SimError& error) {
        failCall(error);
      }
    });
  }

  template <typename Results>
  static void answerFromRow(Results results, const SimKernel& row, const std::string& serial) {
    switch (row.fault) {
      case OrchestratorFault::nullResult:
        return;
      case OrchestratorFault::error:
        results.initResult().initError().setMessage("Simulated orchestrator refuses " + serial + ".");
        return;
      default:
        break;
    }
    auto kernel = results.initResult().initKernel();
    kernel.setHost(row.host);
    kernel.setPort(row.port);
    const bool named = std::any_of(row.uid.begin(), row.uid.end(), [](uint8_t b) { return b != 0; });
    const auto uid = named ? row.uid : kernelUidOf(row.host, row.port);
    const unsigned size = row.fault == OrchestratorFault::shortUid ? 15 : 16;
    auto bytes = kernel.initUid(size);
    std::copy_n(uid.begin(), size, bytes.begin());
    const uint16_t protocol = row.fault == OrchestratorFault::unknownWireProtocol ? 7 : row.wireProtocol;
    kernel.setWireProtocol(static_cast<quvane_capnp::WireProtocol>(protocol));
    kernel.setAuxiliary(0);
  }

  void apply(const std::string& path, quvane_capnp::Value::Reader value) {
    NodeTree& tree = server_.tree;
    switch (value.which()) {
      case quvane_capnp::Value::INT64:
        tree.setInteger(path, value.getInt64());
        return;
      case quvane_capnp::Value::DOUBLE:
        tree.setDouble(path, value.getDouble());
        return;
      case quvane_capnp::Value::COMPLEX:
        tree.setComplex(path, {value.getComplex().getReal(), value.getComplex().getImag()});
        return;
      case quvane_capnp::Value::STRING: {
        const auto text = value.getString();
        tree.setBytes(path, std::string_view(text.begin(), text.size()));
        return;
      }
      case quvane_capnp::Value::VECTOR_DATA: {
        const auto vector = value.getVectorData();
        const auto data = vector.getData();
        const Node& node = tree.at(path);
        if (node.kind == NodeKind::vectorValue) {
          const std::size_t size = elementSize(static_cast<QVVectorElementType_enum>(vector.getElementType()));
          tree.setVector(path, vector.getElementType(), size == 0 ? 0 : data.size() / size, data);
        } else {
          tree.setBytes(path, std::string_view(reinterpret_cast<const char*>(data.begin()), data.size()));
        }
        return;
      }
    }
    throw SimError{QV_ERROR_COMMAND, "Unknown value alternative " + std::to_string(value.which()) + "."};
  }

  Impl& server_;
  Connection& connection_;
  RecordedCapnpCall* current_ = nullptr;
};

void CapnpServerSim::Impl::fillValue(quvane_capnp::AnnotatedValue::Builder annotated, const std::string& path,
                                     uint64_t timestamp) {
  auto metadata = annotated.initMetadata();
  metadata.setPath(path);
  metadata.setTimestamp(timestamp);
  const Node& node = tree.at(path);
  if (takeFault(CapnpValueFault::shortDataSection)) {
    // One data word: the number, without the discriminant after it.
    const int64_t number = node.kind == NodeKind::integerValue ? tree.getInteger(path) : 0;
    auto value = capnp::AnyStruct::Builder(kj::mv(annotated)).getPointerSection()[1].initAsAnyStruct(1, 0);
    std::memcpy(value.getDataSection().begin(), &number, sizeof number);
    return;
  }
  auto value = annotated.initValue();
  if (takeFault(CapnpValueFault::unknownElementType)) {
    auto vector = value.initVectorData();
    vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
    vector.setElementType(9);
    vector.initData(8);
    return;
  }
  switch (node.kind) {
    case NodeKind::doubleValue:
      // Through the tree, like the binary side, so that an ELF progress node rises per read here too.
      value.setDouble(tree.getDouble(path));
      break;
    case NodeKind::integerValue:
      value.setInt64(tree.getInteger(path));
      break;
    case NodeKind::complexValue: {
      auto complex = value.initComplex();
      complex.setReal(node.complex.real());
      complex.setImag(node.complex.imag());
      break;
    }
    case NodeKind::stringValue:
    case NodeKind::bytesValue:
      value.setString(capnp::Text::Reader(node.text.data(), node.text.size()));
      break;
    case NodeKind::vectorValue: {
      auto vector = value.initVectorData();
      vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
      vector.setElementType(node.elementType);
      vector.setData(kj::arrayPtr(reinterpret_cast<const kj::byte*>(node.text.data()), node.text.size()));
      break;
    }
    default: {  // samples and waves: their records as bytes, under their own value type
      const EncodedEvent event = tree.currentValue(path);
      auto vector = value.initVectorData();
      vector.setValueType(static_cast<uint16_t>(event.valueType));
      if (const auto info = tree.streamInfo(path)) {
        vector.setElementType(info->elementType);
        vector.setExtraHeader(info->extraHeader);
      }
      vector.setData(kj::arrayPtr(event.data.data(), event.data.size()));
      break;
    }
  }
  if (takeFault(CapnpValueFault::unknownValueAlternative)) {
    const uint16_t tag = 5;
    std::memcpy(capnp::AnyStruct::Builder(kj::mv(value)).getDataSection().begin() + 8, &tag, sizeof tag);
  }
}

kj::Promise<std::size_t> CapnpServerSim::Impl::sendBatches(uint64_t connection, uint64_t subscription,
                                                          BatchSender sender, std::string path, uint64_t timestamp,
                                                          uint32_t remaining, uint32_t perBatch) {
  if (remaining == 0 || !subscriptionAlive(connection, subscription)) {
    return std::size_t{0};
  }
  const uint32_t count = std::min(remaining, perBatch);
  auto request = sender.batch();
  auto values = request.initValues(count);
  for (uint32_t i = 0; i < count; ++i) fillValue(values[i], path, timestamp + i);
  return request.send().then(
      [this, connection, subscription, sender = kj::mv(sender), path, timestamp, remaining, perBatch,
       count](auto&&) mutable {
        return sendBatches(connection, subscription, kj::mv(sender), path, timestamp + count, remaining - count,
                           perBatch)
            .then([](std::size_t taken) { return taken + 1; });
      },
      [this, connection, subscription](kj::Exception&& refusal) -> std::size_t {
        {
          std::lock_guard lock(logMutex);
          refusals.emplace_back(refusal.getDescription().cStr());
        }
        dropSubscription(connection, subscription);  // a server ends the stream that was refused
        return 0;
      });
}

kj::Promise<void> CapnpServerSim::Impl::streamUnpaced(uint64_t connection, uint64_t subscription,
                                                      StreamingHandle::Client handle, std::string path,
                                                      uint64_t next) {
  if (!subscriptionAlive(connection, subscription)) {
    return kj::READY_NOW;
  }
  const auto info = tree.streamInfo(path);
  const uint64_t step = info && info->step != 0 ? info->step : 1;
  if (next == 0) next = info ? (tree.now(*info->device) / step + 1) * step : 1;
  std::vector<uint8_t> records;
  uint32_t sequence = 0;
  tree.appendRecords(path, next, step, options.unpacedRecordsPerValue, sequence, records);
  auto request = handle.sendValuesRequest();
  auto value = request.initValues(1)[0];
  auto metadata = value.initMetadata();
  metadata.setPath(path);
  metadata.setTimestamp(next);
  auto vector = value.initValue().initVectorData();
  vector.setValueType(static_cast<uint16_t>(info ? info->valueType : 0));
  if (info) {
    vector.setElementType(info->elementType);
    vector.setExtraHeader(info->extraHeader);
  }
  vector.setData(kj::arrayPtr(records.data(), records.size()));
  next += step * options.unpacedRecordsPerValue;
  // Flow-controlled: the send resolves once the client has room, so the client sets the pace. A
  // plain chain of continuations stays flat however long the stream runs; the caller catches.
  return request.send().then([this, connection, subscription, handle = kj::mv(handle), path, next]() mutable {
    return streamUnpaced(connection, subscription, kj::mv(handle), path, next);
  });
}

std::array<uint8_t, 16> kernelUidOf(const std::string& host, uint16_t port) {
  // A name-based uid keeps the rows of one data server together across runs and processes.
  const Uuid uuid = boost::uuids::name_generator_sha1(boost::uuids::ns::url())(host + ":" + std::to_string(port));
  std::array<uint8_t, 16> bytes{};
  std::copy(uuid.begin(), uuid.end(), bytes.begin());
  return bytes;
}

kj::Promise<void> CapnpServerSim::Impl::streamPaced(uint64_t connection, uint64_t subscription,
                                                    StreamingHandle::Client handle, std::string path,
                                                    PacedStream stream) {
  // The binary side's period, so that both sides stream alike.
  return timer->afterDelay(10 * kj::MILLISECONDS)
      .then([this, connection, subscription, handle = kj::mv(handle), path = kj::mv(path),
             stream]() mutable -> kj::Promise<void> {
        if (!subscriptionAlive(connection, subscription)) return kj::READY_NOW;
        const auto info = tree.streamInfo(path);
        if (!info || info->step == 0) {  // not streaming now (a disabled demodulator)
          return streamPaced(connection, subscription, kj::mv(handle), kj::mv(path), {});
        }
        const uint64_t now = tree.now(*info->device);
        if (stream.next == 0 || stream.step != info->step) {
          stream.step = info->step;
          stream.next = (now / stream.step + 1) * stream.step;
        }
        if (now < stream.next) return streamPaced(connection, subscription, kj::mv(handle), kj::mv(path), stream);
        const uint64_t due = (now - stream.next) / stream.step + 1;
        // Whole waves go one per value; records of a due span go in one value.
        const uint64_t values = info->recordSize == 0 ? due : 1;
        const auto perValue = static_cast<uint32_t>(info->recordSize == 0 ? 1 : due);
        auto request = handle.sendValuesRequest();
        auto list = request.initValues(static_cast<unsigned>(values));
        std::vector<uint8_t> records;
        for (unsigned i = 0; i < values; ++i) {
          records.clear();
          tree.appendRecords(path, stream.next, stream.step, perValue, stream.sequence, records);
          auto metadata = list[i].initMetadata();
          metadata.setPath(path);
          metadata.setTimestamp(stream.next);
          auto vector = list[i].initValue().initVectorData();
          vector.setValueType(static_cast<uint16_t>(info->valueType));
          vector.setElementType(info->elementType);
          vector.setExtraHeader(info->extraHeader);
          vector.setData(kj::arrayPtr(records.data(), records.size()));
          stream.next += perValue * stream.step;
        }
        auto sent = request.send();
        return sent.then([this, connection, subscription, handle = kj::mv(handle), path = kj::mv(path),
                          stream]() mutable {
          return streamPaced(connection, subscription, kj::mv(handle), kj::mv(path), stream);
        });
      });
}

void CapnpServerSim::Impl::run(std::promise<void>& started) {
  bool published = false;
  try {
    auto io = kj::setupAsyncIo();
    timer = &io.provider->getTimer();
    tasks = kj::heap<kj::TaskSet>(taskFailures);
    auto listener = io.provider->getNetwork().parseAddress("127.0.0.1", options.port).wait(io.waitScope)->listen();
    port = static_cast<uint16_t>(listener->getPort());
    auto stop = kj::newPromiseAndFulfiller<void>();
    stopLoop = kj::mv(stop.fulfiller);
    executor = kj::getCurrentThreadExecutor().addRef();
    tasks->add(acceptLoop(*listener));
    published = true;
    started.set_value();
    stop.promise.wait(io.waitScope);
    // Torn down on this thread, before the loop goes.
    connections.clear();
    tasks = nullptr;
    held = nullptr;
    releaseHeld = nullptr;
    stopLoop = nullptr;
    listener = nullptr;
  } catch (const kj::Exception& exception) {
    if (!published) {
      started.set_exception(std::make_exception_ptr(std::system_error(
          std::make_error_code(std::errc::address_in_use),
          "Cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + exception.getDescription().cStr())));
    } else {
      QV_LOG(error) << "Simulated data server (Cap'n Proto) stopped: " << exception.getDescription().cStr();
    }
  }
}

kj::Promise<void> CapnpServerSim::Impl::acceptLoop(kj::ConnectionReceiver& listener) {
  return listener.accept().then([this, &listener](kj::Own<kj::AsyncIoStream>&& stream) {
    const uint64_t number = ++accepted;
    const CapnpHelloFault fault = helloFault;
    kj::AsyncIoStream& raw = *stream;
    tasks->add(greet(raw, fault).then([this, number, fault, stream = kj::mv(stream)]() mutable {
      if (fault != CapnpHelloFault::truncated) serve(number, kj::mv(stream));
      // a truncated hello: the stream is dropped here, which closes the connection
    }));
    return acceptLoop(listener);
  });
}

kj::Promise<void> CapnpServerSim::Impl::greet(kj::AsyncIoStream& stream, CapnpHelloFault fault) {
  const std::string& hello = options.orchestratorHello ? orchestratorHello() : sessionHello();
  switch (fault) {
    case CapnpHelloFault::none:
      return stream.write(hello.data(), hello.size());
    case CapnpHelloFault::truncated:
      return stream.write(hello.data(), hello.size() - 1);
    case CapnpHelloFault::split:
      return stream.write(hello.data(), 100)
          .then([this]() { return timer->afterDelay(20 * kj::MILLISECONDS); })
          .then([&stream, &hello]() { return stream.write(hello.data() + 100, 100); })
          .then([this]() { return timer->afterDelay(20 * kj::MILLISECONDS); })
          .then([&stream, &hello]() { return stream.write(hello.data() + 200, hello.size() - 200); });
  }
  return kj::READY_NOW;
}

void CapnpServerSim::Impl::serve(uint64_t number, kj::Own<kj::AsyncIoStream> stream) {
  auto connection = kj::heap<Connection>();
  connection->number = number;
  connection->stream = kj::mv(stream);
  capnp::ReaderOptions limits;
  limits.traversalLimitInWords = 125000000;
  connection->network =
      kj::heap<capnp::TwoPartyVatNetwork>(*connection->stream, capnp::rpc::twoparty::Side::SERVER, limits);
  connection->rpc = kj::heap(capnp::makeRpcServer(
      *connection->network, capnp::Capability::Client(kj::heap<Bootstrap>(*this, *connection))));
  tasks->add(connection->network->onDisconnect().then([this, number]() { closeLater(number); }));
  connections.emplace(number, kj::mv(connection));
}

CapnpServerSim::CapnpServerSim(CapnpSimOptions options) : impl_(std::make_unique<Impl>(options)) {}

CapnpServerSim::~CapnpServerSim() { stop(); }

void CapnpServerSim::start() {
  Impl& s = *impl_;
  if (s.running) return;
  std::promise<void> started;
  auto ready = started.get_future();
  s.thread = std::thread([&s, &started] { s.run(started); });
  try {
    ready.get();
  } catch (...) {
    s.thread.join();
    throw;
  }
  s.running = true;
}

void CapnpServerSim::stop() {
  Impl& s = *impl_;
  if (!s.running) return;
  s.executor->executeSync([&s] { s.stopLoop->fulfill(); });
  s.thread.join();
  s.executor = nullptr;
  s.running = false;
}

uint16_t CapnpServerSim::port() const { return impl_->port.load(); }

std::array<uint8_t, 16> CapnpServerSim::uid() const {
  std::array<uint8_t, 16> bytes{};
  std::copy(impl_->uid.begin(), impl_->uid.end(), bytes.begin());
  return bytes;
}

std::vector<RecordedCapnpCall> CapnpServerSim::calls() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->calls;
}

void CapnpServerSim::clearCalls() {
  std::lock_guard lock(impl_->logMutex);
  impl_->calls.clear();
}

uint64_t CapnpServerSim::connectionCount() const { return impl_->accepted.load(); }

void CapnpServerSim::setHelloFault(CapnpHelloFault fault) {
  impl_->onServer([this, fault] { impl_->helloFault = fault; });
}

void CapnpServerSim::setKernels(std::vector<SimKernel> kernels) {
  impl_->onServer([this, kernels = std::move(kernels)]() mutable { impl_->kernels = std::move(kernels); });
}

void CapnpServerSim::injectValueFault(CapnpValueFault fault) {
  impl_->onServer([this, fault] { impl_->valueFault = fault; });
}

void CapnpServerSim::setPathError(const std::string& path, uint32_t code, const std::string& message) {
  impl_->onServer([this, path = toLower(path), code, message] { impl_->pathErrors[path] = {code, message}; });
}

void CapnpServerSim::clearPathErrors() {
  impl_->onServer([this] { impl_->pathErrors.clear(); });
}

void CapnpServerSim::setReplyDelay(std::chrono::milliseconds delay) {
  impl_->onServer([this, delay] { impl_->replyDelay = delay; });
}

void CapnpServerSim::holdReplies(bool hold) {
  impl_->onServer([this, hold] {
    Impl& s = *impl_;
    if (hold && s.held == nullptr) {
      auto paf = kj::newPromiseAndFulfiller<void>();
      s.held = paf.promise.fork();
      s.releaseHeld = kj::mv(paf.fulfiller);
    } else if (!hold && s.held != nullptr) {
      s.releaseHeld->fulfill();
      s.held = nullptr;
      s.releaseHeld = nullptr;
    }
  });
}

void CapnpServerSim::dropConnectionOnDisconnectDevice(bool drop) {
  impl_->onServer([this, drop] { impl_->dropOnDisconnectDevice = drop; });
}

void CapnpServerSim::dropConnections() {
  impl_->onServer([this] { impl_->connections.clear(); });
}

bool CapnpServerSim::freezeDeviceTime(const std::string& device, uint64_t ticks) {
  return impl_->onServer([this, name = toLower(device), ticks] { return impl_->tree.freezeTime(name, ticks); });
}

std::size_t CapnpServerSim::streamValues(const std::string& path, uint32_t count, uint32_t perBatch,
                                        uint64_t firstTimestamp) {
  return impl_->onServer([this, path = toLower(path), count, perBatch,
                          firstTimestamp]() -> kj::Promise<std::size_t> {
    Impl& s = *impl_;
    const Node* node = s.tree.find(path);
    if (node == nullptr || perBatch == 0) return std::size_t{0};
    const uint64_t start = firstTimestamp != 0 ? firstTimestamp
                                               : s.tree.now(node->device != nullptr ? *node->device
                                                                                    : s.tree.serverDevice());
    kj::Vector<kj::Promise<std::size_t>> sent;
    for (auto& [number, connection] : s.connections) {
      auto range = connection->subscriptions.equal_range(path);
      for (auto it = range.first; it != range.second; ++it) {
        sent.add(s.sendBatches(number, it->second.id, BatchSender(it->second.handle), path, start, count, perBatch));
      }
    }
    return kj::joinPromises(sent.releaseAsArray()).then([](kj::Array<std::size_t>&& taken) {
      std::size_t total = 0;
      for (const std::size_t batches : taken) total += batches;
      return total;
    });
  });
}

std::vector<std::string> CapnpServerSim::subscriptions() const {
  return impl_->onServer([this] {
    std::vector<std::string> paths;
    for (const auto& [number, connection] : impl_->connections) {
      for (const auto& entry : connection->subscriptions) paths.push_back(entry.first);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  });
}

std::vector<std::string> CapnpServerSim::refusals() const {
  std::lock_guard lock(impl_->logMutex);
  return impl_->refusals;
}

}  // namespace quvane::sim
