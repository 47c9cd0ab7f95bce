// An independent data server of the Cap'n Proto kind, for conformance tests of our client. It is
// written from the session schema and the protocol's description alone: it uses the code that the
// schema compiler generates and nothing of the client's libraries, so that a fault in the client's
// conversions cannot hide behind the same fault on this side. Values that the client writes are
// read by their documented byte places, not through the schema's accessors.
//
// It also answers as its own orchestrator: every device it holds is served by itself.
//
// Protocol with the test (standard input and output, one line each, fields separated by tabs):
//   out  "listening on 127.0.0.1:<port>" once, first
//   out  one line per call received, before it is answered: the method and what the call carried
//        (texts as they came, client ids and bytes in hex)
//   in   "stream <path> <count> <perBatch>": sends <count> demodulator samples to every
//        subscription of <path>, <perBatch> values per sendValues call, each call awaited
//   out  "streamed <calls taken> <calls refused>" when that is done, after a "refused <text>"
//        line for each refusal
//   in   "hold": from now on an unsubscribe call leaves the server's handles alone, so that the
//        next stream shows how the client refuses values it no longer wants
// The program ends when its standard input closes.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <capnp/any.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/debug.h>
#include <kj/main.h>

#include "quvane/capnp/generated/quvane/orchestrator/orchestrator_protocol.capnp.h"
#include "quvane/capnp/generated/quvane/session/session_protocol.capnp.h"

