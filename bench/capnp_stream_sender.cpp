// A Cap'n Proto data server for benchmarks that only streams: it answers what a client needs to
// reach a sample node (its own orchestrator, listings, reads, subscribe and unsubscribe) and, for
// every subscribed sample path, sends demodulator samples from pre-encoded blocks as fast
// as the socket and the stream's flow control take them. It runs as a program of its own, so that
// the client it feeds is what a benchmark measures, by time, CPU and memory alike. A block goes
// out again as soon as the socket has taken it: the few blocks in use stay in the cache, so that
// stamping them costs little beside what the kernel's sending costs.
//
// Usage: capnp_stream_sender [samples per value]   (16384 by default, as the binary replay sender)
//   out  "listening on 127.0.0.1:<port>" once, first
//   The program ends when its standard input closes.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <capnp/any.h>
#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/debug.h>
#include <kj/vector.h>

#include "loopback_socket.hpp"
#include "quvane/capnp/generated/quvane/orchestrator/orchestrator_protocol.capnp.h"
#include "quvane/capnp/generated/quvane/session/session_protocol.capnp.h"

namespace sender {
namespace {

using quvane_capnp::Orchestrator;
using quvane_capnp::Session;
using quvane_capnp::StreamingHandle;

constexpr uint64_t kOrchestratorId = 0xc4f8eb57ff6a6601;
constexpr uint16_t kDemodSampleType = 3;
constexpr std::size_t kRecordSize = 64;
// Device ticks between samples: the simulated devices' fastest demodulator rate at 60 MHz.
constexpr uint64_t kStep = 32;
constexpr double kClockbase = 60e6;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/// One stream's records, encoded once: blocks that messages reference instead of copying them,
/// each stamped with its timestamps just before it goes out again. A block is free again once the
/// socket has taken its message (TrackingStream), not before: the most recently freed goes first.
struct Blocks {
  std::vector<std::vector<kj::byte>> owned;
  std::vector<kj::byte*> free;
  uint32_t count = 0;

  explicit Blocks(uint32_t samples) : count(samples) {}

  /// The next block, its records stamped from `timestamp` on, `kStep` apart.
  kj::ArrayPtr<const kj::byte> stamped(uint64_t& timestamp) {
    kj::byte* const begin = take();
    kj::byte* at = begin;
    for (uint32_t i = 0; i < count; ++i, at += kRecordSize, timestamp += kStep) std::memcpy(at, &timestamp, 8);
    return kj::arrayPtr(begin, std::size_t{count} * kRecordSize);
  }

  /// Frees the block that starts at `begin`, if it is one of these.
  bool release(const kj::byte* begin) {
    for (auto& records : owned) {
      if (records.data() == begin) {
        free.push_back(records.data());
        return true;
      }
    }
    return false;
  }

 private:
  kj::byte* take() {
    if (!free.empty()) {
      kj::byte* const block = free.back();
      free.pop_back();
      return block;
    }
    auto& records = owned.emplace_back(std::size_t{count} * kRecordSize);
    for (uint32_t i = 0; i < count; ++i) {
      const double x = 1e-3 * i, y = -1e-3 * i, frequency = 1e5, aux0 = 0.25;
      kj::byte* at = records.data() + i * kRecordSize;
      std::memcpy(at + 8, &x, 8);
      std::memcpy(at + 16, &y, 8);
      std::memcpy(at + 24, &frequency, 8);
      std::memcpy(at + 48, &aux0, 8);
    }
    return records.data();
  }
};

/// What a connection's streams share: the subscriptions by path (a stream ends when its entry goes
/// or changes) and each path's blocks. The blocks stay as long as the connection does, even after
/// their stream has ended: messages that reference them may still wait to be written.
struct Store : kj::Refcounted {
  std::map<std::string, uint64_t> live;  // path → the number of its current stream
  uint64_t made = 0;
  std::map<std::string, kj::Own<Blocks>> blocks;
  bool closed = false;
};

class Server final : public Session::Server, public Orchestrator::Server {
 public:
  Server(uint32_t samplesPerValue, uint16_t port, kj::TaskSet& running, kj::Own<Store> store)
      : samplesPerValue_(samplesPerValue), port_(port), running_(running), store_(kj::mv(store)) {}
  ~Server() noexcept(false) { store_->closed = true; }

  capnp::Capability::Server::DispatchCallResult dispatchCall(
      uint64_t interfaceId, uint16_t methodId,
      capnp::CallContext<capnp::AnyPointer, capnp::AnyPointer> context) override {
    if (interfaceId == kOrchestratorId) return Orchestrator::Server::dispatchCall(interfaceId, methodId, context);
    return Session::Server::dispatchCall(interfaceId, methodId, context);
  }

 protected:
  kj::Promise<void> getSelfKernelInfo(GetSelfKernelInfoContext context) override {
    describeSelf(context.getResults().initResult());
    return kj::READY_NOW;
  }

  kj::Promise<void> getKernelInfo(GetKernelInfoContext context) override {
    // Every device is served here.
    describeSelf(context.getResults().initResult());
    return kj::READY_NOW;
  }

