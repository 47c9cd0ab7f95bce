#pragma once

// The simulated data server's Cap'n Proto side, inside: the state its connections share. The RPC
// calls live in capnp_bootstrap.cpp, the value streams in capnp_streams.cpp.

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <capnp/rpc-twoparty.h>
#include <capnp/rpc.h>
#include <capnp/stream.capnp.h>
#include <kj/async-io.h>
#include <kj/debug.h>
#include <kj/time.h>

#include "node_tree.hpp"
#include "quvane/capnp/conversions.hpp"
#include "quvane/capnp/session_schema.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane::sim {
namespace capnp_sim {

using quvane_capnp::StreamingHandle;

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

}  // namespace capnp_sim

struct CapnpServerSim::Impl {
  using Orchestrator = quvane_capnp::Orchestrator;
  using Session = quvane_capnp::Session;
  using StreamingHandle = quvane_capnp::StreamingHandle;
  using BatchSender = capnp_sim::BatchSender;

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
  // Where the server says its own kernel listens (0: its own port).
  std::atomic<uint16_t> announcedPort{0};
  std::atomic<uint64_t> accepted{0};
  mutable std::mutex logMutex;
  std::vector<RecordedCapnpCall> calls;   // under logMutex
  std::vector<std::string> refusals;      // under logMutex
  std::vector<SimKernel> kernels;

  kj::Timer* timer = nullptr;
  capnp_sim::LogTaskFailures taskFailures;
  kj::Own<kj::TaskSet> tasks;
  std::map<uint64_t, kj::Own<Connection>> connections;
  uint64_t nextSubscription = 1;
  CapnpValueFault valueFault = CapnpValueFault::none;
  // Samples each subscription's stream leaves out next (/qv/sim/faults/losesamples).
  std::map<uint64_t, uint64_t> pendingLoss;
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
      // From the precise clock: the timer's own time is read coarsely, and a delay counted from it
      // ended up to a few milliseconds early.
      ready = ready.then([this, delay = replyDelay]() {
        return timer->atTime(kj::systemPreciseMonotonicClock().now() + delay.count() * kj::MILLISECONDS);
      });
    }
    return ready;
  }

  /// Acts on a write to a fault node (/qv/sim/faults/...), as the binary side does; a kind of
  /// malformed frame that only the binary protocol has is refused.
  void runControl(const std::string& path);
  /// The samples a stream leaves out before its next value, taken once.
  uint64_t takeLoss(uint64_t subscription) {
    const auto found = pendingLoss.find(subscription);
    if (found == pendingLoss.end()) return 0;
    const uint64_t lost = found->second;
    pendingLoss.erase(found);
    return lost;
  }

  bool takeFault(CapnpValueFault fault) {
    if (valueFault != fault) return false;
    valueFault = CapnpValueFault::none;
    return true;
  }

  /// The open connection of that number; a DISCONNECTED failure, which ends the call that asks,
  /// once it has gone.
  Connection& liveConnection(uint64_t number) {
    const auto found = connections.find(number);
    if (found == connections.end()) {
      kj::throwFatalException(KJ_EXCEPTION(DISCONNECTED, "The client's connection has gone.", number));
    }
    return *found->second;
  }

  std::set<std::string> subscribedBy(uint64_t connection, const std::string& client) {
    std::set<std::string> paths;
    for (const auto& [path, subscription] : liveConnection(connection).subscriptions) {
      if (subscription.client == client) paths.insert(path);
    }
    return paths;
  }

  void fillKernel(quvane_capnp::KernelDescriptor::Builder kernel) {
    kernel.setHost("127.0.0.1");
    toCapnp(uid, kernel.initUid(16));
    const uint16_t announced = announcedPort.load();
    kernel.setPort(announced != 0 ? announced : port.load());
    kernel.setWireProtocol(quvane_capnp::WireProtocol::CAPNP);
    kernel.setAuxiliary(0);
  }

  /// The node's current value, or the pending value fault. A streamed value of samples holds one
  /// record at its own timestamp (`streamed`); a read one the record of the device's time.
  void fillValue(quvane_capnp::AnnotatedValue::Builder annotated, const std::string& path, uint64_t timestamp,
                 bool streamed = false);
  /// Ticks between two streamed values of a node: its samples' step, else 1.
  uint64_t sampleStep(const std::string& path) const;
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

}  // namespace quvane::sim