namespace peer {
namespace {

using quvane_capnp::Orchestrator;
using quvane_capnp::Session;
using quvane_capnp::StreamingHandle;

constexpr uint64_t kOrchestratorId = 0xc4f8eb57ff6a6601;

// Result codes of the server's errors.
constexpr uint32_t kNotFound = 0x4003;
constexpr uint32_t kReadOnly = 0x8013;
// Node value type of demodulator samples; element type of plain bytes.
constexpr uint16_t kDemodSampleType = 3;
constexpr uint16_t kVectorDataType = 67;
constexpr uint8_t kDoubleElement = 5;
constexpr std::size_t kDemodSampleBytes = 64;

std::string hex(const kj::byte* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string hex(capnp::Data::Reader data) { return hex(data.begin(), data.size()); }

std::string number(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

template <typename T>
T little(const kj::ArrayPtr<const kj::byte>& bytes, std::size_t at) {
  // A field beyond the struct's data section reads as 0.
  T value{};
  if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.begin() + at, sizeof(T));
  return value;
}

struct Vector {
  uint16_t valueType = 0;
  uint8_t elementType = 0;
  uint32_t extraHeader = 0;
  std::vector<kj::byte> data;
};

using Payload = std::variant<int64_t, double, std::pair<double, double>, std::string, Vector>;

struct Node {
  Payload value;
  bool readOnly = false;
};

/// One node value as it travels, written to a Value builder by the schema's setters.
void build(quvane_capnp::Value::Builder out, const Payload& value) {
  switch (value.index()) {
    case 0: out.setInt64(std::get<0>(value)); break;
    case 1: out.setDouble(std::get<1>(value)); break;
    case 2: {
      auto complex = out.initComplex();
      complex.setReal(std::get<2>(value).first);
      complex.setImag(std::get<2>(value).second);
      break;
    }
    case 3: {
      const auto& text = std::get<3>(value);
      out.setString(capnp::Text::Reader(text.data(), text.size()));
      break;
    }
    default: {
      const auto& vector = std::get<4>(value);
      auto built = out.initVectorData();
      built.setValueType(vector.valueType);
      built.setElementType(vector.elementType);
      built.setExtraHeader(vector.extraHeader);
      built.setData(kj::arrayPtr(vector.data.data(), vector.data.size()));
      break;
    }
  }
}

/// A Value the client wrote, read by its byte places: the discriminant at data bytes 8-9, the
/// integer or double at data bytes 0-7, the other alternatives at pointer 0. Returns the line
/// fields "kind<TAB>value" and the payload to store.
std::pair<std::string, Payload> readValue(capnp::AnyStruct::Reader value) {
  const auto data = value.getDataSection();
  const auto pointers = value.getPointerSection();
  const uint16_t tag = little<uint16_t>(data, 8);
  switch (tag) {
    case 0: {
      const auto v = little<int64_t>(data, 0);
      return {"int64\t" + std::to_string(v), v};
    }
    case 1: {
      const auto v = little<double>(data, 0);
      return {"double\t" + number(v), v};
    }
    case 2: {
      const auto complex = pointers.size() > 0 ? pointers[0].getAs<capnp::AnyStruct>() : capnp::AnyStruct::Reader();
      const auto re = little<double>(complex.getDataSection(), 0);
      const auto im = little<double>(complex.getDataSection(), 8);
      return {"complex\t" + number(re) + "," + number(im), std::make_pair(re, im)};
    }
    case 3: {
      const auto text = pointers.size() > 0 ? pointers[0].getAs<capnp::Text>() : capnp::Text::Reader();
      return {"string\t" + hex(reinterpret_cast<const kj::byte*>(text.begin()), text.size()),
              std::string(text.begin(), text.size())};
    }
    case 4: {
      const auto vector = pointers.size() > 0 ? pointers[0].getAs<capnp::AnyStruct>() : capnp::AnyStruct::Reader();
      Vector v;
      v.valueType = little<uint16_t>(vector.getDataSection(), 0);
      v.elementType = little<uint8_t>(vector.getDataSection(), 2);
      v.extraHeader = little<uint32_t>(vector.getDataSection(), 4);
      const auto bytes = vector.getPointerSection().size() > 0 ? vector.getPointerSection()[0].getAs<capnp::Data>()
                                                             : capnp::Data::Reader();
      v.data.assign(bytes.begin(), bytes.end());
      const std::string line = "vector\t" + std::to_string(v.valueType) + ":" + std::to_string(v.elementType) + ":" +
                               std::to_string(v.extraHeader) + ":" + hex(bytes);
      return {line, v};
    }
    default:
      return {"unknown" + std::to_string(tag) + "\t", int64_t{0}};
  }
}

std::vector<kj::byte> doubles(std::initializer_list<double> values) {
  std::vector<kj::byte> out(values.size() * sizeof(double));
  std::size_t at = 0;
  for (const double v : values) {
    std::memcpy(out.data() + at, &v, sizeof v);
    at += sizeof v;
  }
  return out;
}

/// One demodulator sample record: timestamp, x, y, frequency, phase, DIO bits, trigger, the two
/// auxiliary inputs; 64 bytes, little-endian.
std::vector<kj::byte> demodSample(uint64_t timestamp, uint32_t index) {
  std::vector<kj::byte> out(kDemodSampleBytes);
  const double x = 0.5 + index;
  const double y = -0.25 * index;
  const double frequency = 1.25e6;
  const double phase = 0.125;
  const uint32_t bits = 0xA5000000u + index;
  const uint32_t trigger = index % 2;
  const double aux0 = 1.5;
  const double aux1 = -1.5;
  std::memcpy(out.data(), &timestamp, 8);
  std::memcpy(out.data() + 8, &x, 8);
  std::memcpy(out.data() + 16, &y, 8);
  std::memcpy(out.data() + 24, &frequency, 8);
  std::memcpy(out.data() + 32, &phase, 8);
  std::memcpy(out.data() + 40, &bits, 4);
  std::memcpy(out.data() + 44, &trigger, 4);
  std::memcpy(out.data() + 48, &aux0, 8);
  std::memcpy(out.data() + 56, &aux1, 8);
  return out;
}

constexpr const char* kDemod = "/dev9000/demods/0/sample";

std::map<std::string, Node> makeTree() {
  std::map<std::string, Node> tree;
  tree["/dev9000/test/int"] = {int64_t{-7000000001}};
  tree["/dev9000/test/double"] = {6.25e-3};
  tree["/dev9000/test/complex"] = {std::make_pair(1.5, -2.25)};
  tree["/dev9000/test/string"] = {std::string("peer text\0with a NUL", 20)};
  tree["/dev9000/test/vector"] = {Vector{kVectorDataType, kDoubleElement, 0x01020304u, doubles({1.0, -2.5, 1e300})}};
  tree["/dev9000/test/readonly"] = {int64_t{5}, true};
  tree["/dev9000/test/sub/a"] = {int64_t{1}};
  tree["/dev9000/test/sub/b"] = {int64_t{2}};
  tree[kDemod] = {Vector{kDemodSampleType, 0, 0, demodSample(1000, 0)}, true};
  return tree;
}

/// What the data server holds and serves, shared by its connections.
struct State {
  std::map<std::string, Node> tree = makeTree();
  // Subscriptions by lower-case path.
  std::multimap<std::string, StreamingHandle::Client> subscriptions;
  uint64_t clock = 1000;

  bool holdHandles = false;
  uint16_t port = 0;

  /// The nodes at or below `path`, in their stored spelling; with the flag 8 (settings only)
  /// without the read-only ones.
  std::vector<std::string> nodesOf(const std::string& path, uint32_t flags = 0) const {
    std::vector<std::string> out;
    const std::string wanted = lower(path);
    for (const auto& [name, node] : tree) {
      if ((flags & 8) != 0 && node.readOnly) continue;
      if (name == wanted || name.rfind(wanted + "/", 0) == 0) out.push_back(name);
    }
    return out;
  }
};

void setError(quvane_capnp::ServerError::Builder error, uint32_t code, const std::string& message) {
  error.setCode(code);
  error.setMessage(message);
}

/// The bootstrap capability of a connection: the session and the orchestrator in one object, told
/// apart by the interface id of each call.
class PeerServer final : public Session::Server, public Orchestrator::Server {
 public:
  explicit PeerServer(State& state) : state_(state) {}

  capnp::Capability::Server::DispatchCallResult dispatchCall(
      uint64_t interfaceId, uint16_t methodId,
      capnp::CallContext<capnp::AnyPointer, capnp::AnyPointer> context) override {
    if (interfaceId == kOrchestratorId) return Orchestrator::Server::dispatchCall(interfaceId, methodId, context);
    return Session::Server::dispatchCall(interfaceId, methodId, context);
  }

 protected:
  kj::Promise<void> getSelfKernelInfo(GetSelfKernelInfoContext context) override {
    say("getSelfKernelInfo");
    describeSelf(context.getResults().initResult());
    return kj::READY_NOW;
  }

  kj::Promise<void> getKernelInfo(GetKernelInfoContext context) override {
    const auto params = context.getParams();
    const std::string serial = params.getDevice().getSerial().cStr();
    // The interface kind at data bits 0-15 of its record, the flag at bit 16.
    const auto record = capnp::AnyStruct::Reader(params.getInterface()).getDataSection();
    say("getKernelInfo\t" + serial + "\t" + std::to_string(little<uint16_t>(record, 0)) + "\t" +
        std::to_string(little<uint8_t>(record, 2) & 1));
    auto result = context.getResults().initResult();
    if (lower(serial) == "dev9000") {
      describeSelf(result);
    } else {
      result.initError().setMessage("Device " + serial + " is not known.");
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> listNodes(ListNodesContext context) override {
    const auto params = context.getParams();
    const std::string path = params.getPath().cStr();
    say("listNodes\t" + path + "\t" + std::to_string(flagsOf(params)) + "\t" + hex(params.getClient()));
    const auto nodes = state_.nodesOf(path, flagsOf(params));
    auto list = context.getResults().initPaths(static_cast<unsigned>(nodes.size()));
    for (unsigned i = 0; i < nodes.size(); ++i) list.set(i, nodes[i]);
    return kj::READY_NOW;
  }

  kj::Promise<void> listNodesJson(ListNodesJsonContext context) override {
    const auto params = context.getParams();
    const std::string path = params.getPath().cStr();
    say("listNodesJson\t" + path + "\t" + std::to_string(flagsOf(params)) + "\t" + hex(params.getClient()));
    if (lower(path) == "/dev9000/refused") {
      // Not a per-path error: the call itself fails, as an RPC exception.
      KJ_FAIL_REQUIRE("the peer refuses to list this branch");
    }
    std::string json = "{";
    for (const auto& name : state_.nodesOf(path)) {
      json += (json.size() > 1 ? "," : "") + std::string("\"") + name + "\":{\"ReadOnly\":" +
              (state_.tree.at(name).readOnly ? "true" : "false") + "}";
    }
    context.getResults().setJson(json + "}");
    return kj::READY_NOW;
  }

  kj::Promise<void> getValues(GetValuesContext context) override {
    const auto paths = context.getParams().getPaths();
    std::string line = "getValues";
    for (const auto path : paths) line += "\t" + std::string(path.cStr());
    say(line);
    auto results = context.getResults().initResults(paths.size());
    for (unsigned i = 0; i < paths.size(); ++i) {
      const std::string path = paths[i].cStr();
      const auto found = state_.tree.find(lower(path));
      if (found == state_.tree.end()) {
        setError(results[i].initError(), kNotFound, "Node " + path + " not found.");
        continue;
      }
      auto annotated = results[i].initValue();
      auto metadata = annotated.initMetadata();
      metadata.setTimestamp(++state_.clock);
      metadata.setPath(found->first);
      build(annotated.initValue(), found->second.value);
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> setValue(SetValueContext context) override {
    const auto params = context.getParams();
    const std::string path = params.getPath().cStr();
    // valueKind: data bytes 0-1 of the parameters; the value: pointer 1.
    const capnp::AnyStruct::Reader raw(params);
    const uint16_t kind = little<uint16_t>(raw.getDataSection(), 0);
    auto [text, payload] = readValue(raw.getPointerSection()[1].getAs<capnp::AnyStruct>());
    say("setValue\t" + path + "\t" + std::to_string(kind) + "\t" + text);
    auto result = context.getResults().initResult();
    const auto found = state_.tree.find(lower(path));
    if (found == state_.tree.end()) {
      setError(result.initError(), kNotFound, "Node " + path + " not found.");
    } else if (found->second.readOnly) {
      setError(result.initError(), kReadOnly, "Node " + path + " is read-only.");
    } else {
      found->second.value = std::move(payload);
      result.setOk();
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> subscribe(SubscribeContext context) override {
    const auto request = context.getParams().getRequest();
    const std::string path = request.getPath().cStr();
    // The handle travels as a capability in pointer 1 of the request.
    const bool hasHandle = capnp::AnyStruct::Reader(request).getPointerSection().size() > 1 &&
                           !capnp::AnyStruct::Reader(request).getPointerSection()[1].isNull();
    say("subscribe\t" + path + "\t" + hex(request.getClient()) + "\t" + (hasHandle ? "handle" : "no handle"));
    auto result = context.getResults().initResult();
    if (state_.tree.count(lower(path)) == 0) {
      setError(result.initError(), kNotFound, "Node " + path + " not found.");
    } else {
      state_.subscriptions.emplace(lower(path), request.getHandle());
      result.setOk();
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> unsubscribe(UnsubscribeContext context) override {
    const auto params = context.getParams();
    std::string line = "unsubscribe\t" + hex(params.getClient());
    for (const auto path : params.getPaths()) {
      line += "\t" + std::string(path.cStr());
      if (!state_.holdHandles) state_.subscriptions.erase(lower(path.cStr()));
    }
    say(line);
    return kj::READY_NOW;
  }

  kj::Promise<void> disconnectDevice(DisconnectDeviceContext context) override {
    const capnp::AnyStruct::Reader raw(context.getParams());
    say("disconnectDevice\t" + std::to_string(raw.getDataSection().size()) + "\t" +
        std::to_string(raw.getPointerSection().size()));
    return kj::READY_NOW;
  }

 private:
  void describeSelf(quvane_capnp::KernelInfoResult::Builder result) {
    auto kernel = result.initKernel();
    kernel.setHost("127.0.0.1");
    const kj::byte uid[16] = {0x9e, 0x11, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0, 0, 0, 0, 0, 0x90, 0x00};
    kernel.setUid(kj::arrayPtr(uid, 16));
    kernel.setPort(state_.port);
    kernel.setWireProtocol(quvane_capnp::WireProtocol::CAPNP);
  }

  /// The flags word at data bytes 0-3 of a listing's parameters.
  template <typename Params>
  static uint32_t flagsOf(Params params) {
    return little<uint32_t>(capnp::AnyStruct::Reader(params).getDataSection(), 0);
  }

  State& state_;
};

/// The session greeting: a JSON line, then blanks up to 256 bytes.
std::string greeting() {
  std::string block = R"({"kind": "nrk", "protocol": "capnp"})";
  block += '\n';
  block.resize(256, ' ');
  return block;
}

struct Connection {
  kj::Own<kj::AsyncIoStream> stream;
  kj::Own<capnp::TwoPartyVatNetwork> network;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
};

class Peer {
 public:
  explicit Peer(kj::AsyncIoContext& io) : io_(io), tasks_(errors_) {}

  int run() {
    auto& ws = io_.waitScope;
    auto address = io_.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(ws);
    listener_ = address->listen();
    state_.port = static_cast<uint16_t>(listener_->getPort());
    say("listening on 127.0.0.1:" + std::to_string(listener_->getPort()));
    tasks_.add(acceptLoop());
    auto input = io_.lowLevelProvider->wrapInputFd(0);
    readCommands(*input).wait(ws);
    return 0;
  }

 private:
  struct Errors final : kj::TaskSet::ErrorHandler {
    // A connection that ends badly (a client that tried another protocol first) is no call.
    void taskFailed(kj::Exception&& exception) override {
      std::fprintf(stderr, "peer: %s\n", exception.getDescription().cStr());
    }
  };

  kj::Promise<void> acceptLoop() {
    return listener_->accept().then([this](kj::Own<kj::AsyncIoStream>&& stream) {
      auto connection = kj::heap<Connection>();
      connection->stream = kj::mv(stream);
      auto block = kj::heapString(greeting().c_str());
      auto& raw = *connection->stream;
      auto written = raw.write(block.begin(), block.size()).attach(kj::mv(block));
      tasks_.add(written.then([this, connection = kj::mv(connection)]() mutable {
        connection->network = kj::heap<capnp::TwoPartyVatNetwork>(*connection->stream,
                                                                   capnp::rpc::twoparty::Side::SERVER);
        connection->rpc = kj::heap(capnp::makeRpcServer(
            *connection->network, capnp::Capability::Client(kj::heap<PeerServer>(state_))));
        auto& network = *connection->network;
        return network.onDisconnect().attach(kj::mv(connection));
      }));
      return acceptLoop();
    });
  }

  kj::Promise<void> readCommands(kj::AsyncInputStream& input) {
    return input.tryRead(buffer_, 1, sizeof buffer_).then([this, &input](size_t n) -> kj::Promise<void> {
      if (n == 0) return kj::READY_NOW;
      pending_.append(buffer_, n);
      kj::Promise<void> work = kj::READY_NOW;
      for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        work = work.then([this, line] { return command(line); });
      }
      return work.then([this, &input] { return readCommands(input); });
    });
  }

  kj::Promise<void> command(const std::string& line) {
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
      const auto tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    if (fields.size() == 4 && fields[0] == "stream") {
      auto outcome = kj::heap<std::pair<int, int>>(0, 0);
      auto& counts = *outcome;
      kj::Promise<void> sent = kj::READY_NOW;
      const auto range = state_.subscriptions.equal_range(lower(fields[1]));
      for (auto it = range.first; it != range.second; ++it) {
        sent = sent.then([this, handle = it->second, path = fields[1], count = std::stoul(fields[2]),
                          perBatch = std::stoul(fields[3]), &counts]() mutable {
          return stream(kj::mv(handle), path, static_cast<uint32_t>(count), static_cast<uint32_t>(perBatch), counts);
        });
      }
      return sent.then([&counts] {
        say("streamed\t" + std::to_string(counts.first) + "\t" + std::to_string(counts.second));
      }).attach(kj::mv(outcome));
    }
    if (fields.size() == 1 && fields[0] == "hold") {
      state_.holdHandles = true;
      say("holding");
      return kj::READY_NOW;
    }
    say("unknown command\t" + line);
    return kj::READY_NOW;
  }

  kj::Promise<void> stream(StreamingHandle::Client handle, std::string path, uint32_t remaining, uint32_t perBatch,
                           std::pair<int, int>& counts) {
    if (remaining == 0) return kj::READY_NOW;
    const uint32_t count = std::min(remaining, perBatch);
    auto request = handle.sendValuesRequest();
    auto values = request.initValues(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t timestamp = ++state_.clock;
      auto metadata = values[i].initMetadata();
      metadata.setTimestamp(timestamp);
      metadata.setPath(path);
      build(values[i].initValue(), Vector{kDemodSampleType, 0, 0, demodSample(timestamp, sent_++)});
    }
    return request.send().then(
        [this, handle = kj::mv(handle), path, remaining, perBatch, count, &counts]() mutable {
          ++counts.first;
          return stream(kj::mv(handle), path, remaining - count, perBatch, counts);
        },
        [&counts](kj::Exception&& refusal) {
          ++counts.second;
          say("refused\t" + std::string(refusal.getDescription().cStr()));
        });
  }

  kj::AsyncIoContext& io_;
  State state_;
  Errors errors_;
  kj::TaskSet tasks_;
  kj::Own<kj::ConnectionReceiver> listener_;
  char buffer_[4096];
  std::string pending_;
  uint32_t sent_ = 0;
};

}  // namespace
}  // namespace peer

int main() {
  auto io = kj::setupAsyncIo();
  peer::Peer server(io);
  return server.run();
}