  kj::Promise<void> listNodes(ListNodesContext context) override {
    // A path names a node of its own.
    context.getResults().initPaths(1).set(0, context.getParams().getPath());
    return kj::READY_NOW;
  }

  kj::Promise<void> listNodesJson(ListNodesJsonContext context) override {
    const std::string path = context.getParams().getPath().cStr();
    context.getResults().setJson("{\"" + path + "\":{\"ReadOnly\":true}}");
    return kj::READY_NOW;
  }

  kj::Promise<void> getValues(GetValuesContext context) override {
    const auto paths = context.getParams().getPaths();
    auto results = context.getResults().initResults(paths.size());
    for (unsigned i = 0; i < paths.size(); ++i) {
      const std::string path = paths[i].cStr();
      auto annotated = results[i].initValue();
      auto metadata = annotated.initMetadata();
      metadata.setTimestamp(clock_);
      metadata.setPath(paths[i]);
      auto value = annotated.initValue();
      if (endsWith(path, "timebase")) {
        value.setDouble(1.0 / kClockbase);
      } else if (endsWith(path, "rate")) {
        value.setDouble(kClockbase / kStep);
      } else {
        value.setInt64(0);
      }
    }
    return kj::READY_NOW;
  }

  kj::Promise<void> setValue(SetValueContext context) override {
    context.getResults().initResult().setOk();
    return kj::READY_NOW;
  }

  kj::Promise<void> subscribe(SubscribeContext context) override {
    const auto request = context.getParams().getRequest();
    const std::string path = request.getPath().cStr();
    context.getResults().initResult().setOk();
    // Settings stay quiet: only sample nodes stream.
    if (!endsWith(path, "/sample")) return kj::READY_NOW;
    const uint64_t number = ++store_->made;
    store_->live[path] = number;
    auto& blocks = store_->blocks[path];
    // A path subscribed again goes on with its blocks, beside what the ended stream may still
    // have waiting.
    if (blocks.get() == nullptr) blocks = kj::heap<Blocks>(samplesPerValue_);
    // It ends with its subscription or its connection.
    running_.add(stream(kj::addRef(*store_), request.getHandle(), path, number, clock_));
    return kj::READY_NOW;
  }

  kj::Promise<void> unsubscribe(UnsubscribeContext context) override {
    for (const auto path : context.getParams().getPaths()) store_->live.erase(path.cStr());
    return kj::READY_NOW;
  }

  kj::Promise<void> disconnectDevice(DisconnectDeviceContext) override { return kj::READY_NOW; }

 private:
  // Static: a stream may outlive the connection's bootstrap object.
  static kj::Promise<void> stream(kj::Own<Store> store, StreamingHandle::Client handle, std::string path,
                                  uint64_t number, uint64_t next) {
    const auto found = store->live.find(path);
    if (store->closed || found == store->live.end() || found->second != number) return kj::READY_NOW;
    auto request = handle.sendValuesRequest(capnp::MessageSize{64 + path.size() / 8, 0});
    auto value = request.initValues(1)[0];
    auto metadata = value.initMetadata();
    metadata.setTimestamp(next);
    metadata.setPath(path);
    auto vector = value.initValue().initVectorData();
    vector.setValueType(kDemodSampleType);
    // The records go out from the block itself, in a segment of their own.
    auto orphanage = capnp::Orphanage::getForMessageContaining(vector);
    vector.adoptData(orphanage.referenceExternalData(store->blocks.at(path)->stamped(next)));
    // Resolves as soon as the stream's window has room: the client sets the pace.
    return request.send().then(
        [store = kj::mv(store), handle = kj::mv(handle), path = kj::mv(path), number, next]() mutable {
          return stream(kj::mv(store), kj::mv(handle), kj::mv(path), number, next);
        });
  }

  void describeSelf(quvane_capnp::KernelInfoResult::Builder result) {
    auto kernel = result.initKernel();
    kernel.setHost("127.0.0.1");
    const kj::byte uid[16] = {0x5e, 0x4d, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0x5e, 0x4d};
    kernel.setUid(kj::arrayPtr(uid, 16));
    kernel.setPort(port_);
    kernel.setWireProtocol(quvane_capnp::WireProtocol::CAPNP);
  }

  uint32_t samplesPerValue_;
  uint16_t port_;
  kj::TaskSet& running_;
  uint64_t clock_ = kStep;
  kj::Own<Store> store_;
};

/// The data server's greeting: a JSON line, then blanks up to 256 bytes.
std::string greeting() {
  std::string block = R"({"kind": "nrk", "protocol": "capnp"})";
  block += '\n';
  block.resize(256, ' ');
  return block;
}

/// The socket of one connection as the RPC system writes to it: once a message is written, the
/// blocks it referenced are free again.
class TrackingStream final : public kj::AsyncIoStream {
 public:
  TrackingStream(kj::Own<kj::AsyncIoStream> inner, Store& store) : inner_(kj::mv(inner)), store_(store) {}

