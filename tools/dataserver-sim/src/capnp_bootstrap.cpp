#include <capnp/any.h>
#include <capnp/schema.h>
#include <kj/debug.h>

#include "capnp_server_state.hpp"
#include "recorded_value.hpp"
#include "quvane/capnp/orchestrator_schema.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/vector_element_type.hpp"
#include "quvane/nodes/qv_event.h"

// The simulated data server's Cap'n Proto calls: one bootstrap object per connection answers the
// session's and the orchestrator's methods from the simulated tree.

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

}  // namespace

/// The bootstrap capability of one connection: Session and Orchestrator in one object.
class CapnpServerSim::Impl::Bootstrap final : public Session::Server, public Orchestrator::Server {
 public:
  Bootstrap(Impl& server, uint64_t connection) : server_(server), number_(connection) {}

  capnp::Capability::Server::DispatchCallResult dispatchCall(
      uint64_t interfaceId, uint16_t methodId,
      capnp::CallContext<capnp::AnyPointer, capnp::AnyPointer> context) override {
    RecordedCapnpCall call;
    call.connection = number_;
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
                     const auto& subscribed = server_.subscribedBy(number_, bytesOf(context.getParams().getClient()));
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
        if (isFaultNode(path)) server_.runControl(path);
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
      server_.liveConnection(number_).subscriptions.emplace(path, Subscription{id, client, handle});
      // The client refused or went away: the stream ends, and the subscription with its handle, as
      // a server lets go of a stream it no longer sends.
      const auto ended = [&server = server_, number = number_, id]() {
        return [&server, number, id](kj::Exception&&) { server.dropSubscription(number, id); };
      };
      if (server_.options.unpaced && server_.tree.isStreaming(path)) {
        server_.tasks->add(server_.streamUnpaced(number_, id, kj::mv(handle), path, 0).catch_(ended()));
      } else if (server_.options.paced && server_.tree.isStreaming(path)) {
        server_.tasks->add(server_.streamPaced(number_, id, kj::mv(handle), path, {}).catch_(ended()));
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
    auto& subscriptions = server_.liveConnection(number_).subscriptions;
    for (const auto path : context.getParams().getPaths()) {
      current_->paths.emplace_back(path.cStr());
      auto range = subscriptions.equal_range(toLower(path.cStr()));
      for (auto it = range.first; it != range.second;) {
        it = it->second.client == client ? subscriptions.erase(it) : std::next(it);
      }
    }
    return server_.gate();
  }

  kj::Promise<void> disconnectDevice(DisconnectDeviceContext) override {
    if (server_.dropOnDisconnectDevice) {
      server_.closeLater(number_);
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
        fill(server_.tree.list(expression, flags, server_.subscribedBy(number_, client)));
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
        const std::size_t size = elementSize(static_cast<QVVectorElementType_enum>(vector.getElementType()));
        tree.setVector(path, vector.getElementType(), size == 0 ? 0 : data.size() / size, data);
        return;
      }
    }
    throw SimError{QV_ERROR_COMMAND, "Unknown value alternative " + std::to_string(value.which()) + "."};
  }

  Impl& server_;
  // The connection is looked up where a call goes on: one that the client left, or that a fault
  // dropped, is gone while its delayed replies still run, and they end unanswered.
  uint64_t number_;
  RecordedCapnpCall* current_ = nullptr;
};

void CapnpServerSim::Impl::serve(uint64_t number, kj::Own<kj::AsyncIoStream> stream) {
  auto connection = kj::heap<Connection>();
  connection->number = number;
  connection->stream = kj::mv(stream);
  capnp::ReaderOptions limits;
  limits.traversalLimitInWords = 125000000;
  connection->network =
      kj::heap<capnp::TwoPartyVatNetwork>(*connection->stream, capnp::rpc::twoparty::Side::SERVER, limits);
  connection->rpc = kj::heap(capnp::makeRpcServer(
      *connection->network, capnp::Capability::Client(kj::heap<Bootstrap>(*this, number))));
  tasks->add(connection->network->onDisconnect().then([this, number]() { closeLater(number); }));
  connections.emplace(number, kj::mv(connection));
}

}  // namespace quvane::sim