  kj::Promise<size_t> tryRead(void* buffer, size_t minBytes, size_t maxBytes) override {
    return inner_->tryRead(buffer, minBytes, maxBytes);
  }
  kj::Promise<void> write(const void* buffer, size_t size) override { return inner_->write(buffer, size); }
  kj::Promise<void> write(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces) override {
    // Only the records are this large.
    kj::Vector<const kj::byte*> blocks;
    for (const auto& piece : pieces) {
      if (piece.size() >= 4096) blocks.add(piece.begin());
    }
    if (blocks.empty()) return inner_->write(pieces);
    return inner_->write(pieces).then([this, blocks = kj::mv(blocks)] {
      for (const kj::byte* begin : blocks) {
        for (auto& entry : store_.blocks) {
          if (entry.second->release(begin)) break;
        }
      }
    });
  }
  kj::Promise<void> whenWriteDisconnected() override { return inner_->whenWriteDisconnected(); }
  void shutdownWrite() override { inner_->shutdownWrite(); }
  void abortRead() override { inner_->abortRead(); }
  void getsockopt(int level, int option, void* value, uint* length) override {
    inner_->getsockopt(level, option, value, length);
  }
  void setsockopt(int level, int option, const void* value, uint length) override {
    inner_->setsockopt(level, option, value, length);
  }
  void getsockname(struct sockaddr* addr, uint* length) override { inner_->getsockname(addr, length); }
  void getpeername(struct sockaddr* addr, uint* length) override { inner_->getpeername(addr, length); }

 private:
  kj::Own<kj::AsyncIoStream> inner_;
  Store& store_;
};

struct Connection {
  // First, so that it goes last: the network's queue may reference its blocks.
  kj::Own<Store> store = kj::refcounted<Store>();
  kj::Own<kj::AsyncIoStream> stream;
  kj::Own<capnp::TwoPartyVatNetwork> network;
  kj::Own<capnp::RpcSystem<capnp::rpc::twoparty::VatId>> rpc;
};

class Program {
 public:
  Program(kj::AsyncIoContext& io, uint32_t samplesPerValue)
      : io_(io), samplesPerValue_(samplesPerValue), tasks_(errors_), streams_(errors_) {}

  int run() {
    auto& ws = io_.waitScope;
    listener_ = io_.provider->getNetwork().parseAddress("127.0.0.1", 0).wait(ws)->listen();
    port_ = static_cast<uint16_t>(listener_->getPort());
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port_));
    std::fflush(stdout);
    tasks_.add(acceptLoop());
    // Standard input closes when the benchmark ends, however it ends.
    auto input = io_.lowLevelProvider->wrapInputFd(STDIN_FILENO);
    drain(*input).wait(ws);
    return 0;
  }

 private:
  struct Errors final : kj::TaskSet::ErrorHandler {
    // A client that leaves ends its connection; nothing to report.
    void taskFailed(kj::Exception&&) override {}
  };

  kj::Promise<void> acceptLoop() {
    return listener_->accept().then([this](kj::Own<kj::AsyncIoStream>&& stream) {
      auto connection = kj::heap<Connection>();
      connection->stream = kj::mv(stream);
      KJ_IF_MAYBE (fd, connection->stream->getFd()) {
        quvane::bench::paceFreely(*fd);
      }
      auto hello = kj::heapString(greeting().c_str());
      auto& raw = *connection->stream;
      auto written = raw.write(hello.begin(), hello.size()).attach(kj::mv(hello));
      tasks_.add(written.then([this, connection = kj::mv(connection)]() mutable {
        connection->stream = kj::heap<TrackingStream>(kj::mv(connection->stream), *connection->store);
        capnp::ReaderOptions options;
        options.traversalLimitInWords = uint64_t{1} << 30;
        connection->network = kj::heap<capnp::TwoPartyVatNetwork>(
            *connection->stream, capnp::rpc::twoparty::Side::SERVER, options);
        auto server = kj::heap<Server>(samplesPerValue_, port_, streams_, kj::addRef(*connection->store));
        connection->rpc =
            kj::heap(capnp::makeRpcServer(*connection->network, capnp::Capability::Client(kj::mv(server))));
        auto& network = *connection->network;
        return network.onDisconnect().attach(kj::mv(connection));
      }));
      return acceptLoop();
    });
  }

  kj::Promise<void> drain(kj::AsyncInputStream& input) {
    return input.tryRead(buffer_, 1, sizeof buffer_).then([this, &input](size_t n) -> kj::Promise<void> {
      if (n == 0) return kj::READY_NOW;
      return drain(input);
    });
  }

  kj::AsyncIoContext& io_;
  uint32_t samplesPerValue_;
  Errors errors_;
  kj::TaskSet tasks_;
  // After the connections: streams go first.
  kj::TaskSet streams_;
  kj::Own<kj::ConnectionReceiver> listener_;
  uint16_t port_ = 0;
  char buffer_[256];
};

}  // namespace
}  // namespace sender

int main(int argc, char** argv) {
  const uint32_t samples = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 16384;
  auto io = kj::setupAsyncIo();
  sender::Program program(io, samples > 0 ? samples : 16384);
  return program.run();
}
